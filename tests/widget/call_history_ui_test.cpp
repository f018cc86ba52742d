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
#include "window/ui/notifier.h"
#include "window/ui/tray.h"

namespace tolvane {
namespace {

using test::ReadFileOrEmpty;
using test::TempDir;

// Builds a call whose raw and shown fields are equal, so the number stays bare digits. The report
// line carries name even when given is set, which lets a test tell which of the two an output
// picked. The serial, the marks and statusLine keep their defaults; a test that depends on them
// sets them itself.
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

// The text must match in full, trailing dots included. Gives null when no action has it, so a
// caller that triggers the result at once relies on the entry being there.
QAction* ActionNamed(QMenu* menu, const char* text) {
  for (QAction* a : menu->actions()) {
    if (a->text() == QLatin1String(text)) return a;
  }
  return nullptr;
}

// Starts each test in a directory of its own with a history of three calls and a call log of one
// line. The two differ on purpose: what the Call Log's box shows tells whether it came from the
// history or from the log.
class CallHistoryUiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rig.app.profileDir = dir.path();
    rig.app.stateDir = dir / "state";
    // This handle is gone before the test body runs, so what the tests see of these calls comes
    // from the stored history and not from this object.
    CallHistory h;
    ASSERT_TRUE(h.Open(rig.app.stateDir).ok);
    ASSERT_TRUE(h.Add(Call("1234567890", "JOHN DOE")).ok);
    ASSERT_TRUE(h.Add(Call("5551234567", "M ROE", "Aunt Mary")).ok);
    ASSERT_TRUE(h.Add(Call("1234567890", "JOHN DOE")).ok);
    // One line against the history's three calls: two JOHN DOE lines in the box can only come from
    // the history.
    ASSERT_TRUE(AppendCallLog(rig.app.stateDir, "Call: 03/21  02:05 pm  1234567890  JOHN DOE").ok);
  }
  // May be called again in one test: the new dialog is made first, then the assignment destroys
  // the former one. The events are processed so that what show() queued is done before the test
  // types or clicks.
  void Open(CallLogHooks hooks) {
    dialog = std::make_unique<CallLogDialog>(nullptr, rig.app.stateDir, std::move(hooks));
    dialog->show();
    QCoreApplication::processEvents();
  }
  // Controls are found by object name, "ctl" followed by the control's id. findChild gives null
  // when the name or the widget type does not fit, and the tests use the result unchecked, so a
  // renamed control shows up as a crash here.
  QPlainTextEdit* box() const {
    return dialog->findChild<QPlainTextEdit*>(QStringLiteral("ctl%1").arg(kCallLogIdLogBox));
  }
  QLineEdit* filter() const {
    return dialog->findChild<QLineEdit*>(QStringLiteral("ctl%1").arg(kCallLogIdFilter));
  }
  QPushButton* button(int id) const {
    return dialog->findChild<QPushButton*>(QStringLiteral("ctl%1").arg(id));
  }
  // Opens the history afresh for every count, so it sees what is stored now. -1 means it could not
  // be opened, which keeps a missing history apart from an erased one, whose count is 0.
  int64_t HistoryCount() {
    CallHistory h;
    if (!h.OpenToRead(rig.app.stateDir).ok) return -1;
    return h.Count();
  }

  // Members are destroyed in reverse order: the dialog goes first, while the owner and the app its
  // hooks were made from still exist, and the directory goes last. Keep the dialog at the end and
  // the directory at the front.
  TempDir dir;
  test::FakeRig rig;
  QWidget owner;
  std::unique_ptr<CallLogDialog> dialog;
};

TEST_F(CallHistoryUiTest, TheFilterShowsTheMatchingCallsOfTheHistoryAndEmptyShowsTheLogAgain) {
  Open(CallLogHooksFor(&owner, rig.app));
  const QString log = box()->toPlainText();
  // "aunt" finds "Aunt Mary", so case does not count and the given name is searched. The line
  // found shows that name in place of the "M ROE" of the stored report line.
  QTest::keyClicks(filter(), "aunt");
  EXPECT_EQ(box()->toPlainText(), "Call: 03/21  02:05 pm  5551234567  Aunt Mary\n");
  // A filter that finds nothing says so.
  QTest::keyClicks(filter(), "x");
  EXPECT_EQ(box()->toPlainText(), "No calls match.\n");
  filter()->clear();
  // Punctuation and an unfinished number still match: the digits typed are 12345678, the start of
  // 1234567890, which two of the three calls have.
  QTest::keyClicks(filter(), "(123) 456-78");
  EXPECT_EQ(box()->toPlainText(),
            "Call: 03/21  02:05 pm  1234567890  JOHN DOE\nCall: 03/21  02:05 pm  1234567890  JOHN DOE\n");
  // A call taken meanwhile is found too.
  {
    // The call is added through a second handle while the dialog is open with its filter set, as a
    // call taken by the running program would be.
    CallHistory h;
    ASSERT_TRUE(h.Open(rig.app.stateDir).ok);
    ASSERT_TRUE(h.Add(Call("1234567890", "JOHN AGAIN")).ok);
  }
  ASSERT_TRUE(AppendCallLog(rig.app.stateDir, "Call: 03/21  02:06 pm  1234567890  JOHN AGAIN").ok);
  // The filter still stands, so following the log must search again. Three calls now match, and
  // the newline after the last one leaves an empty block: 3 + 1 = 4.
  dialog->FollowLog();
  EXPECT_EQ(box()->document()->blockCount(), 4);
  filter()->clear();
  EXPECT_EQ(box()->toPlainText(), log + "Call: 03/21  02:06 pm  1234567890  JOHN AGAIN\n");
}

TEST_F(CallHistoryUiTest, WithoutAHistoryTheFilterSaysWhy) {
  // Must come before Open, so that the dialog meets a state directory without a history. The check
  // below takes just the start of the message, since the reason after it may vary.
  test::RemoveTree(rig.app.stateDir);
  Open(CallLogHooksFor(&owner, rig.app));
  QTest::keyClicks(filter(), "john");
  EXPECT_TRUE(box()->toPlainText().startsWith("The call history cannot be searched: "))
      << box()->toPlainText().toStdString();
}

TEST_F(CallHistoryUiTest, ExportWritesTheHistoryAsCsvToTheChosenFile) {
  CallLogHooks hooks = CallLogHooksFor(&owner, rig.app);
  const std::string out = dir / "export.csv";
  // Replaces the hook that asks for a file, so no file dialog waits for a user. The path is
  // captured by value because the hooks are moved into the dialog.
  hooks.chooseExportFile = [out] { return out; };
  Open(std::move(hooks));
  QTest::mouseClick(button(kCallLogIdExport), Qt::LeftButton);
  const std::string csv = ReadFileOrEmpty(out);
  // rfind with position 0 tests the start of the text: the header line has to come first.
  EXPECT_EQ(csv.rfind("id,received_at,date,time,number,", 0), 0u) << csv;
  EXPECT_NE(csv.find(",Aunt Mary,"), std::string::npos) << csv;
  EXPECT_TRUE(dialog->isVisible());
}

TEST_F(CallHistoryUiTest, EraseAsksAboutTheHistoryWithNoAsTheDefault) {
  // The round that keeps the history has to run first: it expects the three calls of SetUp, and
  // the other round leaves none.
  for (const bool eraseHistory : {false, true}) {
    SCOPED_TRACE(eraseHistory ? "history erased" : "history kept");
    // The round before erased the log, so each round puts a line back for the erase to remove.
    ASSERT_TRUE(AppendCallLog(rig.app.stateDir, "Call: 03/21  02:05 pm  1234567890  JOHN DOE").ok);
    Open(CallLogHooksFor(&owner, rig.app));
    QStringList asked;
    // Runs inside the event loop of the open message box, while the mouse click below has not
    // returned yet; that is why it may capture locals by reference. With no box open it does
    // nothing more, and the count of questions then fails the test.
    std::function<void()> answer = [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      asked << box->text();
      if (box->text().startsWith("Are you sure")) {
        // Armed before Yes is clicked, because that click leads to the second question. The timer
        // then fires in the second box's loop, where this same function answers it.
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
    // The log is gone in both rounds; the second answer decides about the history alone.
    EXPECT_FALSE(test::ReadFile(CallLogPath(rig.app.stateDir)).has_value());
    EXPECT_EQ(HistoryCount(), eraseHistory ? 0 : 3);
  }
}

TEST_F(CallHistoryUiTest, ACallLinesMenuNamesBlocksAndCopiesItsNumber) {
  const std::string line = "Call: 03/21  02:05 pm  (123) 456-7890  JOHN DOE";
  // A line that shows no call gives no menu at all, so callers have to check for null.
  EXPECT_EQ(MakeCallLineMenu(&owner, rig.app, "Modem Ready"), nullptr);
  std::unique_ptr<QMenu> menu = MakeCallLineMenu(&owner, rig.app, line);
  ASSERT_NE(menu, nullptr);
  ASSERT_NE(ActionNamed(menu.get(), "Name this number..."), nullptr);
  ASSERT_NE(ActionNamed(menu.get(), "Block this number"), nullptr);
  ASSERT_NE(ActionNamed(menu.get(), "Copy number"), nullptr);

  // The line shows (123) 456-7890; what is copied is the bare digits.
  ActionNamed(menu.get(), "Copy number")->trigger();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "1234567890");

  // Set up before the trigger, which does not return until the name dialog is closed. The timer
  // fires in that dialog's own loop, and accept() lets the trigger go on.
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
  // The number was blocked as ten digits and is asked for here with a leading 1: both forms count
  // as the same caller.
  EXPECT_TRUE(IsBlocked(rig.app.callers, "11234567890", false, false));
  // Compares the whole file, so the order of the sections, the blank line between them and the CR
  // LF line ends are all held fixed.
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

// Client mode: the lists are the NCID servers'; naming and blocking are the
// client jobs sent to them, and the profile is left alone.
TEST_F(CallHistoryUiTest, InClientModeTheMenuSendsClientJobs) {
  std::vector<std::string> sent;
  rig.app.servers.on = true;
  // The result tells whether a job went out: 1 counts as sent here, while the 0 returned further
  // down brings the "Not sent" line.
  rig.app.servers.sendJob = [&sent](const std::string& line) {
    sent.push_back(line);
    return 1;
  };
  std::unique_ptr<QMenu> menu =
      MakeCallLineMenu(&owner, rig.app, "Call: 03/21  02:05 pm  (123) 456-7890  JOHN DOE");
  ASSERT_NE(menu, nullptr);
  QTimer::singleShot(0, [] {
    auto* ask = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(ask, nullptr);
    // Double quotes enclose the arguments of a job, so those typed in the name have to change:
    // Uncle "J" goes out as Uncle 'J'.
    ask->setTextValue(QStringLiteral("Uncle \"J\""));
    ask->accept();
  });
  ActionNamed(menu.get(), "Name this number...")->trigger();
  ActionNamed(menu.get(), "Block this number")->trigger();
  std::unique_ptr<QMenu> priv =
      MakeCallLineMenu(&owner, rig.app, "Call: 03/21  02:09 pm  (999) 999-9999  <Private Call>");
  ActionNamed(priv.get(), "Block this number")->trigger();
  EXPECT_EQ(sent,
            (std::vector<std::string>{"REQ: alias add \"1234567890&&Uncle 'J'\" \"NAMEDEP&&\"", "REQ: RELOAD",
                                      "REQ: black add \"1234567890\" \"\"", "REQ: RELOAD",
                                      "REQ: black add \"PRIVATE\" \"\"", "REQ: RELOAD"}));
  // SetUp writes no profile, so a file here could only come from the menu's actions.
  EXPECT_FALSE(test::ReadFile(dir / "TOLVANE.INI").has_value());
  // No server to send to: said in the pane.
  rig.app.servers.sendJob = [](const std::string&) { return 0; };
  // The menu was made before sendJob was replaced, so this also shows that the hook is looked up
  // when the action is triggered, not when the menu is built.
  ActionNamed(priv.get(), "Block this number")->trigger();
  EXPECT_EQ(rig.screen.lines.back(), "Not sent: no NCID server is connected.");
}

TEST_F(CallHistoryUiTest, TheCallLogHandsARightClickedLineToItsMenu) {
  std::string seen;
  CallLogHooks hooks;
  hooks.lineMenu = [&seen](const QPoint&, const std::string& line) { seen = line; };
  Open(std::move(hooks));
  // Emits the signal a right-click would raise, at a point within the log's first and only line.
  emit box()->customContextMenuRequested(QPoint(5, 5));
  EXPECT_EQ(seen, "Call: 03/21  02:05 pm  1234567890  JOHN DOE");
}

// What the menu opened by a right-click on line of box offers: its actions,
// and "-" in front of one that is disabled.
QStringList MenuOfLine(QPlainTextEdit* box, int line) {
  // Lines count from 0. The point is the middle of the cursor's rectangle at the start of that
  // line, so it falls on the line whatever the font's height.
  QTextCursor at(box->document()->findBlockByNumber(line));
  const QPoint pos = box->cursorRect(at).center();
  QStringList seen;
  // The menu runs its own event loop inside the emit below, so this fills seen before the emit
  // returns. Closing the menu is what lets it return.
  QTimer::singleShot(0, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    for (QAction* a : menu->actions()) {
      if (!a->isSeparator()) seen << (a->isEnabled() ? a->text() : "-" + a->text());
    }
    menu->close();
  });
  emit box->customContextMenuRequested(pos);
  return seen;
}

// Right-click on the line of a call the program took opens the call's menu,
// made from its record; on any other line the edit's own, even on one that
// reads like a call (the pane's text is never read back).
TEST_F(CallHistoryUiTest, TheStatusPaneOpensTheMenuOfTheCallALineShows) {
  MainWindow window;
  window.Attach(rig.app);
  window.show();
  window.AppendStatus("Modem Ready");
  CallRecord john = Call("1234567890", "JOHN DOE");
  john.serial = 1;
  // The line comes first and the record follows through the events; the serial they share ties
  // them together. The lines added here are numbered 0 to 5, and calls stand on 1, 3 and 5.
  window.AppendCallStatus(john.reportLine, john.serial);
  rig.app.events.Call(john);
  window.AppendStatus("Call: 03/21  02:05 pm  (123) 456-7890  JOHN DOE");
  // A name withheld beside a real number: the number is still the caller's.
  CallRecord nameless = Call("5551234567", "P");
  nameless.serial = 2;
  nameless.shownName = "<Private Call>";
  nameless.nameMark = CallMark::Private;
  window.AppendCallStatus("Call: 03/21  02:05 pm  (555) 123-4567  <Private Call>", nameless.serial);
  window.AppendStatus("Could not write the call log VARAZOD.TXT: disk full");
  rig.app.events.Call(nameless);
  // A private call: its stand-in number is nobody's.
  CallRecord priv = Call("P", "");
  priv.serial = 3;
  priv.shownNumber = "9999999999";
  // The mark on the number is what sets this call apart from the one before, where nameMark alone
  // was set and naming stayed possible.
  priv.numberMark = priv.callMark = CallMark::Private;
  window.AppendCallStatus("Call: 03/21  02:05 pm  (999) 999-9999  <Private Call>", priv.serial);
  rig.app.events.Call(priv);

  QPlainTextEdit* pane = window.statusPane();
  const QStringList callMenu{"Name this number...", "Block this number", "Copy number", "Phone Book..."};
  EXPECT_EQ(MenuOfLine(pane, 1), callMenu);
  EXPECT_EQ(MenuOfLine(pane, 3), callMenu);
  EXPECT_EQ(MenuOfLine(pane, 5),
            (QStringList{"-Name this number...", "Block this number", "Copy number", "Phone Book..."}));
  for (const int line : {0, 2, 4}) {
    const QStringList seen = MenuOfLine(pane, line);
    EXPECT_FALSE(seen.contains("Block this number")) << line << ": " << seen.join(",").toStdString();
    EXPECT_TRUE(seen.contains("Phone Book...")) << line << ": " << seen.join(",").toStdString();
  }
  // Blocking the call with the withheld name blocks its number, not every
  // private call.
  QTextCursor at(pane->document()->findBlockByNumber(3));
  QTimer::singleShot(0, [] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    ActionNamed(menu, "Block this number")->trigger();
    menu->close();
  });
  emit pane->customContextMenuRequested(pane->cursorRect(at).center());
  EXPECT_FALSE(rig.app.callers.blockPrivate);
  EXPECT_TRUE(IsBlocked(rig.app.callers, "5551234567", false, false));
}

// Lines that came before the window's controls were made keep their calls.
TEST_F(CallHistoryUiTest, ACallShownBeforeThePaneIsMadeKeepsItsMenu) {
  MainWindow window(nullptr, MainWindow::Controls::Later);
  window.Attach(rig.app);
  CallRecord john = Call("1234567890", "JOHN DOE");
  john.serial = 7;
  window.AppendCallStatus(john.reportLine, john.serial);
  rig.app.events.Call(john);
  window.show();
  EXPECT_EQ(MenuOfLine(window.statusPane(), 0),
            (QStringList{"Name this number...", "Block this number", "Copy number", "Phone Book..."}));
}

// A call the Call Log's filter found gets the menu of its record.
TEST_F(CallHistoryUiTest, ACallTheFilterFoundGetsTheMenuOfItsRecord) {
  {
    CallHistory h;
    ASSERT_TRUE(h.Open(rig.app.stateDir).ok);
    CallRecord priv = Call("P", "");
    priv.shownNumber = "9999999999";
    priv.shownName = "JANE";
    priv.numberMark = CallMark::Private;
    priv.reportLine = "Call: 03/21  02:05 pm  (999) 999-9999  JANE";
    ASSERT_TRUE(h.Add(priv).ok);
  }
  Open(CallLogHooksFor(&owner, rig.app));
  QTest::keyClicks(filter(), "jane");
  ASSERT_EQ(box()->toPlainText(), "Call: 03/21  02:05 pm  (999) 999-9999  JANE\n");
  EXPECT_EQ(MenuOfLine(box(), 0),
            (QStringList{"-Name this number...", "Block this number", "Copy number", "Phone Book..."}));
}

// The tray's last calls show a named number by its name, as the pane does.
TEST_F(CallHistoryUiTest, TheTrayShowsANamedNumberByItsName) {
  CallTray tray({});
  CallEvents events;
  tray.Listen(events);
  CallRecord call = Call("5551234567", "M ROE", "Aunt Mary");
  // The status line has the given name while the report line still says M ROE, so the checks below
  // fail if the tray takes the wrong one.
  call.statusLine = "Call: 03/21  02:05 pm  5551234567  Aunt Mary";
  events.Call(call);
  ASSERT_EQ(tray.recentCalls().size(), 1u);
  EXPECT_EQ(tray.recentCalls().front(), call.statusLine);
  EXPECT_EQ(tray.icon()->toolTip().toStdString(), call.statusLine);
}

// "José Müller" typed for a number is that name everywhere the window shows
// it: the name dialog saves it as typed (UTF-8), and the pane, the tray, a
// notification and the Call Log's filter show it so.
TEST_F(CallHistoryUiTest, AGivenNameShowsAsTypedInThePaneTheTrayANotificationAndTheCallLog) {
  const QString jose = QString::fromUtf8("Jos\xc3\xa9 M\xc3\xbcller");
  std::unique_ptr<QMenu> menu =
      MakeCallLineMenu(&owner, rig.app, "Call: 03/21  02:05 pm  (555) 123-4567  M ROE");
  ASSERT_NE(menu, nullptr);
  QTimer::singleShot(0, [&jose] {
    auto* ask = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(ask, nullptr);
    ask->setTextValue(jose);
    ask->accept();
  });
  ActionNamed(menu.get(), "Name this number...")->trigger();
  EXPECT_EQ(ReadFileOrEmpty(dir / "TOLVANE.INI"), "[Names]\r\n5551234567=Jos\xc3\xa9 M\xc3\xbcller\r\n");
  const std::string given = GivenNameFor(rig.app.callers, "5551234567");
  ASSERT_EQ(given, "Jos\xc3\xa9 M\xc3\xbcller");

  // Uses the name as read back from the caller lists, so the rest of the test follows what the
  // dialog stored and not the text typed.
  CallRecord call = Call("5551234567", "M ROE", given);
  call.serial = 1;
  call.statusLine = "Call: 03/21  02:05 pm  (555) 123-4567  " + given;
  MainWindow window;
  window.Attach(rig.app);
  CallTray tray({});
  tray.Listen(rig.app.events);
  window.show();
  window.AppendCallStatus(call.statusLine, call.serial);
  // One event reaches both the window and the tray, so both must be listening before it is sent.
  rig.app.events.Call(call);
  const QString shown = "Call: 03/21  02:05 pm  (555) 123-4567  " + jose;
  EXPECT_EQ(window.statusPane()->document()->firstBlock().text(), shown);
  EXPECT_EQ(window.StatusText(), call.statusLine + "\r\n");
  EXPECT_EQ(tray.icon()->toolTip(), shown);
  EXPECT_EQ(CallNotifier::BodyText(call.statusLine, false), shown);

  {
    CallHistory h;
    ASSERT_TRUE(h.Open(rig.app.stateDir).ok);
    ASSERT_TRUE(h.Add(call).ok);
  }
  Open(CallLogHooksFor(&owner, rig.app));
  // The text is set in one go and the filter applied by a direct call, so the result does not hang
  // on keystrokes or a delay. The small m differs from the stored name in case; the \xc3\xbc is
  // the same in both.
  filter()->setText(QString::fromUtf8("m\xc3\xbcller"));
  dialog->ApplyFilter();
  // The history shows the report line (here the number as it came) with the name.
  EXPECT_EQ(box()->toPlainText(), "Call: 03/21  02:05 pm  5551234567  " + jose + "\n");
}

}  // namespace
}  // namespace tolvane
