// Placing the pager call and hanging up: the port choice, the error boxes,
// and that a hang-up closes exactly the port its dial opened.
#include "paging/pager_dialing.h"

#include <gtest/gtest.h>

#include <string>

#include "app/poll_sleep.h"
#include "cycle/call_cycle.h"
#include "modem/modem_control.h"
#include "support/fakes.h"

namespace tolvane {
namespace {

using test::FakeRig;

constexpr const char* kInUse = "Error opening port (paging).\n\nCOM port is in use by another program.";
constexpr const char* kDialCommand = "ATDT 000-0000,,,,12345678901405#;\r\n";

// A rig whose Caller ID port (COM2) is open, with a call's page copies set.
struct DialRig : FakeRig {
  DialRig() {
    app.settings.CallerIDPort = 2;
    app.settings.PagePort = 3;
    app.modem.callerIdPort = comm.OpenComm(2, 1024, 256);
    app.page.pageNumber = "1234567890";
    app.page.pageTime = "1405";
  }
  int HandleOf(const std::string& name, int nth = 0) const {
    for (const auto& [id, n] : comm.Opens()) {
      if (n == name && nth-- == 0) return id;
    }
    return kNoPort;
  }
  // Starts the cycle's poll and makes a call ready, as the parser would.
  void CallReady(const std::string& number) {
    StirPoll(app);  // as the notification that brings it does
    if (!timers.Running(TimerId::Poll)) timers.SetTimer(TimerId::Poll, kPollPeriodMs);
    app.call = {"0321\r\n", "1405\r\n", number + "\r\n", "JOHN DOE\r\n", 1};
  }
};

TEST(PagerDialingTest, PortChoice) {
  struct Case {
    const char* what;
    int16_t pagePort;
    bool separate;
    int16_t pagePortAfter;
  };
  const Case cases[] = {
      {"PagePort 0", 0, false, 0},
      {"PagePort equal to CallerIDPort", 2, false, 0},
      {"separate port", 3, true, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DialRig rig;
    rig.app.settings.PagePort = c.pagePort;
    EXPECT_TRUE(Dial(rig.app));
    EXPECT_EQ(rig.app.settings.PagePort, c.pagePortAfter);
    EXPECT_EQ(rig.app.page.pageOpenedPort, c.separate);
    int expected = c.separate ? rig.HandleOf("COM3") : rig.app.modem.callerIdPort;
    ASSERT_GE(expected, 0);
    EXPECT_EQ(rig.app.page.pagingPort, expected);
    EXPECT_EQ(rig.comm.Written(expected), kDialCommand);
    EXPECT_EQ(rig.app.page.dialLength, 27);
    EXPECT_EQ(rig.app.page.dialCount, 0);
    EXPECT_EQ(rig.timers.Period(TimerId::DialPacing), 750u);

    rig.timers.Advance(28 * 750 - 1);
    EXPECT_EQ(rig.comm.Written(expected), kDialCommand);
    rig.timers.Advance(1);
    EXPECT_EQ(rig.comm.Written(expected), std::string(kDialCommand) + "ATH0\r\n");
    EXPECT_EQ(rig.comm.IsOpen(expected), !c.separate);
    EXPECT_TRUE(rig.comm.IsOpen(rig.app.modem.callerIdPort));
    EXPECT_FALSE(rig.app.page.pageOpenedPort);
    EXPECT_EQ(rig.screen.State(), Indicator::Waiting);
    EXPECT_FALSE(rig.timers.Running(TimerId::DialPacing));
  }
}

TEST(PagerDialingTest, OpenAndSetUpFailuresShowAStopBoxAndAbandonThePage) {
  struct Case {
    const char* what;
    int16_t pagePort;
    int openResult;
    int setStateResult;
    const char* box;
  };
  const Case cases[] = {
      {"held by another program", 3, IE_OPEN, 0, kInUse},
      {"no such port", 3, IE_BADID, 0, "Error opening port (paging)"},
      {"other open failure", 3, IE_DEFAULT, 0, "Error opening port (paging)"},
      {"mode text", 256, 0, 0, "Modem Port setup error (paging)"},
      {"port state", 3, 0, -1, "Modem Port setup error (paging)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DialRig rig;
    rig.app.settings.PagePort = c.pagePort;
    std::string name = "COM" + std::to_string(c.pagePort);
    rig.comm.DeviceNamed(name).openResults = {c.openResult};
    rig.comm.DeviceNamed(name).setStateResult = c.setStateResult;
    rig.app.page.pagingPort = 42;  // left from an earlier page
    EXPECT_FALSE(Dial(rig.app));
    ASSERT_EQ(rig.screen.boxes.size(), 1u);
    EXPECT_EQ(rig.screen.boxes[0].text, c.box);
    EXPECT_EQ(rig.screen.boxes[0].caption, "Error!");
    EXPECT_EQ(rig.screen.boxes[0].buttons, BoxButtons::Ok);
    EXPECT_EQ(rig.screen.boxes[0].icon, BoxIcon::Stop);
    EXPECT_EQ(rig.app.page.pagingPort, 42);
    EXPECT_FALSE(rig.app.page.pageOpenedPort);
    EXPECT_FALSE(rig.timers.Running(TimerId::DialPacing));
    EXPECT_EQ(rig.comm.OpenCount(), 1);  // the Caller ID port only
    EXPECT_EQ(rig.comm.Written(rig.app.modem.callerIdPort), "");
  }
}

// A page through the Caller ID port when none is open (client mode switched
// on during the page delay, or the modem lost) is abandoned with its box,
// not dialed into nothing.
TEST(PagerDialingTest, APageThroughNoCallerIdPortIsAbandonedWithItsBox) {
  DialRig rig;
  rig.app.settings.PagePort = 0;
  rig.comm.CloseComm(rig.app.modem.callerIdPort);
  rig.app.modem.callerIdPort = kNoPort;
  std::string failure;
  EXPECT_FALSE(Dial(rig.app, &failure));
  ASSERT_EQ(rig.screen.boxes.size(), 1u);
  EXPECT_EQ(rig.screen.boxes[0].text, std::string("Error opening port (paging)\n\n") + kNoModemToPageThrough);
  EXPECT_EQ(rig.screen.boxes[0].icon, BoxIcon::Stop);
  EXPECT_EQ(failure, std::string("Error opening port (paging) ") + kNoModemToPageThrough);
  EXPECT_FALSE(rig.app.page.dialInProgress);
  EXPECT_FALSE(rig.timers.Running(TimerId::DialPacing));
  EXPECT_EQ(rig.comm.Opens().size(), 1u) << "the Caller ID port, before: nothing opened for the page";
}

// The box says which device COM3 stands for and why it could not be opened,
// on a line of its own under its usual text, when the port layer knows.
TEST(PagerDialingTest, AnOpenFailureBoxNamesThePortItsDeviceAndTheReason) {
  struct Case {
    const char* what;
    int openResult;
    const char* path;
    const char* reason;
    const char* box;
  };
  const Case cases[] = {
      {"held by another program", IE_OPEN, "/dev/ttyUSB0",
       "in use by another program (lock file /run/lock/LCK..ttyUSB0).",
       "Error opening port (paging).\n\nCOM port is in use by another program.\n\n"
       "COM3 is /dev/ttyUSB0: in use by another program (lock file /run/lock/LCK..ttyUSB0)."},
      {"no such device", IE_BADID, "/dev/ttyS2", "no such device.",
       "Error opening port (paging)\n\nCOM3 is /dev/ttyS2: no such device."},
      {"permission denied", IE_DEFAULT, "/dev/ttyS2",
       "permission denied. Your user must be in the group dialout.",
       "Error opening port (paging)\n\nCOM3 is /dev/ttyS2: permission denied. Your user must be in the group "
       "dialout."},
      {"reason unknown", IE_DEFAULT, "/dev/ttyS2", "", "Error opening port (paging)\n\nCOM3 is /dev/ttyS2."},
      {"device unknown", IE_OPEN, "", "", kInUse},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DialRig rig;
    auto& device = rig.comm.DeviceNamed("COM3");
    device.openResults = {c.openResult};
    device.path = c.path;
    device.openError = c.reason;
    EXPECT_FALSE(Dial(rig.app));
    ASSERT_EQ(rig.screen.boxes.size(), 1u);
    EXPECT_EQ(rig.screen.boxes[0].text, c.box);
    EXPECT_EQ(rig.screen.boxes[0].caption, "Error!");
    EXPECT_EQ(rig.screen.boxes[0].icon, BoxIcon::Stop);
  }
}

// A second call whose page comes while the first page still dials on the
// separate port: the port is our own, so no box blames another program; the
// first page is given up and the latest call is paged on the same handle.
TEST(PagerDialingTest, ASecondPageWhileTheFirstStillDialsIsPagedOnTheSameHandle) {
  DialRig rig;
  rig.app.settings.PageWait = 1;
  rig.CallReady("1111111111");
  rig.timers.Advance(1500);  // report at 500, dial at 1500
  int first = rig.HandleOf("COM3");
  ASSERT_GE(first, 0);
  rig.CallReady("2222222222");
  rig.timers.Advance(1500);  // report at 2000, the second page at 3000
  EXPECT_TRUE(rig.screen.boxes.empty());
  EXPECT_EQ(rig.screen.CountLines("Page: \"22222222221405\" -> 000-0000"), 1);
  EXPECT_EQ(rig.comm.OpenAttempts("COM3"), 1);
  EXPECT_EQ(rig.app.page.pagingPort, first);
  EXPECT_TRUE(rig.app.page.pageOpenedPort);

  rig.timers.Advance(30000);
  auto writes = rig.comm.WritesSince(first, 0);
  ASSERT_EQ(writes.size(), 4u);
  EXPECT_EQ(writes[0].data, "ATDT 000-0000,,,,11111111111405#;\r\n");
  EXPECT_EQ(writes[1].data, "ATH0\r\n");
  EXPECT_EQ(writes[1].time, 3000u);
  EXPECT_EQ(writes[2].data, "ATDT 000-0000,,,,22222222221405#;\r\n");
  EXPECT_EQ(writes[2].time, 3000u);
  EXPECT_EQ(writes[3].data, "ATH0\r\n");
  EXPECT_EQ(writes[3].time, 3000u + 28u * 750u);
  EXPECT_FALSE(rig.comm.IsOpen(first));
  EXPECT_FALSE(rig.app.page.pageOpenedPort);
  EXPECT_TRUE(rig.comm.IsOpen(rig.app.modem.callerIdPort));
  EXPECT_EQ(rig.HandleOf("COM3", 1), kNoPort);
  // The next page opens the port afresh.
  rig.CallReady("3333333333");
  rig.timers.Advance(1500);
  EXPECT_GE(rig.HandleOf("COM3", 1), 0);
  EXPECT_TRUE(rig.screen.boxes.empty());
}

// The port really held by another program still shows its box, and the
// earlier page on our own port keeps its hang-up.
TEST(PagerDialingTest, ASecondPageOnAPortHeldByAnotherProgramShowsTheBoxAndTheFirstHangUpFollows) {
  DialRig rig;
  rig.app.settings.PageWait = 1;
  rig.CallReady("1111111111");
  rig.timers.Advance(1500);
  int first = rig.HandleOf("COM3");
  ASSERT_GE(first, 0);
  rig.app.settings.PagePort = 4;
  rig.comm.DeviceNamed("COM4").openResults = {IE_OPEN};
  rig.CallReady("2222222222");
  rig.timers.Advance(1500);
  ASSERT_EQ(rig.screen.boxes.size(), 1u);
  EXPECT_EQ(rig.screen.boxes[0].text, kInUse);
  EXPECT_EQ(rig.screen.boxes[0].time, 3000u);
  EXPECT_EQ(rig.screen.CountLines("Page: \"22222222221405\" -> 000-0000"), 0);
  EXPECT_EQ(
      rig.screen.CountLines("Page not sent: \"22222222221405\" -> 000-0000 (Error opening port (paging). "
                            "COM port is in use by another program.)"),
      1);
  EXPECT_EQ(rig.app.page.pagingPort, first);
  rig.timers.Advance(30000);
  auto writes = rig.comm.WritesSince(first, 0);
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[1].data, "ATH0\r\n");
  EXPECT_EQ(writes[1].time, 1500u + 21000u);
  EXPECT_FALSE(rig.comm.IsOpen(first));
}

TEST(PagerDialingTest, PagePortChangedDuringAPageStillClosesTheOpenedPort) {
  struct Case {
    const char* what;
    int16_t newPagePort;
  };
  for (Case c : {Case{"another port", 4}, Case{"the Caller ID port", 2}, Case{"no port", 0}}) {
    SCOPED_TRACE(c.what);
    DialRig rig;
    ASSERT_TRUE(Dial(rig.app));
    int opened = rig.HandleOf("COM3");
    rig.app.settings.PagePort = c.newPagePort;
    rig.timers.Advance(21000);
    EXPECT_FALSE(rig.comm.IsOpen(opened));
    EXPECT_EQ(rig.comm.Written(opened), std::string(kDialCommand) + "ATH0\r\n");
    EXPECT_TRUE(rig.comm.IsOpen(rig.app.modem.callerIdPort));
    EXPECT_EQ(rig.comm.Written(rig.app.modem.callerIdPort), "");
    EXPECT_EQ(rig.comm.OpenAttempts("COM4"), 0);
  }
}

TEST(PagerDialingTest, ANewPageOnAnotherPortHangsUpTheEarlierPagesPortFirst) {
  struct Case {
    const char* what;
    int16_t newPagePort;
    const char* newName;
  };
  for (Case c : {Case{"another separate port", 4, "COM4"}, Case{"the Caller ID port", 0, "COM2"}}) {
    SCOPED_TRACE(c.what);
    DialRig rig;
    ASSERT_TRUE(Dial(rig.app));
    int earlier = rig.HandleOf("COM3");
    rig.timers.Advance(5000);
    rig.app.settings.PagePort = c.newPagePort;
    ASSERT_TRUE(Dial(rig.app));
    // Without this the earlier port would stay open for good once its
    // hang-up was replaced by the new page's.
    EXPECT_EQ(rig.comm.Written(earlier), std::string(kDialCommand) + "ATH0\r\n");
    EXPECT_FALSE(rig.comm.IsOpen(earlier));
    int now = rig.HandleOf(c.newName);
    EXPECT_EQ(rig.app.page.pagingPort, now);
    rig.timers.Advance(21000);
    EXPECT_EQ(rig.comm.Written(now), std::string(kDialCommand) + "ATH0\r\n");
    EXPECT_EQ(rig.comm.OpenCount(), 1);
    EXPECT_TRUE(rig.comm.IsOpen(rig.app.modem.callerIdPort));
  }
}

TEST(PagerDialingTest, ANewPageOnASeparatePortHangsUpTheCallerIdModemsEarlierPage) {
  DialRig rig;
  rig.app.settings.PagePort = 0;
  ASSERT_TRUE(Dial(rig.app));
  rig.timers.Advance(5000);
  rig.app.settings.PagePort = 3;
  ASSERT_TRUE(Dial(rig.app));
  // The Caller ID modem would otherwise stay off hook: the new page's timer
  // replaced the earlier page's hang-up.
  EXPECT_EQ(rig.comm.Written(rig.app.modem.callerIdPort), std::string(kDialCommand) + "ATH0\r\n");
  int now = rig.HandleOf("COM3");
  rig.timers.Advance(21000);
  EXPECT_EQ(rig.comm.Written(now), std::string(kDialCommand) + "ATH0\r\n");
  EXPECT_FALSE(rig.comm.IsOpen(now));
  EXPECT_EQ(rig.comm.Written(rig.app.modem.callerIdPort), std::string(kDialCommand) + "ATH0\r\n");
}

// A page on the Caller ID port uses whatever handle that port has when the
// dial goes out and when it hangs up: a Reset Modem or a lost modem found
// again in between gives it a new one.
TEST(PagerDialingTest, APageOnTheCallerIdPortFollowsItsReopenedHandle) {
  struct Case {
    const char* what;
    uint64_t at;  // after the call is taken at 500 and paged at 5500
    void (*reopen)(DialRig&);
    bool dialOnNew;
  };
  auto reset = [](DialRig& r) { ResetModem(r.app); };
  auto lost = [](DialRig& r) {
    r.comm.Unplug("COM2");
    OnCommLost(r.app, r.app.modem.callerIdPort);
    r.comm.Plug("COM2");
    r.timers.Advance(kModemReopenPeriodMs);  // ModemReopen finds it again
  };
  const Case cases[] = {
      {"Reset Modem during the page delay", 2000, reset, true},
      {"Reset Modem during the dial pacing", 10000, reset, false},
      {"modem lost and found during the dial pacing", 10000, lost, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DialRig rig;
    rig.app.settings.PagePort = 0;
    rig.CallReady("1234567890");
    rig.timers.Advance(c.at);
    int before = rig.app.modem.callerIdPort;
    c.reopen(rig);
    int after = rig.app.modem.callerIdPort;
    ASSERT_GE(after, 0);
    ASSERT_NE(after, before);
    rig.timers.Advance(30000);
    std::string dial = kDialCommand;
    std::vector<std::string> onNew;
    for (const auto& w : rig.comm.WritesSince(after, 0)) {
      if (w.data == dial || w.data == "ATH0\r\n") onNew.push_back(w.data);
    }
    if (c.dialOnNew) {
      EXPECT_EQ(onNew, (std::vector<std::string>{dial, "ATH0\r\n"}));
      EXPECT_EQ(rig.comm.Written(before).find("ATDT"), std::string::npos);
    } else {
      EXPECT_EQ(onNew, std::vector<std::string>{"ATH0\r\n"});
      EXPECT_EQ(rig.comm.Written(before), dial);
    }
    EXPECT_TRUE(rig.comm.IsOpen(after));
    EXPECT_EQ(rig.screen.State(), Indicator::Waiting);
  }
}

}  // namespace
}  // namespace tolvane
