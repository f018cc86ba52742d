// Keyboard and screen readers in the four windows: every button and every
// captioned field has its Alt+letter (the captions keep their words; only
// the underline is added), no two the same in one window, and the key does
// what a click does or moves the focus to the field; every control a screen
// reader reaches has a name; the main window is announced as a window; and
// the focus at start is where it always was. Offscreen here, and under a real
// X server with a window manager in ctest's desktop_widgets.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "calllog/ui/call_log_dialog.h"
#include "platform/ui/dialog_template.h"
#include "settings/ui/setup_dialog.h"
#include "support/fake_sound.h"
#include "support/files.h"
#include "window/ui/about_dialog.h"
#include "window/ui/main_window.h"

namespace tolvane {
namespace {

// The letter after the one '&' of a caption; 0 when it has none or more.
QChar MnemonicOf(const QString& text) {
  QChar letter;
  int count = 0;
  for (int i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != u'&') continue;
    if (text[i + 1] == u'&') {
      ++i;
      continue;
    }
    letter = text[i + 1].toLower();
    ++count;
  }
  return count == 1 ? letter : QChar();
}

QString AccessibleName(QWidget* w) {
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
  return a ? a->text(QAccessible::Name) : QString();
}

void Activate(QWidget* w) {
  w->show();
  QApplication::setActiveWindow(w);
  ASSERT_TRUE(QTest::qWaitForWindowActive(w));
}

// Every button and captioned field of window has a mnemonic of its own, and
// every control that takes the focus a name. Returns the letters.
std::map<QChar, QWidget*> CheckWindow(QWidget* window) {
  std::map<QChar, QWidget*> letters;
  for (auto* b : window->findChildren<QAbstractButton*>()) {
    const QChar m = MnemonicOf(b->text());
    EXPECT_FALSE(m.isNull()) << "button " << b->text().toStdString() << " has no mnemonic";
    EXPECT_EQ(letters.count(m), 0u) << "Alt+" << QString(m).toStdString() << " twice";
    letters[m] = b;
    EXPECT_EQ(AccessibleName(b), MnemonicFreeText(b->text()));
  }
  for (auto* l : window->findChildren<QLabel*>()) {
    if (!l->buddy()) continue;
    const QChar m = MnemonicOf(l->text());
    EXPECT_FALSE(m.isNull()) << "caption " << l->text().toStdString() << " has no mnemonic";
    EXPECT_EQ(letters.count(m), 0u) << "Alt+" << QString(m).toStdString() << " twice";
    letters[m] = l->buddy();
    EXPECT_EQ(AccessibleName(l->buddy()), MnemonicFreeText(l->text()));
  }
  const auto fields = window->findChildren<QWidget*>();
  for (QWidget* w : fields) {
    const bool field = qobject_cast<QLineEdit*>(w) || qobject_cast<QPlainTextEdit*>(w) ||
                       qobject_cast<QListWidget*>(w) || qobject_cast<QComboBox*>(w);
    if (!field || w->parentWidget() != window) continue;
    EXPECT_FALSE(AccessibleName(w).isEmpty()) << w->objectName().toStdString() << " has no accessible name";
  }
  return letters;
}

// Keys go where the user's would: to the widget with the focus.
QWidget* Focused(QWidget* window) {
  QWidget* f = QApplication::focusWidget();
  return f && f->window() == window ? f : window;
}

// Alt and each letter: a field's caption focuses the field; a button is
// pressed (clicked is counted, whatever the button then does).
void CheckKeys(QWidget* window, const std::map<QChar, QWidget*>& letters, const std::set<QChar>& skip = {}) {
  for (const auto& [letter, target] : letters) {
    if (skip.count(letter)) continue;
    SCOPED_TRACE(QString(letter).toStdString());
    const auto key = static_cast<Qt::Key>(Qt::Key_A + (letter.unicode() - u'a'));
    if (auto* b = qobject_cast<QAbstractButton*>(target)) {
      QSignalSpy clicked(b, &QAbstractButton::clicked);
      QTest::keyClick(Focused(window), key, Qt::AltModifier);
      // A mnemonic presses the button as a click would, drawn pressed a moment.
      EXPECT_TRUE(clicked.count() == 1 || clicked.wait(2000)) << b->text().toStdString();
      EXPECT_EQ(clicked.count(), 1) << b->text().toStdString();
    } else {
      QTest::keyClick(Focused(window), key, Qt::AltModifier);
      EXPECT_EQ(QApplication::focusWidget(), target) << target->objectName().toStdString();
    }
  }
}

class KeyboardAccessTest : public ::testing::Test {
 protected:
  test::TempDir dir;
};

TEST_F(KeyboardAccessTest, MainWindow) {
  MainWindow window;
  Activate(&window);
  // The first tab stop, Close, has the focus at start.
  EXPECT_EQ(QApplication::focusWidget(), window.control(101));
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(&window);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->role(), QAccessible::Window);
  EXPECT_EQ(a->text(QAccessible::Name), window.windowTitle());
  const auto letters = CheckWindow(&window);
  // The four buttons and four marks, the pane's and the Send box's captions.
  EXPECT_EQ(letters.size(), 11u);
  EXPECT_EQ(AccessibleName(window.statusPane()), "Call Status");
  EXPECT_EQ(AccessibleName(window.sendBox()), "Send To Modem");
  // Close ends the window; it is tried last.
  CheckKeys(&window, letters, {u'c'});
  QSignalSpy closed(&window, &MainWindow::closed);
  QTest::keyClick(Focused(&window), Qt::Key_C, Qt::AltModifier);
  EXPECT_TRUE(closed.count() == 1 || closed.wait(2000));
}

TEST_F(KeyboardAccessTest, SetupDialog) {
  Settings settings;
  PortMap ports;
  SetupChoices choices;
  choices.profileDir = dir.path();
  std::unique_ptr<QDialog> dialog(CreateSetupDialog(nullptr, settings, ports, choices));
  Activate(dialog.get());
  QCoreApplication::processEvents();
  // The list, the first tab stop, has the focus at start.
  EXPECT_EQ(QApplication::focusWidget(),
            dialog->findChild<QWidget*>(QStringLiteral("ctl%1").arg(kSetupIdKeyList)));
  const auto letters = CheckWindow(dialog.get());
  EXPECT_EQ(letters.size(), 5u);  // Item, Value, Description, OK, Cancel
  // OK and Cancel close the dialog: only the captions are pressed here.
  CheckKeys(dialog.get(), letters, {u'o', u'c'});
  // The device box, shown for CallerIDPort, has no caption: Alt+S reaches it.
  QWidget* device = dialog->findChild<QWidget*>(QStringLiteral("ctl%1").arg(kSetupIdDevice));
  ASSERT_TRUE(device && device->isVisible());
  QTest::keyClick(Focused(dialog.get()), Qt::Key_S, Qt::AltModifier);
  EXPECT_EQ(QApplication::focusWidget(), device);
  QTest::keyClick(Focused(dialog.get()), Qt::Key_C, Qt::AltModifier);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !dialog->isVisible(); }, 2000));
  EXPECT_EQ(dialog->result(), QDialog::Rejected);
}

TEST_F(KeyboardAccessTest, CallLogDialog) {
  CallLogDialog dialog(nullptr, dir.path());
  Activate(&dialog);
  EXPECT_EQ(QApplication::focusWidget(), dialog.findChild<QWidget*>(QStringLiteral("ctl%1").arg(100)));
  const auto letters = CheckWindow(&dialog);
  EXPECT_EQ(letters.size(), 4u);  // OK, Erase Log, Filter, Export...
  EXPECT_EQ(AccessibleName(dialog.findChild<QWidget*>(QStringLiteral("ctl%1").arg(kCallLogIdLogBox))),
            "Call log");
  // The log box has no caption: Alt+L reaches it.
  QTest::keyClick(Focused(&dialog), Qt::Key_L, Qt::AltModifier);
  EXPECT_EQ(QApplication::focusWidget(),
            dialog.findChild<QWidget*>(QStringLiteral("ctl%1").arg(kCallLogIdLogBox)));
  // The filter's caption takes the focus to it.
  QTest::keyClick(Focused(&dialog), Qt::Key_F, Qt::AltModifier);
  EXPECT_EQ(QApplication::focusWidget(),
            dialog.findChild<QWidget*>(QStringLiteral("ctl%1").arg(kCallLogIdFilter)));
  QTest::keyClick(Focused(&dialog), Qt::Key_O, Qt::AltModifier);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !dialog.isVisible(); }, 2000));
}

TEST_F(KeyboardAccessTest, AboutDialog) {
  test::FakeSound sound;
  std::unique_ptr<QDialog> dialog(CreateAboutDialog(nullptr, sound));
  Activate(dialog.get());
  const auto letters = CheckWindow(dialog.get());
  EXPECT_EQ(letters.size(), 1u);
  QTest::keyClick(Focused(dialog.get()), Qt::Key_O, Qt::AltModifier);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !dialog->isVisible(); }, 2000));
  EXPECT_EQ(dialog->result(), 1);
}

}  // namespace
}  // namespace tolvane
