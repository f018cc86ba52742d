// Setup's More Settings offscreen: every section beyond the sixteen on its
// page with a control that fits it, OK giving the edits and Cancel none,
// each page's keys, and through the Setup command: OK of Setup saves the
// sections and applies them at once (as a reload does), Cancel of Setup
// writes nothing.
#include "window/ui/more_settings_dialog.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <map>
#include <memory>

#include "app/app.h"
#include "outputs/call_hook.h"
#include "settings/settings.h"
#include "settings/ui/setup_dialog.h"
#include "support/fakes.h"
#include "support/files.h"
#include "support/qt_wait.h"
#include "window/ui/setup_command.h"

namespace tolvane {
namespace {

using test::TempDir;

// Gives null when no child has both this name and this type. Most callers use the result at once,
// so a renamed control ends the test run rather than failing one check.
template <typename W>
W* Find(QWidget* dialog, const char* id) {
  return dialog->findChild<W*>(QLatin1String(id));
}

// The letter after the first ampersand in lower case, so "Sa&ve" gives v and clashes with "&View".
// Without an ampersand, or with one at the very end, the result is a null QChar.
QChar Mnemonic(const QString& text) {
  const int amp = text.indexOf(QLatin1Char('&'));
  return amp < 0 || amp + 1 >= text.size() ? QChar() : text.at(amp + 1).toLower();
}

TEST(MoreSettingsDialogTest, OkGivesTheEditsAndCancelNone) {
  // Values set beforehand, so the test also shows that the dialog fills its fields from what it is
  // given.
  MoreSettings more;
  more.outputs.mqtt.host = "broker.lan";
  more.blockHoldMs = 1500;
  PortMap ports;
  ports.devices[2] = "/dev/ttyACM0";
  for (const bool ok : {false, true}) {
    SCOPED_TRACE(ok ? "OK" : "Cancel");
    // The dialog works on these copies, and the originals stay as the measure for Cancel. Both
    // rounds make the same edits, so just the button pressed can make the difference.
    MoreSettings edited = more;
    PortMap editedPorts = ports;
    std::unique_ptr<QDialog> dialog(CreateMoreSettingsDialog(nullptr, edited, editedPorts));
    dialog->show();
    EXPECT_EQ(dialog->windowTitle(), "More Settings");
    EXPECT_EQ(Find<QLineEdit>(dialog.get(), kMoreIdMqttHost)->text(), "broker.lan");
    EXPECT_EQ(Find<QLineEdit>(dialog.get(), "com2")->text(), "/dev/ttyACM0");
    Find<QCheckBox>(dialog.get(), kMoreIdNcidServer)->setChecked(true);
    Find<QSpinBox>(dialog.get(), kMoreIdNcidPort)->setValue(3334);
    Find<QLineEdit>(dialog.get(), kMoreIdMqttPasswordFile)->setText(QStringLiteral("/home/me/.mqtt"));
    Find<QLineEdit>(dialog.get(), kMoreIdOnCall)->setText(QStringLiteral("/home/me/bin/on-call"));
    Find<QCheckBox>(dialog.get(), kMoreIdSound)->setChecked(true);
    Find<QCheckBox>(dialog.get(), kMoreIdBlockPrivate)->setChecked(true);
    // The hold stays within what the modem's answer allows.
    Find<QSpinBox>(dialog.get(), kMoreIdBlockHold)->setValue(60000);
    // Emptying a row has to remove its port from the map, not leave an empty path: the expected
    // map holds port 5 alone.
    Find<QLineEdit>(dialog.get(), "com2")->clear();
    Find<QLineEdit>(dialog.get(), "com5")->setText(QStringLiteral("/dev/ttyUSB0"));
    QTest::mouseClick(Find<QPushButton>(dialog.get(), ok ? kMoreIdOk : kMoreIdCancel), Qt::LeftButton);
    EXPECT_FALSE(dialog->isVisible());
    if (!ok) {
      EXPECT_EQ(edited, more);
      EXPECT_EQ(editedPorts, ports);
      continue;
    }
    EXPECT_TRUE(edited.outputs.network.ncidServer);
    EXPECT_EQ(edited.outputs.network.ncidPort, 3334);
    EXPECT_EQ(edited.outputs.mqtt.passwordFile, "/home/me/.mqtt");
    EXPECT_EQ(edited.onCall, "/home/me/bin/on-call");
    EXPECT_TRUE(edited.soundOnCalls);
    EXPECT_TRUE(edited.blockPrivate);
    EXPECT_EQ(edited.blockHoldMs, kBlockHoldMaxMs);
    EXPECT_EQ(editedPorts.devices, (std::map<int, std::string>{{5, "/dev/ttyUSB0"}}));
  }
}

// No field takes a password: the MQTT page names the file that holds it.
TEST(MoreSettingsDialogTest, NoFieldHoldsAPassword) {
  MoreSettings more;
  PortMap ports;
  std::unique_ptr<QDialog> dialog(CreateMoreSettingsDialog(nullptr, more, ports));
  // The search goes through every page and all nesting levels, so a field added later is checked
  // without being listed here.
  for (QLineEdit* e : dialog->findChildren<QLineEdit*>()) {
    EXPECT_NE(e->echoMode(), QLineEdit::Password) << e->objectName().toStdString();
    // The second check is by name and catches a field that shows its text openly. A name ending in
    // PasswordFile passes, since it holds a path.
    EXPECT_FALSE(e->objectName().endsWith(QStringLiteral("Password"))) << e->objectName().toStdString();
  }
}

// Each page's captions and buttons, with OK and Cancel, have letters of
// their own, and every field a caption a screen reader reads.
TEST(MoreSettingsDialogTest, EveryPageHasItsOwnKeys) {
  MoreSettings more;
  PortMap ports;
  std::unique_ptr<QDialog> dialog(CreateMoreSettingsDialog(nullptr, more, ports));
  auto* tabs = dialog->findChild<QTabWidget*>();
  ASSERT_NE(tabs, nullptr);
  // The number of pages is fixed here, so a page that goes missing cannot shorten the loop and let
  // the test pass.
  ASSERT_EQ(tabs->count(), 6);
  for (int i = 0; i < tabs->count(); ++i) {
    SCOPED_TRACE(tabs->tabText(i).toStdString());
    // Begun afresh for each page, because letters may repeat on pages that are not visible
    // together. O and C are taken from the start, as OK and Cancel can be reached from every page.
    std::map<QChar, QString> letters = {{u'o', QStringLiteral("OK")}, {u'c', QStringLiteral("Cancel")}};
    QWidget* page = tabs->widget(i);
    auto note = [&](const QString& text) {
      const QChar m = Mnemonic(text);
      EXPECT_FALSE(m.isNull()) << text.toStdString() << " has no key";
      // The clash is tested with count, which adds nothing to the map. The [] in the message is
      // evaluated only after a failure.
      EXPECT_EQ(letters.count(m), 0u) << text.toStdString() << " and " << letters[m].toStdString();
      letters[m] = text;
    };
    for (auto* b : page->findChildren<QAbstractButton*>()) note(b->text());
    for (auto* l : page->findChildren<QLabel*>()) {
      // A label's ampersand moves the focus only if the label has a buddy, so plain explanatory
      // labels need no letter.
      if (l->buddy()) note(l->text());
    }
  }
}

class MoreFromSetupTest : public ::testing::Test {
 protected:
  // The profile goes into a folder made for this test, so saving does not touch a real one and
  // each test starts without earlier settings.
  void SetUp() override { rig.app.profileDir = dir.path(); }
  // Setup opened, More Settings pressed and edited, then Setup's button.
  void EditAndPress(int setupButton) {
    std::unique_ptr<QDialog> setup(CreateSetupCommandDialog(nullptr, rig.app, {}));
    setup->show();
    QCoreApplication::processEvents();
    auto* more = setup->findChild<QPushButton*>(QStringLiteral("ctl%1").arg(kSetupIdMore));
    ASSERT_NE(more, nullptr);
    ASSERT_NE(setup->findChild<QPushButton*>(QStringLiteral("ctl%1").arg(kSetupIdPhoneBook)), nullptr);
    // The click blocks while More Settings is open, so the second function does the editing from
    // inside. Pressing OK there closes that dialog, but the edits are not saved until Setup is
    // answered with OK as well.
    const bool opened = test::WithModalOpenedBy([&] { more->click(); },
                                                [](QWidget* m) {
                                                  Find<QCheckBox>(m, kMoreIdNcidServer)->setChecked(true);
                                                  Find<QLineEdit>(m, kMoreIdOnCall)->setText("/bin/stand-in");
                                                  Find<QPushButton>(m, kMoreIdOk)->click();
                                                });
    ASSERT_TRUE(opened);
    setup->findChild<QPushButton*>(QStringLiteral("ctl%1").arg(setupButton))->click();
    EXPECT_FALSE(setup->isVisible());
  }
  // Declared before the rig, so the folder is still there while the rig is taken down.
  TempDir dir;
  test::FakeRig rig;
};

TEST_F(MoreFromSetupTest, SetupOkSavesAndAppliesAtOnce) {
  int applied = 0;
  std::string onCallSeen;
  // The callback reads the profile from disk at the moment it runs, not after the dialog has
  // closed. Had the save come later, onCallSeen would not hold the new command.
  rig.app.afterSetupOk.push_back([&] {
    ++applied;
    onCallSeen = LoadOnCallCommand(ReadProfile(rig.app.profileDir));
  });
  EditAndPress(kSetupIdOk);
  EXPECT_EQ(applied, 1);
  EXPECT_EQ(onCallSeen, "/bin/stand-in") << "saved before what reads the profile again runs";
  // The second edit is read back too, as it lies in another group of settings than the command
  // seen by the callback.
  const OutputSettings outputs = LoadOutputSettings(ReadProfile(rig.app.profileDir));
  EXPECT_TRUE(outputs.network.ncidServer);
}

TEST_F(MoreFromSetupTest, SetupCancelWritesNothing) {
  // More Settings was closed with OK here, so this shows that its OK alone does not write: Setup's
  // Cancel drops those edits too.
  EditAndPress(kSetupIdCancel);
  EXPECT_EQ(test::ReadFileOrEmpty(ProfilePath(rig.app.profileDir)), "");
  // Read through the normal loader as well, so the server is seen to be off for the program and
  // not just absent from the file.
  EXPECT_FALSE(LoadOutputSettings(ReadProfile(rig.app.profileDir)).network.ncidServer);
}

}  // namespace
}  // namespace tolvane
