// The main window offscreen: its layout, the buttons and keys, the status
// indicator and pane, the pane's font, the system menu and message boxes.
#include "window/ui/main_window.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QDialog>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/app.h"
#include "platform/comm.h"
#include "platform/epoll_loop.h"
#include "platform/loop_timers.h"
#include "platform/programs.h"
#include "platform/timers.h"
#include "platform/ui/loop_in_qt.h"
#include "platform/ui/palette.h"
#include "support/qt_wait.h"

namespace tolvane {
namespace {

// Ports that record what was opened and written; nothing ever arrives.
class RecordingComm final : public CommPorts {
 public:
  // Each OpenComm call counts, whichever port is asked for. Tests compare the count with an
  // earlier reading to tell that a port was opened again.
  int opens = 0;
  // Bytes are kept per port id and appended in call order. Any write, even of no bytes, makes an
  // entry, and so does reading through [], so empty() holds only while neither has happened since
  // the last clear.
  std::map<int, std::string> written;
  // Each port opened gets id 0, so whatever is written through an opened port lands in written[0].
  int OpenComm(int, int, int) override {
    ++opens;
    return 0;
  }
  int SetCommState(int, const Dcb&) override { return 0; }
  // A cleared ComStat reports empty queues, so a caller that asks before reading finds nothing
  // waiting. The null test allows calls that want just the error code.
  int GetCommError(int, ComStat* stat) override {
    if (stat) *stat = ComStat{};
    return 0;
  }
  int FlushComm(int, int) override { return 0; }
  int ReadComm(int, char*, int) override { return 0; }
  // A negative id, the mark of a port that failed to open, is refused before it can make an entry
  // in the map. Otherwise the full count is returned, so the caller has no remainder to write
  // again.
  int WriteComm(int id, const char* buf, int count) override {
    if (id < 0) return -1;
    written[id].append(buf, static_cast<size_t>(count));
    return count;
  }
  int EscapeCommFunction(int, int) override { return 0; }
  uint16_t SetCommEventMask(int, uint16_t) override { return 0; }
  uint16_t GetCommEventMask(int, uint16_t) override { return 0; }
  // The answer is 1 where the other calls here give 0, because in the Windows call of this name
  // nonzero means success.
  int EnableCommNotification(int, bool) override { return 1; }
  int CloseComm(int) override { return 0; }
};

// Timers that accept every request and do not fire, with a clock that stands at 0. No poll tick
// can therefore move the indicator or write to a port between two steps of a test.
class IdleTimers final : public Timers {
 public:
  void SetTimer(TimerId, uint32_t) override {}
  void KillTimer(TimerId) override {}
  uint64_t NowMs() const override { return 0; }
};

// A process table with nobody in it: the enumeration succeeds without calling its callback, and
// nothing can be started. Code that looks for other programs gets a definite empty answer that
// does not depend on the machine running the tests.
class NoPrograms final : public Programs {
 public:
  bool EnumProcesses(const std::function<void(const ProcessInfo&)>&) override { return true; }
  bool RequestClose(pid_t) override { return false; }
  std::optional<pid_t> Start(std::string_view) override { return std::nullopt; }
  bool IsRunning(pid_t) override { return false; }
};

using test::ModalOpenedBy;
using test::SpinUntil;

class MainWindowTest : public ::testing::Test {
 protected:
  MainWindowTest() : app(comm, timers, window, programs) {
    // The window is built before the App that takes it, so the link back to the App can be made
    // only here, once both exist. The buttons' commands need it to reach the modem.
    window.Attach(app);
    // Id 0 is the one RecordingComm hands out, so Send has a port to write to without any being
    // opened first, and opens stays at 0 until a test causes an open.
    app.modem.callerIdPort = 0;
    // A folder that does not exist, so no settings of the user running the tests are picked up
    // through it.
    app.profileDir = "/nonexistent-profile-dir-for-tests";
  }

  // Gives null when the control is missing or of another class. The tests pass the result on
  // unchecked, so it is meant for ids the layout test has established.
  QPushButton* Button(int id) { return qobject_cast<QPushButton*>(window.control(id)); }
  QRadioButton* Radio(int id) { return qobject_cast<QRadioButton*>(window.control(id)); }
  // Collects the ids of the checked indicators, in the order of this list. Comparing the whole
  // vector catches both faults at once: no mark gives an empty vector, two marks give two ids.
  std::vector<int> Marked() {
    std::vector<int> ids;
    for (int id : {kWindowIdWaiting, kWindowIdRinging, kWindowIdPaging, kWindowIdSetupState})
      if (Radio(id)->isChecked()) ids.push_back(id);
    return ids;
  }

  RecordingComm comm;
  IdleTimers timers;
  NoPrograms programs;
  MainWindow window;
  // Declared last because it is built from the four members above; it is therefore destroyed
  // first, while the window and the ports still exist.
  App app;
};

TEST_F(MainWindowTest, LayoutHasEveryControlOfItsKind) {
  // The ids are written as numbers rather than through the kWindowId constants, so renumbering a
  // constant makes this test fail instead of passing unnoticed.
  const std::map<int, const char*> kinds = {
      {101, "QPushButton"},  {201, "QLineEdit"},    {103, "QPushButton"},   {104, "QPushButton"},
      {100, "QPushButton"},  {102, "QPushButton"},  {303, "QRadioButton"},  {300, "QRadioButton"},
      {301, "QRadioButton"}, {302, "QRadioButton"}, {200, "QPlainTextEdit"}};
  for (const auto& [id, cls] : kinds) {
    // The lookup goes by object name, "ctl" and the id, such as "ctl101". That checks the names as
    // well as the control() table, which the second loop uses.
    QWidget* w = window.findChild<QWidget*>(QStringLiteral("ctl%1").arg(id));
    ASSERT_NE(w, nullptr) << id;
    // The class name is compared exactly. A subclass declared with Q_OBJECT would report its own
    // name and fail here, though a cast to the base class would accept it.
    EXPECT_STREQ(w->metaObject()->className(), cls) << id;
  }
  // Nine of the eleven controls have captions; the two edit boxes, 200 and 201, are left out.
  const std::map<int, const char*> texts = {{101, "Close"},   {103, "Setup..."},    {104, "Call Log..."},
                                            {100, "Send"},    {102, "Reset Modem"}, {303, "Setup"},
                                            {300, "Waiting"}, {301, "Ringing"},     {302, "Paging"}};
  for (const auto& [id, text] : texts) {
    auto* b = qobject_cast<QAbstractButton*>(window.control(id));
    ASSERT_NE(b, nullptr) << id;
    // The captions keep their words; only a mnemonic's underline is added.
    EXPECT_EQ(MnemonicFreeText(b->text()).toStdString(), text) << id;
  }
  EXPECT_TRUE(window.windowTitle().startsWith(QStringLiteral("Tolvane - ")));
  // Something must follow the prefix, but what it says is left open.
  EXPECT_GT(window.windowTitle().size(), QStringLiteral("Tolvane - ").size());
  // Fixed size, no maximize box, a minimize box.
  EXPECT_EQ(window.minimumSize(), window.maximumSize());
  EXPECT_FALSE(window.windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(window.windowFlags() & Qt::WindowMinimizeButtonHint);
  // The pane sits above the buttons, which sit above the send box row.
  EXPECT_LT(window.control(kWindowIdStatusPane)->geometry().bottom(),
            window.control(kWindowIdClose)->geometry().top());
  // QRect::bottom() is the last row inside the rectangle, and the + 1 lets the two rows of buttons
  // share one pixel row. With Close ending at row 119, Reset Modem may start at 119 but not at
  // 118.
  EXPECT_LT(window.control(kWindowIdClose)->geometry().bottom(),
            window.control(kWindowIdResetModem)->geometry().top() + 1);
  EXPECT_EQ(window.control(kWindowIdSendBox)->y(), window.control(kWindowIdSend)->y());
  EXPECT_TRUE(window.rect().contains(window.control(kWindowIdResetModem)->geometry()));
  EXPECT_EQ(window.pos(), QPoint(0, 0));
  // A null icon, as from an image that failed to load, has no sizes, so this tells a real icon
  // from a missing one.
  EXPECT_FALSE(window.windowIcon().availableSizes().isEmpty());
}

// A window whose controls come later keeps the mark and the lines it is
// given meanwhile, and hands them to its controls as they are made: by
// BuildControls, or by being shown.
TEST(MainWindowLaterTest, WhatCameBeforeItsControlsIsShownInThem) {
  for (const bool byShowing : {false, true}) {
    SCOPED_TRACE(byShowing ? "shown" : "built");
    // With Controls::Later the constructor makes no child controls, so control() gives null until
    // one of the two branches below has run.
    MainWindow w(nullptr, MainWindow::Controls::Later);
    EXPECT_EQ(w.control(kWindowIdStatusPane), nullptr);
    w.AppendStatus("Setting Up Modem...");
    w.ShowState(Indicator::Ringing);
    // A second state replaces the one waiting: just the last mark is kept, unlike the status
    // lines, which are all kept in order.
    w.ShowState(Indicator::Setup);
    w.AppendStatus("Modem Ready");
    // StatusText answers even without a pane, from the lines held so far, each ended by CR LF just
    // as the pane's own text is reported later.
    EXPECT_EQ(w.StatusText(), "Setting Up Modem...\r\nModem Ready\r\n");
    if (byShowing) {
      w.show();
    } else {
      w.BuildControls();
    }
    ASSERT_NE(w.control(kWindowIdStatusPane), nullptr);
    EXPECT_EQ(w.StatusText(), "Setting Up Modem...\r\nModem Ready\r\n");
    auto* setup = qobject_cast<QRadioButton*>(w.control(kWindowIdSetupState));
    ASSERT_NE(setup, nullptr);
    EXPECT_TRUE(setup->isChecked());
    // Both paths have made the controls by now, so this call must change nothing. A second build
    // would leave two panes, and the held lines could be handed over twice.
    w.BuildControls();  // once only
    EXPECT_EQ(w.findChildren<QPlainTextEdit*>().size(), 1);
    // Once the pane exists a new line goes straight to it, and must come after those that were
    // held back.
    w.AppendStatus("Call: 03/21  02:05 pm  (123) 456-7890  JOHN DOE");
    EXPECT_EQ(w.StatusText(),
              "Setting Up Modem...\r\nModem Ready\r\nCall: 03/21  02:05 pm  (123) 456-7890  JOHN DOE\r\n");
  }
}

TEST_F(MainWindowTest, TabOrderFollowsTheTemplate) {
  // From Close through the send box, Setup, Call Log, Send and Reset Modem to the status pane.
  const std::vector<int> order = {101, 201, 103, 104, 100, 102, 200};
  for (size_t i = 0; i < order.size(); ++i) {
    QWidget* w = window.control(order[i]);
    // The focus chain links every widget of the window, including those Tab passes over, so the
    // next entry need not be the next Tab stop.
    QWidget* next = w->nextInFocusChain();
    // Skip what cannot take focus by Tab (the radio buttons, the statics).
    while (!(next->focusPolicy() & Qt::TabFocus)) next = next->nextInFocusChain();
    // The last entry has no successor in the list, so where Tab goes from the pane is not checked.
    if (i + 1 < order.size()) {
      EXPECT_EQ(next, window.control(order[i + 1])) << "after " << order[i];
    }
  }
  // Only the Tab bit is tested: the indicators may still take focus by a click.
  for (int id : {300, 301, 302, 303}) EXPECT_FALSE(window.control(id)->focusPolicy() & Qt::TabFocus);
}

TEST_F(MainWindowTest, SendWritesTheFirst99CharactersAndEmptiesTheBox) {
  struct Case {
    QString typed;
    std::string expected;
  };
  // An empty box still sends a bare CR LF. In the last case 102 characters are typed, the first 99
  // go out and XYZ is dropped; the CR LF is added after the cut and does not count towards the 99.
  const std::vector<Case> cases = {
      {QStringLiteral("ATI"), "ATI\r\n"},
      {QString(), "\r\n"},
      {QString(99, u'a') + QStringLiteral("XYZ"), std::string(99, 'a') + "\r\n"},
  };
  for (const Case& c : cases) {
    // WriteComm appends, so without this the second case would find "ATI\r\n\r\n" instead of its
    // own "\r\n".
    comm.written.clear();
    window.sendBox()->setText(c.typed);
    QTest::mouseClick(Button(kWindowIdSend), Qt::LeftButton);
    EXPECT_EQ(comm.written[0], c.expected) << c.typed.toStdString();
    EXPECT_TRUE(window.sendBox()->text().isEmpty());
  }
}

TEST_F(MainWindowTest, EnterDoesNotSendAndEscDoesNotClose) {
  window.show();
  // Focus and keys go reliably to a window only once it is on the screen, so the test waits for
  // that before sending any.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  QSignalSpy closed(&window, &MainWindow::closed);
  window.sendBox()->setFocus();
  window.sendBox()->setText(QStringLiteral("ATI"));
  // Return and the keypad's Enter are different keys in Qt, and each must be ignored.
  QTest::keyClick(window.sendBox(), Qt::Key_Return);
  QTest::keyClick(window.sendBox(), Qt::Key_Enter);
  QTest::keyClick(window.sendBox(), Qt::Key_Escape);
  // Esc goes to the box and then to the window itself, because a key the focused child handles
  // would not show what the window does with it.
  QTest::keyClick(&window, Qt::Key_Escape);
  EXPECT_TRUE(comm.written.empty());
  EXPECT_EQ(window.sendBox()->text(), QStringLiteral("ATI"));
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(closed.count(), 0);
}

TEST_F(MainWindowTest, CloseButtonClosesTheWindow) {
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  QSignalSpy closed(&window, &MainWindow::closed);
  QTest::mouseClick(Button(kWindowIdClose), Qt::LeftButton);
  // Exactly one signal: closing must not announce itself twice, for instance once from the button
  // and once from the close event.
  EXPECT_EQ(closed.count(), 1);
  EXPECT_FALSE(window.isVisible());
}

TEST_F(MainWindowTest, ResetModemReopensThePort) {
  // The count is taken first and compared by difference, so the test does not depend on how many
  // ports were opened earlier.
  const int before = comm.opens;
  QTest::mouseClick(Button(kWindowIdResetModem), Qt::LeftButton);
  EXPECT_EQ(comm.opens, before + 1);
}

TEST_F(MainWindowTest, SetupAndCallLogButtonsOpenTheirDialogs) {
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  const std::vector<std::pair<int, std::string>> cases = {{kWindowIdSetup, "Tolvane Settings"},
                                                          {kWindowIdCallLog, "Call Log"}};
  for (const auto& [id, title] : cases) {
    // The click does not return while the dialog is up, so the helper runs it, and its answer is
    // compared with the dialog's caption.
    EXPECT_EQ(ModalOpenedBy([&] { QTest::mouseClick(Button(id), Qt::LeftButton); }), title) << id;
  }
}

TEST_F(MainWindowTest, PostedCommandRunsOnceTheLoopGetsToIt) {
  window.PostCommand(Command::ResetModem);
  const int before = comm.opens;
  EXPECT_EQ(comm.opens, before);  // not yet: it is queued
  // The count was read after posting, so a command run on the spot would already be in it, and
  // this wait for one more would fail.
  ASSERT_TRUE(SpinUntil([&] { return comm.opens == before + 1; }));
  // Commands that are not the window's do nothing.
  comm.written.clear();
  // One id belongs to no control, the other to an indicator. Neither may write to the port or open
  // it again; what the reset wrote was cleared just before.
  window.OnCommand(999);
  window.OnCommand(kWindowIdWaiting);
  EXPECT_TRUE(comm.written.empty());
  EXPECT_EQ(comm.opens, before + 1);
}

TEST_F(MainWindowTest, ShowStateMarksExactlyOne) {
  // Waiting comes twice, so the mark is also seen returning to a button that had it before, not
  // only moving on to fresh ones.
  for (Indicator state :
       {Indicator::Setup, Indicator::Waiting, Indicator::Ringing, Indicator::Paging, Indicator::Waiting}) {
    window.ShowState(state);
    EXPECT_EQ(Marked(), std::vector<int>{IndicatorControlId(state)});
  }
}

TEST_F(MainWindowTest, RadioButtonsAreClickableAndTheirCommandsIgnored) {
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  window.ShowState(Indicator::Waiting);
  // The click moves the mark by Qt's own handling of radio buttons, without ShowState. The checks
  // after it show that no command reached the modem.
  QTest::mouseClick(Radio(kWindowIdPaging), Qt::LeftButton);
  EXPECT_EQ(Marked(), std::vector<int>{kWindowIdPaging});
  EXPECT_TRUE(comm.written.empty());
  EXPECT_EQ(comm.opens, 0);
  window.ShowState(Indicator::Waiting);  // the next poll tick takes the mark back
  EXPECT_EQ(Marked(), std::vector<int>{kWindowIdWaiting});
}

TEST_F(MainWindowTest, ClickOnTheFramedIndicatorReachesTheButton) {
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  // The window is shown first because childAt passes over hidden children. The button's centre can
  // be used as it is because geometry() is in the parent's coordinates, here the window's.
  QRadioButton* r = Radio(kWindowIdRinging);
  // Click through the black frame that lies around the four buttons.
  QWidget* under = window.childAt(r->geometry().center());
  // childAt gives the topmost child at the point and skips those transparent to the mouse. A frame
  // lying over the buttons without that attribute would be returned instead and would swallow the
  // click.
  EXPECT_EQ(under, r);
}

TEST_F(MainWindowTest, AppendStatusAddsLinesAfterWhateverIsThere) {
  struct Step {
    QString typed;  // typed at the end of the pane before the append
    std::string append;
    std::string text;
    // The caret's expected offset, with each line break counted as two characters. It is left
    // where the append began: 13 after "Modem Ready\r\n", then 26 + 3 = 29 behind the typed "abc",
    // then 35 for the empty line.
    int caret;
  };
  const std::vector<Step> steps = {
      {QString(), "Modem Ready", "Modem Ready\r\n", 0},
      {QString(), "Call: 03/21", "Modem Ready\r\nCall: 03/21\r\n", 13},
      {QStringLiteral("abc"), "Next", "Modem Ready\r\nCall: 03/21\r\nabcNext\r\n", 29},
      {QString(), "", "Modem Ready\r\nCall: 03/21\r\nabcNext\r\n\r\n", 35},
  };
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  for (const Step& s : steps) {
    if (!s.typed.isEmpty()) {
      window.statusPane()->setFocus();
      // The previous append left the caret at the start of its line, so without this move the
      // typed text would go in front of that line.
      window.statusPane()->moveCursor(QTextCursor::End);
      QTest::keyClicks(window.statusPane(), s.typed);
    }
    window.AppendStatus(s.append);
    EXPECT_EQ(window.StatusText(), s.text) << s.append;
    EXPECT_EQ(window.StatusCaret(), s.caret) << s.append;
  }
}

// Enter is the dialog's OK command, which the window ignores, the pane
// included; Ctrl+Enter is how a line break is typed into the pane.
TEST_F(MainWindowTest, EnterInThePaneIsIgnoredAndCtrlEnterBreaksTheLine) {
  struct Case {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    std::string text;
  };
  // The keypad's Enter comes with KeypadModifier, as a real key press does, so a test for Ctrl
  // must not demand that it be the sole modifier. Shift+Return is listed because QPlainTextEdit
  // would otherwise break the line on it.
  const std::vector<Case> cases = {
      {Qt::Key_Return, Qt::NoModifier, "Modem Ready\r\nabCall\r\n"},
      {Qt::Key_Enter, Qt::KeypadModifier, "Modem Ready\r\nabCall\r\n"},
      {Qt::Key_Return, Qt::ShiftModifier, "Modem Ready\r\nabCall\r\n"},
      {Qt::Key_Return, Qt::ControlModifier, "Modem Ready\r\nab\r\nCall\r\n"},
      {Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier, "Modem Ready\r\nab\r\nCall\r\n"},
  };
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  QPlainTextEdit* pane = window.statusPane();
  for (const Case& c : cases) {
    // Every case starts from the same single line, so a break typed in one cannot show up in the
    // next.
    pane->clear();
    window.AppendStatus("Modem Ready");
    pane->setFocus();
    pane->moveCursor(QTextCursor::End);
    QTest::keyClicks(pane, QStringLiteral("ab"));
    QTest::keyClick(pane, c.key, c.modifiers);
    // The append shows where the pane's text ended: after an ignored key it joins the typed text
    // as "abCall", after a real break it stands on a line of its own.
    window.AppendStatus("Call");
    EXPECT_EQ(window.StatusText(), c.text) << c.key << " " << c.modifiers.toInt();
  }
}

TEST_F(MainWindowTest, TheNewestLineIsScrolledIntoView) {
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  // Three hundred lines overflow the pane's height, and the 200 dots make each far wider than the
  // pane, so a view that followed a line's end sideways would be noticed.
  for (int i = 0; i < 300; ++i) window.AppendStatus("Call: " + std::to_string(i) + std::string(200, '.'));
  QPlainTextEdit* pane = window.statusPane();
  // Lets pending layout and scroll updates run before the scroll bars and the caret are read.
  QCoreApplication::processEvents();
  EXPECT_GT(pane->verticalScrollBar()->value(), 0);
  // cursorRect is in the viewport's coordinates, so it can be compared directly with the
  // viewport's own rectangle.
  const QRect caret = pane->cursorRect();
  EXPECT_TRUE(pane->viewport()->rect().contains(caret.center()));
  // The caret is at the start of the newest line, so the pane shows its start.
  EXPECT_EQ(pane->horizontalScrollBar()->value(), 0);
  EXPECT_EQ(pane->textCursor().block().text().left(9), QStringLiteral("Call: 299"));
  // 300 lines and the empty block after the last line break.
  EXPECT_EQ(pane->document()->blockCount(), 301);
}

TEST_F(MainWindowTest, StatusFontIsFixedPitchFromThePanesOwnFont) {
  QPlainTextEdit* pane = window.statusPane();
  const int points = pane->font().pointSize();
  EXPECT_FALSE(window.HasStatusFont());
  window.SetStatusFont();
  ASSERT_TRUE(window.HasStatusFont());
  const QFontMetrics fm(pane->font());
  // The narrowest and one of the widest letters advance equally only in a fixed-pitch font.
  EXPECT_EQ(fm.horizontalAdvance(QLatin1Char('i')), fm.horizontalAdvance(QLatin1Char('W')));
  EXPECT_EQ(pane->font().pointSize(), points);
  // "Courier New"; where it is missing its metric twin, then the system's monospace font.
  const QString expected = QFontDatabase::hasFamily(QStringLiteral("Courier New"))
                               ? QStringLiteral("Courier New")
                           : QFontDatabase::hasFamily(QStringLiteral("Liberation Mono"))
                               ? QStringLiteral("Liberation Mono")
                               : QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
  // family() gives the name that was asked for, not the face the system matched to it, so it can
  // be compared with the name chosen above.
  EXPECT_EQ(pane->font().family(), expected);
  // Made once: a second call does not make another.
  QFont other = pane->font();
  // A size that SetStatusFont would not choose serves as a marker: had the second call made a font
  // again, the size would be back at the pane's original one.
  other.setPointSize(points + 6);
  pane->setFont(other);
  window.SetStatusFont();
  EXPECT_EQ(pane->font().pointSize(), points + 6);
  window.ReleaseStatusFont();
  EXPECT_FALSE(window.HasStatusFont());
}

TEST_F(MainWindowTest, ColoursAreLightGreyExceptTheEditBoxes) {
  EXPECT_EQ(window.palette().color(QPalette::Window), QColor(Qt::lightGray));
  // With this set, Qt fills the widget with its Window colour before painting, so the grey in the
  // palette is what appears.
  EXPECT_TRUE(window.autoFillBackground());
  for (int id : {101, 100, 102})
    EXPECT_EQ(window.control(id)->palette().color(QPalette::Button), QColor(Qt::lightGray));
  // Base is the colour behind the text in an edit box. It must keep a colour of its own so that
  // the two boxes stand out from the grey.
  for (int id : {200, 201})
    EXPECT_NE(window.control(id)->palette().color(QPalette::Base), QColor(Qt::lightGray));
}

// A line longer than the pane is wide goes on in the next row: nothing of a
// report or of the first-start instruction is cut off at the pane's edge.
TEST_F(MainWindowTest, StatusPaneWrapsLongLines) {
  auto* pane = qobject_cast<QPlainTextEdit*>(window.control(kWindowIdStatusPane));
  ASSERT_NE(pane, nullptr);
  // Wrapping depends on the pane's real width, so the window is shown and its events are run
  // before rows are counted.
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  const std::string longLine = "No Caller ID port is open: press Setup... to pick the modem's port, " +
                               std::string("then Reset Modem to open it, and every call shows here.");
  window.AppendStatus(longLine);
  QCoreApplication::processEvents();
  EXPECT_EQ(pane->lineWrapMode(), QPlainTextEdit::WidgetWidth);
  const QTextBlock block = pane->document()->findBlockByNumber(0);
  ASSERT_TRUE(block.isValid());
  // A block is one paragraph of the document and its layout counts the rows on the screen. More
  // than one row with the text unchanged means the line was wrapped without breaks being put into
  // it.
  EXPECT_GT(block.layout()->lineCount(), 1);
  EXPECT_EQ(block.text().toStdString(), longLine);
  EXPECT_FALSE(pane->horizontalScrollBar()->isVisible());
}

TEST_F(MainWindowTest, SystemMenuOffersMinimizeCloseAndAbout) {
  QMenu* menu = window.systemMenu();
  std::vector<std::string> items;
  // Separators become "-" and captions keep their ampersands, so order, grouping and access keys
  // are compared in one go.
  for (QAction* a : menu->actions()) items.push_back(a->isSeparator() ? "-" : a->text().toStdString());
  EXPECT_EQ(items, (std::vector<std::string>{"Mi&nimize", "&Close", "-", "Notify on calls", "Sound on calls",
                                             "Hide when minimized", "Start at login", "-", "&About..."}));
  QAction* about = menu->actions().last();
  EXPECT_EQ(ModalOpenedBy([&] { about->trigger(); }), "About Tolvane");
}

TEST_F(MainWindowTest, SystemMenuOpensOnRightClickAndAltSpace) {
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  QApplication::setActiveWindow(&window);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  // Right-click on the window's background (left of "Status").
  const QPoint bg(2, 2);
  // The point must be bare window: over a child, a real right-click would go to that child first.
  ASSERT_EQ(window.childAt(bg), nullptr);
  QContextMenuEvent ev(QContextMenuEvent::Mouse, bg, window.mapToGlobal(bg));
  // sendEvent delivers at once and leaves ownership here, which an event on the stack needs. It
  // also has to return for the wait below to start, so the menu must open without a blocking loop.
  QApplication::sendEvent(&window, &ev);
  EXPECT_TRUE(SpinUntil([&] { return window.systemMenu()->isVisible(); }));
  // An open popup takes the keyboard, so the menu is closed and the window made active again
  // before the key is tried.
  window.systemMenu()->hide();
  ASSERT_TRUE(SpinUntil([&] { return !window.systemMenu()->isVisible(); }));
  QApplication::setActiveWindow(&window);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  window.control(kWindowIdSendBox)->setFocus();
  // The key goes to the send box, which has the focus, so the shortcut must work from inside a
  // child and not only on the window.
  QTest::keyClick(window.control(kWindowIdSendBox), Qt::Key_Space, Qt::AltModifier);
  EXPECT_TRUE(SpinUntil([&] { return window.systemMenu()->isVisible(); }));
  window.systemMenu()->hide();
}

TEST_F(MainWindowTest, MessageBoxAnswersAndKeepsTimersRunning) {
  int ticks = 0;
  // The program's loop inside Qt's, with the window timers over it, as the
  // window runs them.
  EpollLoop loop;
  LoopInQt inQt(loop);
  // Hides the fixture's idle timers: these really fire, here every 5 ms, and each firing counts in
  // ticks. The loop is declared before the objects built on it, so it outlives them.
  LoopTimers timers(loop, [&](TimerId) { ++ticks; });
  timers.SetTimer(TimerId::Poll, 5);
  struct Case {
    BoxButtons buttons;
    QMessageBox::StandardButton press;
    BoxAnswer expected;
  };
  const std::vector<Case> cases = {{BoxButtons::Ok, QMessageBox::Ok, BoxAnswer::Ok},
                                   {BoxButtons::YesNo, QMessageBox::Yes, BoxAnswer::Yes},
                                   {BoxButtons::YesNo, QMessageBox::No, BoxAnswer::No}};
  for (const Case& c : cases) {
    const int ticksBefore = ticks;
    QString caption;
    QString text;
    // A new timer for every case, gone at the end of it, so no earlier handler can press a button
    // in a later box.
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      // Press only after ticks came in while the box was open.
      if (!box || ticks < ticksBefore + 3) return;
      // Caption and text are copied while the box is open, because after the click it is on its
      // way out.
      caption = box->windowTitle();
      text = box->text();
      box->button(c.press)->click();
    });
    poll.start();
    const BoxAnswer r =
        window.MessageBox("Could not open CallerID port.", "Error!", c.buttons, BoxIcon::None);
    EXPECT_EQ(r, c.expected);
    EXPECT_EQ(caption, QStringLiteral("Error!"));
    EXPECT_EQ(text, QStringLiteral("Could not open CallerID port."));
    EXPECT_GE(ticks, ticksBefore + 3);
  }
}

// On an unattended machine the same failure comes once per call: while its
// box is open, a repeat adds one line to the status pane instead of opening
// a box over it. Another text still opens its own box, and once the box is
// answered the same text opens a box again.
TEST_F(MainWindowTest, ARepeatOfAnOpenBoxGoesToTheStatusPaneInstead) {
  const char* kText = "Error opening port (paging).\n\nCOM port is in use by another program.";
  // Starts as No, which the repeat must not give, so finding Ok later shows that the repeated call
  // really answered.
  BoxAnswer repeatAnswer = BoxAnswer::No;
  std::string nested;
  QTimer inside;
  inside.setSingleShot(true);
  // This runs inside the loop of the first box, opened further down, and does everything that has
  // to happen while that box is up: the repeat, the box with another text, and the answer.
  QObject::connect(&inside, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    // A box opened over it anyway is noted and closed, so the test ends.
    bool openedOver = false;
    QTimer guard;
    // Should the repeat open a box, its call would block, but this timer would still fire in that
    // box's loop and close it. The outer box is left alone.
    QObject::connect(&guard, &QTimer::timeout, [&] {
      QWidget* top = QApplication::activeModalWidget();
      if (top && top != box) {
        openedOver = true;
        top->close();
      }
    });
    guard.start(10);
    repeatAnswer = window.MessageBox(kText, "Error!", BoxButtons::Ok, BoxIcon::Stop);
    guard.stop();
    EXPECT_FALSE(openedOver);
    // A differing text is no repeat, so a second box does open over the first; its caption is kept
    // for the check after both are gone.
    nested = ModalOpenedBy([&] {
      window.MessageBox("Modem Port setup error (paging)", "Other", BoxButtons::Ok, BoxIcon::Stop);
    });
    box->button(QMessageBox::Ok)->click();
  });
  // Started before the call below, which blocks until the handler presses OK.
  inside.start(10);
  EXPECT_EQ(window.MessageBox(kText, "Error!", BoxButtons::Ok, BoxIcon::Stop), BoxAnswer::Ok);
  EXPECT_EQ(repeatAnswer, BoxAnswer::Ok);
  EXPECT_EQ(nested, "Other");
  const QString pane = qobject_cast<QPlainTextEdit*>(window.control(kWindowIdStatusPane))->toPlainText();
  // The box's two line breaks become one space, so the message takes a single line. The \n in the
  // searched text requires that line to end there, and a count of 1 shows that the first box added
  // no line of its own.
  EXPECT_EQ(
      pane.count(QStringLiteral("Error opening port (paging). COM port is in use by another program.\n")), 1)
      << pane.toStdString();
  // The same text opens a box again, so the open box's entry must be dropped once it is answered,
  // not kept for good.
  EXPECT_EQ(ModalOpenedBy([&] { window.MessageBox(kText, "Error!", BoxButtons::Ok, BoxIcon::Stop); }),
            "Error!");
}

}  // namespace
}  // namespace tolvane

namespace tolvane {
namespace {

// The centre of a radio button's mark, as the style draws it.
QRgb MarkCentre(QRadioButton* r, const QImage& shot, QWidget* window) {
  // Takes over the button's size, state and palette, from which the style works out where it draws
  // the mark.
  QStyleOptionButton opt;
  opt.initFrom(r);
  const QRect mark = r->style()->subElementRect(QStyle::SE_RadioButtonIndicator, &opt, r);
  // The mark's position is relative to the button, so it is first mapped to the window and then
  // scaled to the picture's device pixels: at a ratio of 2, point (10, 20) is pixel (20, 40). The
  // picture must be of the whole window.
  const QPoint centre = r->mapTo(window, mark.center()) * shot.devicePixelRatio();
  return shot.pixel(centre);
}

// The status marks read the same in a light and a dark desktop palette: the
// marked one has a dark dot, the others are light inside.
TEST(StatusMarksTest, ReadRightInLightAndDarkPalettes) {
  // The palette belongs to the whole application and would carry over into later tests, so it is
  // kept here and put back at the end.
  const QPalette original = QApplication::palette();
  QPalette dark;
  dark.setColor(QPalette::Window, QColor(0x30, 0x30, 0x30));
  dark.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
  dark.setColor(QPalette::Base, QColor(0x20, 0x20, 0x20));
  dark.setColor(QPalette::Text, QColor(0xf0, 0xf0, 0xf0));
  dark.setColor(QPalette::Button, QColor(0x40, 0x40, 0x40));
  dark.setColor(QPalette::ButtonText, QColor(0xee, 0xee, 0xee));
  for (const QPalette& palette : {original, dark}) {
    SCOPED_TRACE(palette.color(QPalette::Base).name().toStdString());
    // Set before the window is built, and the inner block destroys that window before the next
    // palette comes, so each window knows just one palette.
    QApplication::setPalette(palette);
    {
      MainWindow window;
      window.show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
      window.ShowState(Indicator::Ringing);
      const QImage shot = window.grab().toImage();
      for (int id : {kWindowIdSetupState, kWindowIdWaiting, kWindowIdRinging, kWindowIdPaging}) {
        auto* r = qobject_cast<QRadioButton*>(window.control(id));
        ASSERT_NE(r, nullptr);
        // qGray runs from 0 to 255. A mark that simply followed the dark palette would be caught:
        // its inside would be Base, 0x20 or 32, not above 160, and its dot Text, 0xf0 or 240, not
        // below 100.
        const int grey = qGray(MarkCentre(r, shot, &window));
        if (id == kWindowIdRinging) {
          EXPECT_LT(grey, 100) << id << ": the marked button's dot";
        } else {
          EXPECT_GT(grey, 160) << id << ": an unmarked button is light inside";
        }
      }
    }
  }
  QApplication::setPalette(original);
}

// Under a dark desktop theme no part of a window stays on the old light
// grey: the window, its buttons and its boxes all take the theme's colours.
TEST(DarkThemeTest, EveryWindowFollowsTheDesktopsPalette) {
  const QPalette original = QApplication::palette();
  // Window, Base and Button get three different greys, so a widget that takes its colour from the
  // wrong role fails the comparisons below.
  QPalette dark;
  dark.setColor(QPalette::Window, QColor(0x30, 0x30, 0x30));
  dark.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
  dark.setColor(QPalette::Base, QColor(0x20, 0x20, 0x20));
  dark.setColor(QPalette::Text, QColor(0xf0, 0xf0, 0xf0));
  dark.setColor(QPalette::Button, QColor(0x40, 0x40, 0x40));
  dark.setColor(QPalette::ButtonText, QColor(0xee, 0xee, 0xee));
  QApplication::setPalette(dark);
  // The answer must follow the palette set a moment ago, and turn back at the end once the
  // original is restored.
  EXPECT_TRUE(DesktopIsDark());
  {
    MainWindow window;
    EXPECT_EQ(window.palette().color(QPalette::Window), dark.color(QPalette::Window));
    EXPECT_EQ(window.control(kWindowIdSetup)->palette().color(QPalette::Button),
              dark.color(QPalette::Button));
    EXPECT_EQ(window.control(kWindowIdStatusPane)->palette().color(QPalette::Base),
              dark.color(QPalette::Base));
    // The marks' captions read on the dark window.
    EXPECT_EQ(window.control(kWindowIdRinging)->palette().color(QPalette::WindowText),
              dark.color(QPalette::WindowText));
    // A bare widget shows what ApplyGreyPalette does by itself. Even with kEverything, which
    // includes the edit boxes' Base, the theme's colours win while the desktop is dark.
    QWidget grey;
    ApplyGreyPalette(&grey, Grey::kEverything);
    EXPECT_EQ(grey.palette().color(QPalette::Base), dark.color(QPalette::Base));
    EXPECT_EQ(grey.palette().color(QPalette::Window), dark.color(QPalette::Window));
  }
  QApplication::setPalette(original);
  EXPECT_FALSE(DesktopIsDark());
}

}  // namespace
}  // namespace tolvane
