// The call cycle on a virtual clock: start-up, the poll's order, the page
// delay, the dial pacing and shutdown.
#include "cycle/call_cycle.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/poll_sleep.h"
#include "calllog/call_log.h"
#include "modem/modem_control.h"
#include "support/fakes.h"
#include "support/files.h"

namespace tolvane {
namespace {

using test::FakeComm;
using test::FakeRig;

using test::ReadFileOrEmpty;

// A rig with its profile in a fresh directory, the Poll timer running and the Caller
// ID port open and listening (the set-up has run), at t = 5000.
class CallCycleTest : public ::testing::Test {
 protected:
  // The set-up is run to its end on the virtual clock before the Poll timer starts. Poll ticks
  // therefore fall at 5500, 6000 and so on, and a test's Advance(500) reaches exactly one of them.
  // A failed ASSERT here makes gtest skip the test body, so no test runs on a half-opened port.
  void SetUp() override {
    ASSERT_FALSE(dir.path().empty());
    rig.app.profileDir = dir.path();
    rig.app.stateDir = rig.app.profileDir + "/state";
    rig.app.settings.CallerIDPort = 2;
    rig.app.settings.PagePort = 3;
    rig.app.modem.callerIdPort = OpenCallerIdPort(rig.app);
    ASSERT_GE(rig.app.modem.callerIdPort, 0);
    rig.timers.Advance(5000);
    ASSERT_EQ(rig.screen.CountLines("Modem Ready"), 1);
    rig.timers.SetTimer(TimerId::Poll, kPollPeriodMs);
    start = rig.timers.Now();
    // The set-up leaves its own journal entries. Tests that check an order start reading at this
    // index, so those entries don't count.
    from = rig.journal.entries.size();
  }

  // A complete call, as the parser leaves it.
  void ReadyCall(const std::string& number = "1234567890", const std::string& time = "1405") {
    // The fields keep the CR LF of the modem's lines, because the poll works on them in that form.
    // Callers pass the bare digits only, such as "1405" for 2:05 pm.
    rig.app.call.date = "0321\r\n";
    rig.app.call.time = time + "\r\n";
    rig.app.call.number = number + "\r\n";
    rig.app.call.name = "JOHN DOE\r\n";
    rig.app.call.callReady = 1;
    StirPoll(rig.app);  // as the notification that brought it does
  }
  // Lines of the Caller ID modem, one notification each.
  void ModemLines(std::initializer_list<const char*> lines) {
    for (const char* line : lines) {
      // CR LF is added to every line here, so an argument that already ends in CR LF is followed
      // by an empty line on the wire. Delivering inside the loop makes the parser see one line per
      // notification instead of a single block.
      rig.comm.Receive(rig.app.modem.callerIdPort, std::string(line) + "\r\n");
      rig.comm.DeliverNotifications(rig.app);
    }
  }
  // Reads the handle at the time of the call, so a test that closes the port copies the value
  // first.
  int CidPort() const { return rig.app.modem.callerIdPort; }
  // Handles opened for COM<n> after set-up.
  std::vector<int> OpensOf(const std::string& name) const {
    // The scan covers all the opens that the fake lists, with no cut at the set-up. Asking for
    // "COM3" is meaningful after set-up because the set-up opens COM2.
    std::vector<int> out;
    for (const auto& [id, n] : rig.comm.Opens()) {
      if (n == name) out.push_back(id);
    }
    return out;
  }
  // Times of writes starting with prefix on handle id.
  std::vector<uint64_t> WriteTimes(int id, const std::string& prefix) {
    std::vector<uint64_t> out;
    for (const auto& w : rig.comm.WritesSince(id, 0)) {
      if (w.data.rfind(prefix, 0) == 0) out.push_back(w.time);
    }
    return out;
  }
  // rfind with position 0 can match only at the start, so it serves as a starts-with test. "Modem
  // Ready" and "Page: " lines are not counted.
  int CallLines() const {
    int n = 0;
    for (const auto& l : rig.screen.lines) n += l.rfind("Call: ", 0) == 0 ? 1 : 0;
    return n;
  }

  FakeRig rig;
  // Virtual time at which the test's own steps begin. Passed to WritesSince, it leaves out what
  // the modem set-up wrote.
  uint64_t start = 0;
  size_t from = 0;  // journal entries before the test's own steps
  test::TempDir dir;
};

TEST(StartUpTest, WithoutProfileFilePostsSetupAndOpensNoPort) {
  FakeRig rig;
  test::TempDir dir;
  rig.app.profileDir = dir.path();
  rig.app.stateDir = rig.app.profileDir + "/state";
  // A ready call and a page number are planted so that the checks below prove StartUp clears both,
  // even on the path that returns false.
  rig.app.call.callReady = 1;
  rig.app.page.pageNumber = "left over";
  EXPECT_FALSE(StartUp(rig.app));
  EXPECT_EQ(rig.screen.commands, std::vector<Command>{Command::Setup});
  EXPECT_EQ(rig.comm.Opens().size(), 0u);
  EXPECT_EQ(rig.app.modem.callerIdPort, kNoPort);
  EXPECT_EQ(rig.app.call.callReady, 0);
  EXPECT_TRUE(rig.app.page.pageNumber.empty());
  // The poll is started although no port is open, since it is also what keeps the indicator up to
  // date. ModemReset stays off because there is no modem to set up.
  EXPECT_EQ(rig.timers.Period(TimerId::Poll), 500u);
  EXPECT_FALSE(rig.timers.Running(TimerId::ModemReset));
  MarkSetupIndicator(rig.app);
  EXPECT_EQ(rig.screen.State(), Indicator::Setup);
  std::filesystem::remove_all(rig.app.profileDir);
}

// With no Caller ID port open nothing is being waited for: the poll keeps
// Setup marked, on first start before Setup's OK and after a failed open.
TEST(StartUpTest, WithoutAnOpenCallerIdPortThePollMarksSetup) {
  // The result is queued for the next open of COM2: IE_DEFAULT makes that open fail and 0 lets it
  // succeed. In the first-start case no profile names a port, so COM2 is not opened and the queued
  // 0 plays no part.
  struct Case {
    const char* what;
    bool profile;
    int openResult;
    Indicator expected;
  };
  for (const Case& c : {Case{"first start", false, 0, Indicator::Setup},
                        Case{"failed open", true, IE_DEFAULT, Indicator::Setup},
                        Case{"port open", true, 0, Indicator::Waiting}}) {
    FakeRig rig;
    test::TempDir dir;
    rig.app.profileDir = dir.path();
    rig.app.stateDir = rig.app.profileDir + "/state";
    if (c.profile) {
      std::ofstream ini(rig.app.profileDir + "/TOLVANE.INI", std::ios::binary);
      ini << "[Tolvane]\r\nCallerIDPort=2\r\n";
    }
    rig.comm.DeviceNamed("COM2").openResults.push_back(c.openResult);
    StartUp(rig.app);
    MarkSetupIndicator(rig.app);
    rig.timers.Advance(10000);  // the set-up is over and the poll has ticked
    EXPECT_EQ(rig.screen.State(), c.expected) << c.what;
    std::filesystem::remove_all(rig.app.profileDir);
  }
}

// Client mode: the calls come from NCID servers; no Caller ID port is
// opened, neither at start nor by Reset Modem, and the poll marks Waiting
// while a server is connected.
TEST(StartUpTest, InClientModeNoCallerIdPortIsOpened) {
  FakeRig rig;
  test::TempDir dir;
  rig.app.profileDir = dir.path();
  rig.app.stateDir = rig.app.profileDir + "/state";
  {
    std::ofstream ini(rig.app.profileDir + "/TOLVANE.INI", std::ios::binary);
    ini << "[Tolvane]\r\nCallerIDPort=2\r\n";
  }
  rig.app.servers.on = true;
  EXPECT_TRUE(StartUp(rig.app));
  EXPECT_EQ(rig.screen.commands.size(), 0u);
  MarkSetupIndicator(rig.app);
  rig.timers.Advance(1000);
  EXPECT_EQ(rig.screen.State(), Indicator::Setup) << "no server connected yet";
  rig.app.servers.connected = 1;
  StirPoll(rig.app);  // as a connection's start does
  rig.timers.Advance(1000);
  EXPECT_EQ(rig.screen.State(), Indicator::Waiting);
  ResetModem(rig.app);
  EXPECT_EQ(rig.comm.Opens().size(), 0u);
  EXPECT_EQ(rig.app.modem.callerIdPort, kNoPort);
  EXPECT_TRUE(rig.screen.boxes.empty());
  std::filesystem::remove_all(rig.app.profileDir);
}

TEST(StartUpTest, WithProfileFileOpensTheCallerIdPortAndFoldsPagePort) {
  FakeRig rig;
  test::TempDir dir;
  rig.app.profileDir = dir.path();
  rig.app.stateDir = rig.app.profileDir + "/state";
  {
    // The inner scope closes the stream, which flushes the file to disk before StartUp reads it.
    std::ofstream ini(rig.app.profileDir + "/TOLVANE.INI", std::ios::binary);
    ini << "[Tolvane]\r\nCallerIDPort=4\r\nPagePort=4\r\n";
  }
  EXPECT_TRUE(StartUp(rig.app));
  EXPECT_EQ(rig.screen.commands.size(), 0u);
  ASSERT_EQ(rig.comm.Opens().size(), 1u);
  EXPECT_EQ(rig.comm.Opens()[0].second, "COM4");
  EXPECT_EQ(rig.app.modem.callerIdPort, rig.comm.Opens()[0].first);
  // Both settings name port 4, and a device can be opened just once. PagePort is folded to 0, the
  // value with which a page is dialled over the Caller ID port, so a single COM4 open serves both.
  EXPECT_EQ(rig.app.settings.PagePort, 0);
  EXPECT_TRUE(rig.timers.Running(TimerId::Poll));
  EXPECT_TRUE(rig.timers.Running(TimerId::ModemReset));
  std::filesystem::remove_all(rig.app.profileDir);
}

// The journal is shared by the fake port, programs, timers and screen, so comparing it as a whole
// checks the order across them. Sharing is switched on with a matching process, 4242, to bring the
// enumeration and the close request into the sequence.
TEST_F(CallCycleTest, PollTakesTheCallInItsOrder) {
  rig.app.settings.SharePageModem = true;
  rig.app.settings.SharedEXEFileName = "/opt/term/term.exe";
  rig.programs.processes = {{4242, "/opt/term/term.exe", false}};
  ReadyCall();
  rig.timers.Advance(500);
  std::vector<std::string> seen;
  for (size_t i = from; i < rig.journal.entries.size(); ++i) seen.push_back(rig.journal.entries[i].what);
  std::string cid = std::to_string(CidPort());
  ASSERT_FALSE(rig.screen.lines.empty());
  // The report is the last thing the poll does in this tick, so the newest screen line is the call
  // line. The ASSERT above keeps back() from being called on an empty list.
  std::string callLine = rig.screen.lines.back();
  EXPECT_EQ(callLine.rfind("Call: 03/21", 0), 0u) << callLine;
  // The receive queue is read, never emptied: what the modem sent after the
  // call may be the rest of it, or the next call.
  std::vector<std::string> expected = {"state waiting",      "read " + cid + " 0",  "enum",
                                       "close-request 4242", "flush " + cid + " 0", "settimer PageDelay 1000",
                                       "state paging",       "status " + callLine};
  // The PageDelay period is 1000 although the default wait is five seconds, so the wait is made up
  // of one-second ticks. A changed order fails here even if every step still happens.
  EXPECT_EQ(seen, expected);
  // The ready flag is cleared in the same tick, so the next tick finds no call. The log gets the
  // very line the pane shows, plus CR LF.
  EXPECT_EQ(rig.app.call.callReady, 0);
  EXPECT_EQ(ReadFileOrEmpty(CallLogPath(rig.app.stateDir)), callLine + "\r\n");
}

// Listeners hear of each taken call once, as a record that holds what the
// modem sent beside what the report shows, and of each ring.
TEST_F(CallCycleTest, ListenersGetOneRecordPerCallAndPerRing) {
  std::vector<CallRecord> calls;
  std::vector<RingRecord> rings;
  rig.app.events.onCall.push_back([&](const CallRecord& r) { calls.push_back(r); });
  rig.app.events.onRing.push_back([&](const RingRecord& r) { rings.push_back(r); });
  rig.app.wallClock = [] { return std::time_t{1700000000}; };
  rig.app.localClock = [] { return std::string("03211405"); };
  rig.app.settings.Paging = 0;
  rig.app.settings.DeluxeCallerID = 0;
  ModemLines({"RING\r\n", "RING\r\n", "TIME = 0915\r\n", "NMBR = P\r\n"});
  rig.timers.Advance(1000);
  ASSERT_EQ(rings.size(), 2u);
  EXPECT_EQ(rings[0].count, 1u);
  EXPECT_EQ(rings[1].count, 2u);
  EXPECT_EQ(rings[1].port, 2);
  ASSERT_EQ(calls.size(), 1u);
  const CallRecord& c = calls[0];
  EXPECT_EQ(c.reportLine, rig.screen.lines.back());
  EXPECT_EQ(c.date, "");  // the modem sent none; the report took the clock's
  EXPECT_EQ(c.shownDate, "0321");
  EXPECT_EQ(c.time, "0915");
  EXPECT_EQ(c.number, "P");
  EXPECT_EQ(c.shownNumber, "9999999999");
  EXPECT_EQ(c.shownName, "<Private Call>");
  EXPECT_EQ(c.numberMark, CallMark::Private);
  EXPECT_EQ(c.takenAt, std::time_t{1700000000});
  EXPECT_EQ(c.action, CallAction::Shown);
  rig.timers.Advance(2000);
  EXPECT_EQ(calls.size(), 1u);
  // The next call's rings count from one again, once the ringing has ended.
  rig.timers.Advance(kRingStopMs);
  ModemLines({"RING\r\n"});
  EXPECT_EQ(rings.back().count, 1u);
}

// The marks of a call are decided once, in its record, and blocking, the
// record's marks and its shown name all follow the one decision.
TEST(CallRecordTest, TheMarksOfACallAreDecidedOnceInItsRecord) {
  struct Case {
    const char* number;
    const char* name;
    CallMark numberMark, nameMark, callMark;
    const char* shownNumber;
    const char* shownName;
    bool blockedWithPrivateOn;
  };
  const Case cases[] = {
      {"P\r\n", "", CallMark::Private, CallMark::None, CallMark::Private, "9999999999", "<Private Call>",
       true},
      {"PRIVATE\r\n", "JOHN\r\n", CallMark::Private, CallMark::None, CallMark::Private, "9999999999",
       "<Private Call>", true},
      {"O\r\n", "P\r\n", CallMark::OutOfArea, CallMark::Private, CallMark::OutOfArea, "0000000000",
       "<Unavailable>", false},
      {"", "P\r\n", CallMark::None, CallMark::Private, CallMark::Private, "", "<Private Call>", true},
      // A name withheld beside a real number: the call is the number's.
      {"5551234567\r\n", "P\r\n", CallMark::None, CallMark::Private, CallMark::None, "5551234567",
       "<Private Call>", false},
      {"5551234567\r\n", "JOHN DOE\r\n", CallMark::None, CallMark::None, CallMark::None, "5551234567",
       "JOHN DOE", false},
  };
  Settings settings;
  settings.DeluxeCallerID = 1;
  Callers callers;
  callers.blockPrivate = true;
  for (const Case& c : cases) {
    CallFields f;
    f.date = "0321\r\n";
    f.time = "1405\r\n";
    f.number = c.number;
    f.name = c.name;
    const MadeCall made = MakeCallRecord(f, settings, callers, "03211405");
    const CallRecord& r = made.record;
    EXPECT_EQ(r.numberMark, c.numberMark) << c.number << "/" << c.name;
    EXPECT_EQ(r.nameMark, c.nameMark) << c.number << "/" << c.name;
    EXPECT_EQ(r.callMark, c.callMark) << c.number << "/" << c.name;
    EXPECT_EQ(r.shownNumber, c.shownNumber) << c.number << "/" << c.name;
    EXPECT_EQ(r.shownName, c.shownName) << c.number << "/" << c.name;
    EXPECT_EQ(r.action == CallAction::Blocked, c.blockedWithPrivateOn) << c.number << "/" << c.name;
    EXPECT_TRUE(r.reportLine.ends_with(c.shownName)) << r.reportLine;
    EXPECT_EQ(NumberOfCall(r).privateCall, c.callMark == CallMark::Private);
  }
}

TEST(CallRecordTest, IsoLocalTimeCarriesTheOffset) {
  // POSIX reverses the sign in TZ: "UTC-1" is a zone one hour east of Greenwich, hence +01:00 and
  // 01:00 for time zero. tzset makes the C library take up the new value.
  setenv("TZ", "UTC-1", 1);
  tzset();
  EXPECT_EQ(IsoLocalTime(0), "1970-01-01T01:00:00+01:00");
  // TZ belongs to the whole process, so it is removed again to keep this offset out of the tests
  // that run later.
  unsetenv("TZ");
  tzset();
}

TEST_F(CallCycleTest, ABoxOpenedByThePollDoesNotLetTheNextTickTakeTheCallAgain) {
  rig.app.settings.SharePageModem = true;
  rig.app.settings.SharedEXEFileName = "TERM.EXE";
  rig.programs.enumFails = true;
  // The clock moves 1500 ms while the box is open, so three poll ticks fall due inside the tick
  // that opened it. One call line in the end means the call was marked as taken before the box
  // came up.
  rig.screen.whileBoxOpen = [this](const test::FakeScreen::Box&) { rig.timers.Advance(1500); };
  ReadyCall();
  rig.timers.Advance(500);
  ASSERT_EQ(rig.screen.boxes.size(), 1u);
  EXPECT_EQ(rig.screen.boxes[0].text, "Enumeration Error!");
  EXPECT_EQ(CallLines(), 1);
}

// The sharing close's error box keeps the loop running: a call parsed behind
// it must not replace the call being taken, nor be lost itself.
TEST_F(CallCycleTest, ACallArrivingBehindThePollsBoxIsTakenAfterTheOneBeingReported) {
  rig.app.settings.SharePageModem = true;
  rig.app.settings.SharedEXEFileName = "TERM.EXE";
  rig.programs.enumFails = true;
  bool once = true;
  rig.screen.whileBoxOpen = [&](const test::FakeScreen::Box&) {
    // The enumeration still fails when the second call is taken, so its box runs this callback
    // too. Without the flag BOB would be planted again at each box.
    if (!once) return;
    once = false;
    // This overwrites the shared call while ALICE's is still being handled. Her line comes out
    // right only if the poll works on its own copy, and BOB's only if the ready flag is not
    // cleared after the box closes.
    rig.app.call = {"0321\r\n", "1410\r\n", "5550001111\r\n", "BOB\r\n", 1};
  };
  rig.app.call = {"0321\r\n", "1405\r\n", "1234567890\r\n", "ALICE\r\n", 1};
  // Two poll periods, one for each call. The log must show them in the order of arrival.
  rig.timers.Advance(1000);
  EXPECT_EQ(ReadFileOrEmpty(CallLogPath(rig.app.stateDir)),
            "Call: 03/21  02:05 pm  (123) 456-7890  ALICE\r\n"
            "Call: 03/21  02:10 pm  (555) 000-1111  BOB\r\n");
}

TEST_F(CallCycleTest, PagingOffReportsAndLogsWithoutAPageDelay) {
  rig.app.settings.Paging = false;
  ReadyCall();
  // Twenty seconds is well past the default five-second page wait, so a page that was wrongly
  // scheduled would have gone out by now.
  rig.timers.Advance(20000);
  EXPECT_EQ(CallLines(), 1);
  EXPECT_EQ(ReadFileOrEmpty(CallLogPath(rig.app.stateDir)), rig.screen.lines.back() + "\r\n");
  for (const auto& call : rig.timers.SetCalls()) EXPECT_NE(call.id, TimerId::PageDelay);
  for (size_t i = from; i < rig.journal.entries.size(); ++i) {
    // Other journal entries are allowed. Only the indicator is checked: it must not leave waiting,
    // since paging is shown just when a page is due.
    const std::string& what = rig.journal.entries[i].what;
    if (what.rfind("state ", 0) == 0) {
      EXPECT_EQ(what, "state waiting");
    }
  }
  EXPECT_TRUE(OpensOf("COM3").empty());
}

// The longest line there is, a 49-digit number and a 49-character name, is
// cut once: the status pane shows exactly the line the log keeps.
TEST_F(CallCycleTest, TheLongestCallLineIsTheSameInThePaneAndTheLog) {
  rig.app.settings.Paging = false;
  // The call is set directly to reach the longest number and name. A 49-digit number gets no
  // brackets or dash and is printed as it is.
  rig.app.call = {"0321\r\n", "1405\r\n", std::string(49, '7') + "\r\n", std::string(49, 'N') + "\r\n", 1};
  rig.timers.Advance(500);
  ASSERT_EQ(CallLines(), 1);
  const std::string shown = rig.screen.lines.back();
  // Date, time and spacing take 23 characters, the number 49 and the gap 2, which makes 74. The
  // limit of 97 leaves 23 of the 49 N's, so the cut falls in the name.
  EXPECT_EQ(shown.size(), 97u);
  EXPECT_EQ(shown.rfind("Call: 03/21  02:05 pm  " + std::string(49, '7') + "  NNN", 0), 0u) << shown;
  EXPECT_EQ(ReadFileOrEmpty(CallLogPath(rig.app.stateDir)), shown + "\r\n");
}

TEST_F(CallCycleTest, AFailedLogWriteIsSaidInTheStatusPaneAfterTheCallLine) {
  // A regular file where the state directory should be: nothing can be created in it.
  std::string blocker = rig.app.profileDir + "/blocker";
  { std::ofstream(blocker) << "x"; }
  std::string keep = rig.app.stateDir;
  rig.app.stateDir = blocker + "/state";
  rig.app.settings.Paging = false;
  ReadyCall();
  rig.timers.Advance(500);
  // Two lines are needed before the index size() - 2 below is valid: the call line, then the
  // failure. The call is shown even though it could not be logged.
  ASSERT_GE(rig.screen.lines.size(), 2u);
  const std::string& callLine = rig.screen.lines[rig.screen.lines.size() - 2];
  const std::string& failure = rig.screen.lines.back();
  EXPECT_EQ(callLine.rfind("Call: ", 0), 0u) << callLine;
  const std::string prefix = "Could not write the call log VARAZOD.TXT: ";
  EXPECT_EQ(failure.rfind(prefix, 0), 0u) << failure;
  // Something must follow the prefix, namely the reason for the failure. Its wording is left open
  // because it comes from the system.
  EXPECT_GT(failure.size(), prefix.size());
  rig.app.stateDir = keep;
}

TEST_F(CallCycleTest, PageGoesOutPageWaitSecondsAfterTheReport) {
  struct Case {
    int16_t pageWait;
    uint64_t afterReportMs;
  };
  // Waits of 0 and -2 are raised to one second, and 1 and 5 are used as given. For 5, the report
  // comes at 500 and the dial at 5500.
  for (Case c : {Case{0, 1000}, Case{1, 1000}, Case{5, 5000}, Case{-2, 1000}}) {
    SCOPED_TRACE(c.pageWait);
    // A new rig per case starts its clock at 0 and has no earlier writes. The fixture's rig lends
    // only its directory.
    FakeRig r;
    r.app.profileDir = rig.app.profileDir;
    r.app.stateDir = r.app.profileDir + "/state";
    r.app.settings.CallerIDPort = 2;
    r.app.settings.PagePort = 0;
    r.app.settings.PageWait = c.pageWait;
    // The port is opened straight on the fake, without the modem set-up, so the poll can start at
    // once and its first tick at 500 is the report.
    r.app.modem.callerIdPort = r.comm.OpenComm(2, 1024, 256);
    r.timers.SetTimer(TimerId::Poll, kPollPeriodMs);
    r.app.call = {"0321\r\n", "1405\r\n", "1234567890\r\n", "JOHN DOE\r\n", 1};
    r.timers.Advance(500);  // the report
    r.timers.Advance(20000);
    std::vector<uint64_t> dials;
    for (const auto& w : r.comm.WritesSince(r.app.modem.callerIdPort, 0)) {
      if (w.data.rfind("ATDT ", 0) == 0) dials.push_back(w.time);
    }
    EXPECT_EQ(dials, std::vector<uint64_t>{500 + c.afterReportMs});
    // The page text is the number followed by the time, 1234567890 and 1405, sent to the default
    // pager number.
    EXPECT_EQ(r.screen.CountLines("Page: \"12345678901405\" -> 000-0000"), 1);
  }
}

// The second call replaces the pending page and starts the wait afresh. The reports come at 5500
// and 8500, and the one dial at 13500; nothing goes out at 10500, when the first page was due.
TEST_F(CallCycleTest, TwoCallsThreeSecondsApartGiveOnePageForTheSecond) {
  rig.app.settings.PagePort = 0;
  ReadyCall("1111111111");
  rig.timers.Advance(500);
  uint64_t firstReport = rig.timers.Now();
  rig.timers.Advance(2500);
  ReadyCall("2222222222");
  rig.timers.Advance(500);
  uint64_t secondReport = rig.timers.Now();
  ASSERT_EQ(secondReport - firstReport, 3000u);
  rig.timers.Advance(30000);
  std::vector<std::string> dials;
  std::vector<uint64_t> times;
  for (const auto& w : rig.comm.WritesSince(CidPort(), start)) {
    if (w.data.rfind("ATDT ", 0) == 0) {
      dials.push_back(w.data);
      times.push_back(w.time);
    }
  }
  // The commas are pauses that give the pager service time to answer. The closing semicolon
  // returns the modem to command mode after dialling, so it can still accept the hang-up command.
  EXPECT_EQ(dials, std::vector<std::string>{"ATDT 000-0000,,,,22222222221405#;\r\n"});
  EXPECT_EQ(times, std::vector<uint64_t>{secondReport + 5000});
  EXPECT_EQ(CallLines(), 2);
}

// Shows which settings are read when. Whether to page at all is settled when the call is reported,
// so switching paging off later does not stop it, while the ignore list and the pager number are
// read as the wait ends.
TEST_F(CallCycleTest, SettingsEditedDuringTheDelayApplyWhenItEnds) {
  struct Case {
    const char* what;
    void (*edit)(Settings&);
    bool dialed;
    const char* report;
  };
  const Case cases[] = {
      {"paging off", [](Settings& s) { s.Paging = false; }, true, "Page: \"12345678901405\" -> 000-0000"},
      {"ignore number", [](Settings& s) { s.IgnoreNumber3 = "1234567890"; }, false,
       "Ignored call (no page sent)"},
      {"pager number", [](Settings& s) { s.PagerNumber = "555-1212"; }, true,
       "Page: \"12345678901405\" -> 555-1212"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeRig r;
    r.app.profileDir = rig.app.profileDir;
    r.app.stateDir = r.app.profileDir + "/state";
    r.app.settings.PagePort = 0;
    r.app.modem.callerIdPort = r.comm.OpenComm(2, 1024, 256);
    r.timers.SetTimer(TimerId::Poll, kPollPeriodMs);
    r.app.call = {"0321\r\n", "1405\r\n", "1234567890\r\n", "JOHN DOE\r\n", 1};
    // The report comes at 500 and the page is due at 5500, so the edit at 2500 falls inside the
    // wait.
    r.timers.Advance(2500);
    c.edit(r.app.settings);
    r.timers.Advance(10000);
    std::string written = r.comm.Written(r.app.modem.callerIdPort);
    EXPECT_EQ(written.find("ATDT ") != std::string::npos, c.dialed) << written;
    EXPECT_EQ(r.screen.CountLines(c.report), 1);
  }
}

// One call is one report: a name behind the number that completed the call
// (or behind a number marked "O" or "P") is the rest of the same call.
TEST_F(CallCycleTest, ACallCompleteAgainWithoutARingIsReportedOnce) {
  struct Case {
    bool deluxe;
    const char* number;
  };
  // These are the ways a call is complete before any name has come: names not expected, or a
  // number marked "O" or "P" while names are expected.
  for (Case c : {Case{false, "NMBR = 1234567890"}, Case{true, "NMBR = O"}, Case{true, "NMBR = P"}}) {
    SCOPED_TRACE(c.number);
    FakeRig r;
    r.app.profileDir = rig.app.profileDir;
    r.app.stateDir = r.app.profileDir + "/state";
    r.app.settings.DeluxeCallerID = c.deluxe;
    r.app.settings.Paging = false;
    r.app.modem.callerIdPort = OpenCallerIdPort(r.app);
    // Lets the modem set-up finish before the poll starts, as in the fixture.
    r.timers.Advance(5000);
    r.timers.SetTimer(TimerId::Poll, kPollPeriodMs);
    auto line = [&r](std::string text) {
      r.comm.Receive(r.app.modem.callerIdPort, text + "\r\n");
      r.comm.DeliverNotifications(r.app);
    };
    line("RING");
    EXPECT_EQ(r.screen.State(), Indicator::Ringing);
    line("DATE = 0321");
    line("TIME = 1405");
    line(c.number);
    r.timers.Advance(500);  // the poll takes the call
    // The name arrives after the call was taken, with no RING before it. It makes the call
    // complete once more, and the missing RING is what tells it from a new call.
    line("NAME = JOHN DOE");
    r.timers.Advance(500);
    int calls = 0;
    for (const auto& l : r.screen.lines) calls += l.rfind("Call: ", 0) == 0 ? 1 : 0;
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(r.app.callsTaken, 1u);
  }
}

// The length is 8 for the pager number, 4 commas, 10 digits, 4 for the time and 1 for "#", 27 in
// all. At 750 ms a tick the hang-up 21000 ms later is the 28th tick, one more than there are
// characters.
TEST_F(CallCycleTest, DefaultPageDialsTwentySevenCharactersAndHangsUpTwentyOneSecondsLater) {
  ReadyCall();
  // Stops exactly at the dial: 500 to the poll tick and 5000 of waiting. The port is still open,
  // so its settings and the pacing timer can be looked at.
  rig.timers.Advance(500 + 5000);
  std::vector<int> paging = OpensOf("COM3");
  ASSERT_EQ(paging.size(), 1u);
  int port = paging[0];
  EXPECT_EQ(rig.comm.PortOf(port).inQueue, 150);
  EXPECT_EQ(rig.comm.PortOf(port).outQueue, 150);
  const Dcb& dcb = rig.comm.PortOf(port).dcb;
  EXPECT_EQ(dcb.baudRate, 1200u);
  EXPECT_EQ(dcb.parity, Parity::None);
  EXPECT_EQ(dcb.byteSize, 8);
  EXPECT_EQ(dcb.stopBits, 1);
  EXPECT_FALSE(dcb.fChEvt);  // used as built
  EXPECT_EQ(rig.app.page.dialText, "000-0000,,,,12345678901405#");
  EXPECT_EQ(rig.app.page.dialLength, 27);
  EXPECT_EQ(rig.timers.Period(TimerId::DialPacing), 750u);

  rig.timers.Advance(30000);
  auto writes = rig.comm.WritesSince(port, 0);
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].data, "ATDT 000-0000,,,,12345678901405#;\r\n");
  EXPECT_EQ(writes[1].data, "ATH0\r\n");
  EXPECT_EQ(writes[1].time - writes[0].time, 21000u);
  // No reset, flush, DTR or notification on the paging port before the dial.
  EXPECT_EQ(rig.comm.PortOf(port).flushTransmit + rig.comm.PortOf(port).flushReceive, 0);
  EXPECT_EQ(rig.comm.PortOf(port).dtrRaised, 0);
  // The page closes the port it opened itself, and once. The Caller ID port was open before the
  // page and must stay open to hear the next call.
  EXPECT_FALSE(rig.comm.IsOpen(port));
  EXPECT_EQ(rig.comm.PortOf(port).closes, 1);
  EXPECT_TRUE(rig.comm.IsOpen(CidPort()));
  EXPECT_FALSE(rig.app.page.pageOpenedPort);
  EXPECT_FALSE(rig.timers.Running(TimerId::DialPacing));
  // Page reports go to the pane, never to the log.
  EXPECT_EQ(rig.screen.CountLines("Page: \"12345678901405\" -> 000-0000"), 1);
  EXPECT_EQ(ReadFileOrEmpty(CallLogPath(rig.app.stateDir)).find("Page:"), std::string::npos);
}

TEST_F(CallCycleTest, DialPacingPeriodIsPageCharWaitAsUnsigned) {
  struct Case {
    int16_t charWait;
    uint32_t period;
  };
  // The setting is a signed 16-bit number read as unsigned, so -1 becomes 65535 and -32768 becomes
  // 32768. A negative value gives a long period, not zero or an error.
  for (Case c : {Case{750, 750}, Case{-1, 65535}, Case{-32768, 32768}}) {
    SCOPED_TRACE(c.charWait);
    rig.app.settings.PageCharWait = c.charWait;
    rig.app.settings.PagePort = 0;
    rig.app.settings.PageWait = 1;
    ReadyCall();
    rig.timers.Advance(1500);
    EXPECT_EQ(rig.timers.Period(TimerId::DialPacing), c.period);
    // All cases share the fixture's rig. Stopping the timer ends this dial's pacing, so the period
    // read in the next case is the one its own dial sets.
    rig.timers.KillTimer(TimerId::DialPacing);
  }
}

// Closing during a page hangs its modem up: on a separate paging port (whose
// close drops DTR) and on the Caller ID port before that closes. A sharing
// program closed for the page is not started again.
TEST_F(CallCycleTest, ShutDownStopsThePollAndHangsUpAPageBeingDialed) {
  for (int pagePort : {3, 0}) {
    SCOPED_TRACE(pagePort);
    rig.app.settings.SharePageModem = true;
    rig.app.settings.SharedEXEFileName = "term";
    rig.app.settings.PagePort = static_cast<int16_t>(pagePort);
    rig.programs.processes = {{77, "/usr/bin/term", false}};
    ReadyCall();
    rig.timers.Advance(500 + 5000);  // dialing
    ASSERT_TRUE(rig.app.page.dialInProgress);
    const int cid = CidPort();
    const int paging = pagePort == 0 ? cid : OpensOf("COM3").back();
    ASSERT_EQ(rig.comm.Written(paging).find("ATH0"), std::string::npos);
    ShutDown(rig.app);
    EXPECT_FALSE(rig.timers.Running(TimerId::Poll));
    EXPECT_FALSE(rig.timers.Running(TimerId::DialPacing));
    EXPECT_FALSE(rig.comm.IsOpen(cid));
    EXPECT_FALSE(rig.comm.IsOpen(paging));
    const std::string written = rig.comm.Written(paging);
    EXPECT_EQ(written.substr(written.size() - 6), "ATH0\r\n") << written;
    EXPECT_TRUE(rig.programs.started.empty());
    rig.timers.Advance(60000);
    EXPECT_EQ(rig.comm.Written(paging), written) << "a hang-up after the close";
    // The next round starts from a listening Caller ID port again.
    rig.app.modem.callerIdPort = OpenCallerIdPort(rig.app);
    rig.timers.Advance(5000);
    rig.timers.SetTimer(TimerId::Poll, kPollPeriodMs);
  }
}

// A separate paging port whose device went away during a page is opened
// afresh for the next page, never written to again.
TEST_F(CallCycleTest, APagingPortLostDuringAPageIsOpenedAfreshForTheNext) {
  rig.app.settings.PageWait = 1;
  ReadyCall();
  rig.timers.Advance(1500);  // dialing on COM3
  ASSERT_TRUE(rig.app.page.dialInProgress);
  const int dead = OpensOf("COM3").back();
  OnCommLost(rig.app, dead);
  const std::string before = rig.comm.Written(dead);
  ReadyCall("5551230000", "1406");
  rig.timers.Advance(3000);
  const std::vector<int> opens = OpensOf("COM3");
  ASSERT_EQ(opens.size(), 2u) << "the next page went to the dead handle: " << rig.comm.Written(dead);
  EXPECT_NE(rig.comm.Written(opens.back()).find("ATDT 000-0000,,,,55512300001406#;"), std::string::npos)
      << rig.comm.Written(opens.back());
  EXPECT_EQ(rig.comm.Written(dead).find("ATDT", before.size()), std::string::npos);
}

// The paging port and the Caller ID port as one device under two COM
// numbers: the page goes through the Caller ID port's own handle, as with
// PagePort 0, instead of finding our own hold on it.
TEST_F(CallCycleTest, OneDeviceUnderTwoComNumbersIsPagedThroughTheOneHandle) {
  rig.comm.DeviceNamed("COM2").path = "/dev/ttyUSB0";
  rig.comm.DeviceNamed("COM3").path = "/dev/ttyUSB0";
  rig.app.settings.PageWait = 1;
  ReadyCall();
  rig.timers.Advance(1500);
  EXPECT_TRUE(OpensOf("COM3").empty());
  EXPECT_EQ(rig.comm.OpenAttempts("COM3"), 0);
  EXPECT_NE(rig.comm.Written(CidPort()).find("ATDT 000-0000,,,,12345678901405#;"), std::string::npos)
      << rig.comm.Written(CidPort());
  EXPECT_TRUE(rig.screen.boxes.empty());
  EXPECT_EQ(rig.app.settings.PagePort, 3) << "the setting itself stays as the user gave it";
}

// A service without names or a date: with names expected the call is still
// logged, once, after the wait, with the local clock's date and time.
TEST_F(CallCycleTest, ACallWithoutNameOrDateIsLoggedOnceAfterTheWait) {
  rig.app.settings.Paging = false;
  rig.app.settings.DeluxeCallerID = true;
  // Gives month, day, hour and minute: 07041530 is 4 July, 3:30 pm. The modem sends neither date
  // nor time in this test, so the whole stamp comes from here.
  rig.app.localClock = [] { return std::string("07041530"); };
  rig.comm.Receive(rig.app.modem.callerIdPort, "\r\nRING\r\n");
  rig.comm.DeliverAll(rig.app);
  rig.timers.Advance(500);
  rig.comm.Receive(rig.app.modem.callerIdPort, "\r\nNMBR = 1234567890\r\n\r\n");
  rig.comm.DeliverAll(rig.app);
  // The number arrived 1500 ms ago and a name could still follow, so nothing is logged yet. The
  // wait has run out by 2500 ms.
  rig.timers.Advance(1500);
  EXPECT_EQ(ReadFileOrEmpty(CallLogPath(rig.app.stateDir)), "");
  rig.timers.Advance(1000);
  // The two spaces before the missing name stay in the line. Ten more seconds then show that the
  // call is not reported again.
  EXPECT_EQ(ReadFileOrEmpty(CallLogPath(rig.app.stateDir)), "Call: 07/04  03:30 pm  (123) 456-7890  \r\n");
  rig.timers.Advance(10000);
  EXPECT_EQ(rig.screen.CountLines("Call: 07/04  03:30 pm  (123) 456-7890  "), 1);
}

}  // namespace
}  // namespace tolvane
