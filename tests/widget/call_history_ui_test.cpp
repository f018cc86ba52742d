// The call history in the window, offscreen: the Call Log's filter over a
// real history, its export, the erase question about the history, and the
// right-click menu of a call line (name, block, copy) in the status pane and
// the Call Log.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>
#include <memory>
#include <string>

#include "callerid/caller_lists.h"
#include "calllog/call_log.h"
#include "calllog/ui/call_log_dialog.h"
#include "history/call_history.h"
#include "support/fakes.h"
#include "support/files.h"
#include "window/ui/call_line_menu.h"
#include "window/ui/main_window.h"
#include "window/ui/tray.h"

namespace tolvane {
namespace {

using test::ReadFileOrEmpty;
using test::TempDir;

CallRecord Call(const std::string& number, const std::string& name, const std::string& given = {}) {
  CallRecord c;
  c.date = c.shownDate = "0321";
  c.time = c.shownTime = "1405";
  c.takenAt = 1774098300;
  c.number = c.shownNumber = number;
  c.name = c.shownName = name;
  c.givenName = given;
  c.reportLine = "Call: 03/21  02:05 pm  " + number + "  " + name;
  return c;
}

QAction* ActionNamed(QMenu* menu, const char* text) {
  for (QAction* a : menu->actions()) {
    if (a->text() == QLatin1String(text)) return a;
  }
  return nullptr;
}

class CallHistoryUiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rig.app.profileDir = dir.path();
    rig.app.stateDir = dir / "state";
    CallHistory h;
    ASSERT_TRUE(h.Open(rig.app.stateDir).ok);
    ASSERT_TRUE(h.Add(Call("1234567890", "JOHN DOE")).ok);
    ASSERT_TRUE(h.Add(Call("5551234567", "M ROE", "Aunt Mary")).ok);
    ASSERT_TRUE(h.Add(Call("1234567890", "JOHN DOE")).ok);
    ASSERT_TRUE(AppendCallLog(rig.app.stateDir, "Call: 03/21  02:05 pm  1234567890  JOHN DOE").ok);
  }
  void Open(CallLogHooks hooks) {
    dialog = std::make_unique<CallLogDialog>(nullptr, rig.app.stateDir, std::move(hooks));
    dialog->show();
    QCoreApplication::processEvents();
  }
  QPlainTextEdit* box() const {
    return dialog->findChild<QPlainTextEdit*>(QStringLiteral("ctl%1").arg(kCallLogIdLogBox));
  }
  QLineEdit* filter() const {
    return dialog->findChild<QLineEdit*>(QStringLiteral("ctl%1").arg(kCallLogIdFilter));
  }
  QPushButton* button(int id) const {
    return dialog->findChild<QPushButton*>(QStringLiteral("ctl%1").arg(id));
  }
  int64_t HistoryCount() {
    CallHistory h;
    if (!h.OpenToRead(rig.app.stateDir).ok) return -1;
    return h.Count();
  }

  TempDir dir;
  test::FakeRig rig;
  QWidget owner;
  std::unique_ptr<CallLogDialog> dialog;
};

TEST_F(CallHistoryUiTest, TheFilterShowsTheMatchingCallsOfTheHistoryAndEmptyShowsTheLogAgain) {
  Open(CallLogHooksFor(&owner, rig.app));
  const QString log = box()->toPlainText();
  QTest::keyClicks(filter(), "aunt");
  EXPECT_EQ(box()->toPlainText(), "Call: 03/21  02:05 pm  5551234567  Aunt Mary\n");
  // A filter that finds nothing says so.
  QTest::keyClicks(filter(), "x");
  EXPECT_EQ(box()->toPlainText(), "No calls match.\n");
  filter()->clear();
  QTest::keyClicks(filter(), "(123) 456-78");
  EXPECT_EQ(box()->toPlainText(),
            "Call: 03/21  02:05 pm  1234567890  JOHN DOE\nCall: 03/21  02:05 pm  1234567890  JOHN DOE\n");
  // A call taken meanwhile is found too.
  {
    CallHistory h;
    ASSERT_TRUE(h.Open(rig.app.stateDir).ok);
    ASSERT_TRUE(h.Add(Call("1234567890", "JOHN AGAIN")).ok);
  }
  ASSERT_TRUE(AppendCallLog(rig.app.stateDir, "Call: 03/21  02:06 pm  1234567890  JOHN AGAIN").ok);
  dialog->FollowLog();
  EXPECT_EQ(box()->document()->blockCount(), 4);
  filter()->clear();
  EXPECT_EQ(box()->toPlainText(), log + "Call: 03/21  02:06 pm  1234567890  JOHN AGAIN\n");
}

TEST_F(CallHistoryUiTest, WithoutAHistoryTheFilterSaysWhy) {
  test::RemoveTree(rig.app.stateDir);
  Open(CallLogHooksFor(&owner, rig.app));
  QTest::keyClicks(filter(), "john");
  EXPECT_TRUE(box()->toPlainText().startsWith("The call history cannot be searched: "))
      << box()->toPlainText().toStdString();
}

TEST_F(CallHistoryUiTest, ExportWritesTheHistoryAsCsvToTheChosenFile) {
  CallLogHooks hooks = CallLogHooksFor(&owner, rig.app);
  const std::string out = dir / "export.csv";
  hooks.chooseExportFile = [out] { return out; };
  Open(std::move(hooks));
  QTest::mouseClick(button(kCallLogIdExport), Qt::LeftButton);
  const std::string csv = ReadFileOrEmpty(out);
  EXPECT_EQ(csv.rfind("id,received_at,date,time,number,", 0), 0u) << csv;
  EXPECT_NE(csv.find(",Aunt Mary,"), std::string::npos) << csv;
  EXPECT_TRUE(dialog->isVisible());
}

TEST_F(CallHistoryUiTest, EraseAsksAboutTheHistoryWithNoAsTheDefault) {
  for (const bool eraseHistory : {false, true}) {
    SCOPED_TRACE(eraseHistory ? "history erased" : "history kept");
    ASSERT_TRUE(AppendCallLog(rig.app.stateDir, "Call: 03/21  02:05 pm  1234567890  JOHN DOE").ok);
    Open(CallLogHooksFor(&owner, rig.app));
    QStringList asked;
    std::function<void()> answer = [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      asked << box->text();
      if (box->text().startsWith("Are you sure")) {
        QTimer::singleShot(0, answer);
        box->button(QMessageBox::Yes)->click();
        return;
      }
      EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
      box->button(eraseHistory ? QMessageBox::Yes : QMessageBox::No)->click();
    };
    QTimer::singleShot(0, answer);
    QTest::mouseClick(button(kCallLogIdErase), Qt::LeftButton);
    ASSERT_EQ(asked.size(), 2) << asked.join(" | ").toStdString();
    EXPECT_EQ(asked[1], "Erase the call history (calls.sqlite) too?");
    EXPECT_FALSE(test::ReadFile(CallLogPath(rig.app.stateDir)).has_value());
    EXPECT_EQ(HistoryCount(), eraseHistory ? 0 : 3);
  }
}

TEST_F(CallHistoryUiTest, ACallLinesMenuNamesBlocksAndCopiesItsNumber) {
  const std::string line = "Call: 03/21  02:05 pm  (123) 456-7890  JOHN DOE";
  EXPECT_EQ(MakeCallLineMenu(&owner, rig.app, "Modem Ready"), nullptr);
  std::unique_ptr<QMenu> menu = MakeCallLineMenu(&owner, rig.app, line);
  ASSERT_NE(menu, nullptr);
  ASSERT_NE(ActionNamed(menu.get(), "Name this number..."), nullptr);
  ASSERT_NE(ActionNamed(menu.get(), "Block this number"), nullptr);
  ASSERT_NE(ActionNamed(menu.get(), "Copy number"), nullptr);

  ActionNamed(menu.get(), "Copy number")->trigger();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "1234567890");

  QTimer::singleShot(0, [] {
    auto* ask = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(ask, nullptr);
    auto* edit = ask->findChild<QLineEdit*>();
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->maxLength(), 49);
    ask->setTextValue(QStringLiteral("Uncle John"));
    ask->accept();
  });
  ActionNamed(menu.get(), "Name this number...")->trigger();
  EXPECT_EQ(GivenNameFor(rig.app.callers, "1234567890"), "Uncle John") << "in use at once";

  ActionNamed(menu.get(), "Block this number")->trigger();
  EXPECT_TRUE(IsBlocked(rig.app.callers, "11234567890", false, false));
  EXPECT_EQ(ReadFileOrEmpty(dir / "TOLVANE.INI"),
            "[Names]\r\n1234567890=Uncle John\r\n\r\n[Block]\r\n1234567890\r\n");

  // A private call's stand-in number gets no name; blocking it blocks the mark.
  std::unique_ptr<QMenu> priv =
      MakeCallLineMenu(&owner, rig.app, "Call: 03/21  02:09 pm  (999) 999-9999  <Private Call>");
  ASSERT_NE(priv, nullptr);
  EXPECT_FALSE(ActionNamed(priv.get(), "Name this number...")->isEnabled());
  ActionNamed(priv.get(), "Block this number")->trigger();
  EXPECT_TRUE(rig.app.callers.blockPrivate);
}

TEST_F(CallHistoryUiTest, TheCallLogHandsARightClickedLineToItsMenu) {
  std::string seen;
  CallLogHooks hooks;
  hooks.lineMenu = [&seen](const QPoint&, const std::string& line) { seen = line; };
  Open(std::move(hooks));
  emit box()->customContextMenuRequested(QPoint(5, 5));
  EXPECT_EQ(seen, "Call: 03/21  02:05 pm  1234567890  JOHN DOE");
}

// Right-click on a call line of the status pane opens the call line's menu;
// on any other line the edit's own.
TEST_F(CallHistoryUiTest, TheStatusPaneOpensTheCallLinesMenuOnACallLine) {
  MainWindow window;
  window.Attach(rig.app);
  window.show();
  window.AppendStatus("Modem Ready");
  window.AppendStatus("Call: 03/21  02:05 pm  (123) 456-7890  JOHN DOE");
  QPlainTextEdit* pane = window.statusPane();
  for (const int line : {1, 0}) {
    QTextCursor at(pane->document()->findBlockByNumber(line));
    const QPoint pos = pane->cursorRect(at).center();
    QStringList seen;
    QTimer::singleShot(0, [&] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      ASSERT_NE(menu, nullptr);
      for (QAction* a : menu->actions()) {
        if (!a->isSeparator()) seen << a->text();
      }
      menu->close();
    });
    emit pane->customContextMenuRequested(pos);
    if (line == 1) {
      EXPECT_EQ(seen,
                (QStringList{"Name this number...", "Block this number", "Copy number", "Phone Book..."}));
    } else {
      EXPECT_FALSE(seen.contains("Block this number")) << seen.join(",").toStdString();
      EXPECT_TRUE(seen.contains("Phone Book...")) << seen.join(",").toStdString();
    }
  }
}

// The tray's last calls show a named number by its name, as the pane does.
TEST_F(CallHistoryUiTest, TheTrayShowsANamedNumberByItsName) {
  CallTray tray({});
  CallEvents events;
  tray.Listen(events);
  CallRecord call = Call("5551234567", "M ROE", "Aunt Mary");
  call.statusLine = "Call: 03/21  02:05 pm  5551234567  Aunt Mary";
  events.Call(call);
  ASSERT_EQ(tray.recentCalls().size(), 1u);
  EXPECT_EQ(tray.recentCalls().front(), call.statusLine);
  EXPECT_EQ(tray.icon()->toolTip().toStdString(), call.statusLine);
}

}  // namespace
}  // namespace tolvane
