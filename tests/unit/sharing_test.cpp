// Closing the program that shares the paging modem and starting it again,
// over a fake process table.
#include "paging/sharing.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/programs.h"
#include "support/fakes.h"
#include "cycle/call_cycle.h"

namespace tolvane {
namespace {

using test::FakeRig;

TEST(SharingTest, BaseNameIsTheUpperCasedTextAfterTheLastSeparator) {
  struct Case {
    const char* fileName;
    const char* base;
  };
  const Case cases[] = {
      {"C:\\COMM\\TERM.EXE", "TERM.EXE"},
      {"/opt/term/term.exe", "TERM.EXE"},
      {"term", "TERM"},
      {"c:\\x/y.Exe", "Y.EXE"},
      {"/usr/bin\\odd", "ODD"},
      {"C:\\COMM\\", ""},
      {"/opt/term/", ""},
      {"", ""},
      {"minicom -D /dev/ttyS2", "TTYS2"},  // the setting is a file name, not a command
      {"\xe9t\xe9.exe", "\xe9T\xe9.EXE"},  // only a to z change
  };
  for (const Case& c : cases) EXPECT_EQ(SharedBaseName(c.fileName), c.base) << c.fileName;
}

// A process table with the program, a look-alike, an unrelated one and this
// program itself under a matching name.
struct ShareRig : FakeRig {
  explicit ShareRig(const char* fileName) {
    app.settings.SharePageModem = true;
    app.settings.SharedEXEFileName = fileName;
    programs.processes = {
        {101, "/opt/term/term.exe", false}, {102, "/usr/local/bin/XTERM.EXE", false},
        {103, "/usr/bin/vim", false},       {104, "/home/u/term.exe.d/tolvane", false},
        {105, "/opt/term/term.exe", true},
    };
  }
};

TEST(SharingTest, EveryProcessWhosePathHoldsTheBaseNameIsAskedToCloseButNeverOurOwn) {
  for (const char* fileName : {"C:\\COMM\\TERM.EXE", "/opt/term/term.exe", "Term.Exe"}) {
    SCOPED_TRACE(fileName);
    ShareRig rig(fileName);
    CloseSharingProgram(rig.app);
    EXPECT_EQ(rig.programs.closeRequests, (std::vector<pid_t>{101, 102, 104}));
    EXPECT_TRUE(rig.app.sharing.otherProgramClosed);
    EXPECT_TRUE(rig.screen.boxes.empty());
  }
}

TEST(SharingTest, AnEmptyBaseNameClosesNothing) {
  for (const char* fileName : {"", "C:\\COMM\\", "/opt/term/"}) {
    SCOPED_TRACE(fileName);
    ShareRig rig(fileName);
    CloseSharingProgram(rig.app);
    EXPECT_TRUE(rig.programs.closeRequests.empty());
    EXPECT_FALSE(rig.app.sharing.otherProgramClosed);
    ENUMWINDOWSPROC(rig.app, rig.programs.processes[0], "");
    EXPECT_TRUE(rig.programs.closeRequests.empty());
  }
}

TEST(SharingTest, AnUnreadableProcessListShowsTheEnumerationBox) {
  ShareRig rig("term.exe");
  rig.programs.enumFails = true;
  CloseSharingProgram(rig.app);
  ASSERT_EQ(rig.screen.boxes.size(), 1u);
  EXPECT_EQ(rig.screen.boxes[0].text, "Enumeration Error!");
  EXPECT_EQ(rig.screen.boxes[0].caption, "Uh-Oh");
  EXPECT_EQ(rig.screen.boxes[0].buttons, BoxButtons::Ok);
  EXPECT_FALSE(rig.app.sharing.otherProgramClosed);
}

TEST(SharingTest, NoMatchLeavesTheFlagAndARestartStartsTheSettingAsWritten) {
  ShareRig rig("C:\\Comm\\Other.exe");
  CloseSharingProgram(rig.app);
  EXPECT_TRUE(rig.programs.closeRequests.empty());
  EXPECT_FALSE(rig.app.sharing.otherProgramClosed);
  rig.app.sharing.otherProgramClosed = true;
  RestartSharingProgram(rig.app);
  EXPECT_EQ(rig.programs.started, std::vector<std::string>{"C:\\Comm\\Other.exe"});
  EXPECT_FALSE(rig.app.sharing.otherProgramClosed);
}

// The whole cycle with a shared paging modem: calls on the Caller ID port
// COM2, pages on COM3, PageWait 5.
struct CycleRig : ShareRig {
  CycleRig() : ShareRig("/opt/term/term.exe") {
    programs.closeRemoves = true;
    app.settings.CallerIDPort = 2;
    app.settings.PagePort = 3;
    app.modem.callerIdPort = comm.OpenComm("COM2", 1024, 256);
    timers.SetTimer(kTimerPoll, kPollPeriodMs);
  }
  void Call(const std::string& number) {
    app.call = {"0321\r\n", "1405\r\n", number + "\r\n", "JOHN DOE\r\n", 1};
  }
  std::vector<uint64_t> StartTimes() const {
    std::vector<uint64_t> out;
    for (const auto& e : journal.entries) {
      if (e.what.rfind("start ", 0) == 0) out.push_back(e.time);
    }
    return out;
  }
};

TEST(SharingTest, ThePageIsFollowedByOneRestartAfterTheHangUp) {
  CycleRig rig;
  rig.Call("1234567890");
  rig.timers.Advance(500);
  EXPECT_EQ(rig.programs.closeRequests, (std::vector<pid_t>{101, 102, 104}));
  rig.timers.Advance(5000 + 21000 + 10000);
  EXPECT_EQ(rig.programs.started, std::vector<std::string>{"/opt/term/term.exe"});
  EXPECT_EQ(rig.StartTimes(), std::vector<uint64_t>{500 + 5000 + 21000});
  EXPECT_FALSE(rig.app.sharing.otherProgramClosed);
}

TEST(SharingTest, ACallTakenWhileTheProgramIsClosedStillEndsInARestart) {
  CycleRig rig;
  rig.Call("1111111111");
  rig.timers.Advance(500);
  rig.timers.Advance(3000);
  rig.Call("2222222222");  // the program is already gone: nothing to close
  rig.timers.Advance(500);
  EXPECT_EQ(rig.programs.closeRequests.size(), 3u);  // only the first call found any
  rig.timers.Advance(5000 + 21000 + 10000);
  EXPECT_EQ(rig.comm.Written(rig.comm.Opens().back().first), "ATDT 000-0000,,,,22222222221405#;\r\nATH0\r\n");
  EXPECT_EQ(rig.StartTimes(), std::vector<uint64_t>{4000 + 5000 + 21000});
}

TEST(SharingTest, AnIgnoredCallOrAnAbandonedPageRestartsAtOnce) {
  struct Case {
    const char* what;
    void (*arrange)(CycleRig&);
  };
  const Case cases[] = {
      {"ignored", [](CycleRig& r) { r.app.settings.IgnoreNumber1 = "1234567890"; }},
      {"port in use", [](CycleRig& r) { r.comm.DeviceNamed("COM3").openResults = {IE_OPEN}; }},
      {"set-up error", [](CycleRig& r) { r.comm.DeviceNamed("COM3").setStateResult = -1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CycleRig rig;
    c.arrange(rig);
    rig.Call("1234567890");
    rig.timers.Advance(500 + 5000);
    EXPECT_EQ(rig.StartTimes(), std::vector<uint64_t>{5500});
    EXPECT_FALSE(rig.app.sharing.otherProgramClosed);
    rig.timers.Advance(60000);
    EXPECT_EQ(rig.programs.started.size(), 1u);
  }
}

// A second call whose page is abandoned or ignored while the first page is
// still being dialed on COM3: the first page's hang-up is the one restart,
// after COM3 is let go, never while we hold it.
TEST(SharingTest, APageEndingWhileAnEarlierPageIsDialedLeavesTheRestartToTheHangUp) {
  struct Case {
    const char* what;
    const char* secondNumber;
    int16_t secondPagePort;
  };
  const Case cases[] = {
      {"the port in use", "2222222222", 3},
      {"the second call ignored", "9999999999", 3},
      {"ignored, the earlier page on the Caller ID port", "9999999999", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CycleRig rig;
    rig.app.settings.PageWait = 1;
    rig.app.settings.IgnoreNumber1 = "9999999999";
    bool onCallerIdPort = c.secondPagePort == 0;
    if (onCallerIdPort) rig.app.settings.PagePort = 0;
    rig.Call("1111111111");
    rig.timers.Advance(1500);  // taken at 500, dialed at 1500
    int first = onCallerIdPort ? rig.app.modem.callerIdPort : rig.comm.Opens().back().first;
    ASSERT_EQ(rig.comm.Written(first), "ATDT 000-0000,,,,11111111111405#;\r\n");
    rig.Call(c.secondNumber);
    rig.timers.Advance(1500);  // taken at 2000, its page ends at 3000
    EXPECT_TRUE(rig.programs.started.empty());
    EXPECT_TRUE(rig.app.sharing.otherProgramClosed);
    rig.timers.Advance(60000);
    EXPECT_EQ(rig.StartTimes(), std::vector<uint64_t>{1500 + 21000});
    EXPECT_FALSE(rig.app.sharing.otherProgramClosed);
    if (!onCallerIdPort) {
      int closed = rig.journal.Find("close " + std::to_string(first));
      int started = rig.journal.Find("start /opt/term/term.exe");
      ASSERT_GE(closed, 0);
      EXPECT_GT(started, closed);
    }
  }
}

// The in-use box of a second page keeps the loop running long enough for the
// first page to hang up (one restart) and a third call to close the program
// again. Answering the box must not start it while the third call's page is
// still to come: that page's hang-up does.
TEST(SharingTest, ACallTakenBehindTheDialsBoxKeepsItsOwnRestart) {
  CycleRig rig;
  rig.Call("1111111111");
  rig.timers.Advance(500);   // taken at 500, dialed on COM3 at 5500, hung up at 26500
  rig.timers.Advance(9500);
  rig.Call("2222222222");    // taken at 10500; its page at 15500 finds COM3 in use
  bool once = true;
  rig.screen.whileBoxOpen = [&](const test::FakeScreen::Box&) {
    if (!once) return;
    once = false;
    rig.timers.Advance(26600 - rig.timers.Now());
    rig.programs.processes.push_back({201, "/opt/term/term.exe", false});
    rig.Call("3333333333");  // taken at 27000 behind the box
    rig.timers.Advance(30000 - rig.timers.Now());
  };
  rig.timers.Advance(60000);
  ASSERT_EQ(rig.screen.boxes.size(), 1u);
  EXPECT_EQ(rig.StartTimes(), (std::vector<uint64_t>{26500, 27000 + 5000 + 21000}));
}

TEST(SharingTest, NothingIsClosedWhenPagingIsOffOrSharingIsOff) {
  for (int which = 0; which < 2; ++which) {
    CycleRig rig;
    if (which == 0) rig.app.settings.Paging = false;
    if (which == 1) rig.app.settings.SharePageModem = false;
    rig.Call("1234567890");
    rig.timers.Advance(60000);
    EXPECT_TRUE(rig.programs.closeRequests.empty());
    EXPECT_TRUE(rig.programs.started.empty());
  }
}

}  // namespace
}  // namespace tolvane
