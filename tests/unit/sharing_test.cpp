// Closing the program that shares the paging modem and starting it again,
// over a fake process table.
#include "paging/sharing.h"

#include <gtest/gtest.h>

#include <string>

#include "app/poll_sleep.h"
#include "cycle/call_cycle.h"
#include "platform/programs.h"
#include "support/fakes.h"

namespace tolvane {
namespace {

using test::FakeRig;

TEST(SharingTest, BaseNameIsTheUpperCasedFileNameOfTheCommandsFirstWord) {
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
      // A command with arguments names its program by the first word.
      {"minicom -D /dev/ttyS2", "MINICOM"},
      {"/usr/bin/minicom -D /dev/ttyS1", "MINICOM"},
      {"  /usr/bin/minicom\t-D /dev/ttyS1", "MINICOM"},
      {"C:\\COMM\\TERM.EXE /port=2", "TERM.EXE"},
      {"\"/opt/my term/Term\" -x", "TERM"},
      {"   ", ""},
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

TEST(SharingTest, EveryProcessWhoseExecutableNameHoldsTheBaseNameIsAskedToCloseButNeverOurOwn) {
  for (const char* fileName :
       {"C:\\COMM\\TERM.EXE", "/opt/term/term.exe", "Term.Exe", "/opt/term/term.exe -x"}) {
    SCOPED_TRACE(fileName);
    ShareRig rig(fileName);
    CloseSharingProgram(rig.app);
    // 104 only lives in a folder whose name holds it.
    EXPECT_EQ(rig.programs.closeRequests, (std::vector<pid_t>{101, 102}));
    EXPECT_TRUE(rig.app.sharing.otherProgramClosed);
    EXPECT_TRUE(rig.screen.boxes.empty());
  }
}

// Only the last part of the executable's path counts, still as a part of
// it and ignoring case; the base name is the file name of the setting's
// first word.
TEST(SharingTest, TheBaseNameIsLookedForInTheExecutablesFileNameOnly) {
  struct Case {
    const char* setting;
    const char* exePath;
    bool closed;
  };
  const Case cases[] = {
      {"/bin/sh", "/home/u/share/tools/backup", false},  // 'SH' only in a folder name
      {"/bin/sh", "/bin/sh", true},
      {"/bin/sh", "/usr/bin/bash", true},  // still a part of the name
      {"TERM", "/usr/bin/xterm", true},
      {"TERM", "/opt/term/other", false},
      {"C:\\COMM\\TERM.EXE", "/opt/comm/xterm.exe", true},
      {"minicom", "/usr/bin/minicom (deleted)", true},  // replaced by an upgrade while running
      {"/usr/bin/minicom -D /dev/ttyS1", "/usr/bin/minicom", true},
      {"/usr/bin/minicom -D /dev/ttyS1", "/usr/local/bin/ttyS1-monitor", false},
      {"\"/opt/my term/term\" -x", "/opt/my term/term", true},
      {"\"/opt/my term/term\" -x", "/opt/my term/other", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.setting) + " / " + c.exePath);
    FakeRig rig;
    rig.app.settings.SharePageModem = true;
    rig.app.settings.SharedEXEFileName = c.setting;
    rig.programs.processes = {{300, c.exePath, false}};
    CloseSharingProgram(rig.app);
    EXPECT_EQ(rig.programs.closeRequests, c.closed ? std::vector<pid_t>{300} : std::vector<pid_t>{});
    EXPECT_EQ(rig.app.sharing.otherProgramClosed, c.closed);
  }
}

TEST(SharingTest, AnEmptyBaseNameClosesNothing) {
  for (const char* fileName : {"", "C:\\COMM\\", "/opt/term/"}) {
    SCOPED_TRACE(fileName);
    ShareRig rig(fileName);
    CloseSharingProgram(rig.app);
    EXPECT_TRUE(rig.programs.closeRequests.empty());
    EXPECT_FALSE(rig.app.sharing.otherProgramClosed);
    CloseIfSharingProgram(rig.app, rig.programs.processes[0], "");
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
    app.modem.callerIdPort = comm.OpenComm(2, 1024, 256);
    timers.SetTimer(TimerId::Poll, kPollPeriodMs);
  }
  void Call(const std::string& number) {
    app.call = {"0321\r\n", "1405\r\n", number + "\r\n", "JOHN DOE\r\n", 1};
    StirPoll(app);  // as the notification that brought it does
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
  EXPECT_EQ(rig.programs.closeRequests, (std::vector<pid_t>{101, 102}));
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
  EXPECT_EQ(rig.programs.closeRequests.size(), 2u);  // only the first call found any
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

// A second call whose page is abandoned (its port, COM4, held by another
// program) or ignored while the first page is still being dialed on COM3: the
// first page's hang-up is the one restart, after COM3 is let go, never while
// we hold it.
TEST(SharingTest, APageEndingWhileAnEarlierPageIsDialedLeavesTheRestartToTheHangUp) {
  struct Case {
    const char* what;
    const char* secondNumber;
    int16_t secondPagePort;
  };
  const Case cases[] = {
      {"its port in use", "2222222222", 4},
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
    if (c.secondPagePort == 4) {
      rig.app.settings.PagePort = 4;
      rig.comm.DeviceNamed("COM4").openResults = {IE_OPEN};
    }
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

// The in-use box of a second page (its port, COM4, held by another program)
// keeps the loop running long enough for the first page to hang up (one
// restart) and a third call to close the program again. Answering the box
// must not start it while the third call's page is still to come: that
// page's hang-up does.
TEST(SharingTest, ACallTakenBehindTheDialsBoxKeepsItsOwnRestart) {
  CycleRig rig;
  rig.Call("1111111111");
  rig.timers.Advance(500);  // taken at 500, dialed on COM3 at 5500, hung up at 26500
  rig.timers.Advance(9500);
  rig.app.settings.PagePort = 4;
  rig.comm.DeviceNamed("COM4").openResults = {IE_OPEN};
  rig.Call("2222222222");  // taken at 10500; its page at 15500 finds COM4 in use
  bool once = true;
  rig.screen.whileBoxOpen = [&](const test::FakeScreen::Box&) {
    if (!once) return;
    once = false;
    rig.timers.Advance(26600 - rig.timers.Now());
    rig.programs.processes.push_back({201, "/opt/term/term.exe", false});
    rig.app.settings.PagePort = 3;
    rig.Call("3333333333");  // taken at 27000 behind the box
    rig.timers.Advance(30000 - rig.timers.Now());
  };
  rig.timers.Advance(60000);
  ASSERT_EQ(rig.screen.boxes.size(), 1u);
  EXPECT_EQ(rig.StartTimes(), (std::vector<uint64_t>{26500, 27000 + 5000 + 21000}));
}

TEST(SharingTest, ACommandWithArgumentsIsClosedAndStartedAgainWithThem) {
  CycleRig rig;
  rig.app.settings.SharedEXEFileName = "/usr/bin/minicom -D /dev/ttyS1";
  rig.programs.processes = {{201, "/usr/bin/minicom", false}, {202, "/usr/bin/vim", false}};
  rig.Call("1234567890");
  rig.timers.Advance(60000);
  EXPECT_EQ(rig.programs.closeRequests, std::vector<pid_t>{201});
  EXPECT_EQ(rig.programs.started, std::vector<std::string>{"/usr/bin/minicom -D /dev/ttyS1"});
}

// Each call is paged and hung up in full before the next one. A copy that
// ignores its close request stays the program: no second copy is started
// while it runs, the user's own copy included. One that closes, or that the
// user quit, is started again.
TEST(SharingTest, NoCopyIsStartedWhileTheCopyStartedEarlierStillRuns) {
  struct Case {
    const char* what;
    bool ignoresClose;
    bool quitByUser;  // the user quits every copy during the page
    size_t starts;
  };
  const Case cases[] = {
      {"ignores SIGTERM", true, false, 0},
      {"closes when asked", false, false, 4},
      {"ignores SIGTERM but is quit by the user", true, true, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CycleRig rig;
    rig.programs.startRuns = true;
    if (c.ignoresClose) rig.programs.ignoresClose = {"/opt/term/term.exe"};
    for (int call = 0; call < 4; ++call) {
      rig.Call("1234567890");
      rig.timers.Advance(10000);  // asked to close at 500, hung up at 26500
      if (c.quitByUser) {
        // Every copy: one still running is the program, whoever started it.
        std::erase_if(rig.programs.processes,
                      [](const ProcessInfo& p) { return p.exePath == "/opt/term/term.exe" && !p.isSelf; });
      }
      rig.timers.Advance(50000);
    }
    EXPECT_EQ(rig.programs.started.size(), c.starts);
    EXPECT_FALSE(rig.app.sharing.otherProgramClosed);
    int copies = 0;
    for (const ProcessInfo& p : rig.programs.processes) {
      if (!p.isSelf && p.exePath == "/opt/term/term.exe") ++copies;
    }
    // The user's own copy (101), if it ignores the request, and at most one of ours.
    EXPECT_LE(copies, c.ignoresClose ? 2 : 1);
  }
}

// A program that forks away from the pid it was started with, and ignores
// the close request, is found by its executable's name as the close finds
// it: one copy for any number of calls, not one more per call.
TEST(SharingTest, AProgramThatForksAwayFromItsPidIsNotStartedAgain) {
  CycleRig rig;
  rig.programs.startRuns = true;
  rig.programs.ignoresClose = {"/opt/term/term.exe"};
  // No copy runs at first: the first restart starts one.
  std::erase_if(rig.programs.processes,
                [](const ProcessInfo& p) { return p.exePath == "/opt/term/term.exe" && !p.isSelf; });
  pid_t forked = 7000;
  for (int call = 0; call < 4; ++call) {
    rig.Call("1234567890");
    rig.timers.Advance(60000);
    // Each copy started leaves its pid at once; a child of it runs on.
    for (ProcessInfo& p : rig.programs.processes) {
      if (std::find(rig.programs.startedPids.begin(), rig.programs.startedPids.end(), p.pid) !=
          rig.programs.startedPids.end())
        p.pid = forked++;
    }
  }
  EXPECT_EQ(rig.programs.started.size(), 1u);
  int copies = 0;
  for (const ProcessInfo& p : rig.programs.processes)
    copies += !p.isSelf && p.exePath == "/opt/term/term.exe";
  EXPECT_EQ(copies, 1);
}

TEST(SharingTest, ACopyOfAnEarlierSettingDoesNotHoldBackTheNewProgram) {
  CycleRig rig;
  rig.programs.startRuns = true;
  rig.Call("1234567890");
  rig.timers.Advance(60000);
  ASSERT_EQ(rig.programs.started.size(), 1u);
  // The copy started for the earlier setting holds on from now on.
  rig.programs.ignoresClose = {"/opt/term/term.exe"};
  rig.app.settings.SharedEXEFileName = "/opt/comm/comm.exe";
  rig.programs.processes.push_back({301, "/opt/comm/comm.exe", false});
  rig.Call("1234567890");
  rig.timers.Advance(60000);
  EXPECT_EQ(rig.programs.started, (std::vector<std::string>{"/opt/term/term.exe", "/opt/comm/comm.exe"}));
}

// The error box of an abandoned page may wait for its OK for good on an
// unattended machine: the program is running again before it opens.
TEST(SharingTest, AnAbandonedPageRestartsTheProgramBeforeItsBoxOpens) {
  struct Case {
    const char* what;
    void (*arrange)(CycleRig&);
  };
  const Case cases[] = {
      {"port in use", [](CycleRig& r) { r.comm.DeviceNamed("COM3").openResults = {IE_OPEN}; }},
      {"no such port", [](CycleRig& r) { r.comm.DeviceNamed("COM3").openResults = {IE_BADID}; }},
      {"set-up error", [](CycleRig& r) { r.comm.DeviceNamed("COM3").setStateResult = -1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CycleRig rig;
    c.arrange(rig);
    std::vector<size_t> startsWhileOpen;
    rig.screen.whileBoxOpen = [&](const test::FakeScreen::Box&) {
      startsWhileOpen.push_back(rig.programs.started.size());
    };
    rig.Call("1234567890");
    rig.timers.Advance(500 + 5000);
    ASSERT_EQ(rig.screen.boxes.size(), 1u);
    EXPECT_EQ(startsWhileOpen, std::vector<size_t>{1});
    EXPECT_EQ(rig.StartTimes(), std::vector<uint64_t>{5500});
    rig.timers.Advance(60000);
    EXPECT_EQ(rig.programs.started.size(), 1u);
  }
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
