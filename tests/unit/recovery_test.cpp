// A Caller ID modem that goes away and comes back, pages whose port vanishes,
// and hostile modem input, on fake ports and a virtual clock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "calllog/call_log.h"
#include "cycle/call_cycle.h"
#include "modem/modem_control.h"
#include "support/fakes.h"
#include "support/files.h"
#include "support/random_bytes.h"

namespace tolvane {
namespace {

using test::FakeRig;

constexpr const char* kLost = "Caller ID modem lost";
constexpr const char* kTrying = "Trying to reopen the Caller ID modem every 5 seconds...";
constexpr const char* kReady = "Modem Ready";
constexpr const char* kCallLine = "Call: 03/21  02:05 pm  (123) 456-7890  JOHN DOE";
constexpr const char* kCall =
    "\r\nRING\r\n\r\nDATE = 0321\r\nTIME = 1405\r\nNMBR = 1234567890\r\nNAME = JOHN DOE\r\n";

// A rig with its profile in a fresh directory, the poll running and the
// Caller ID modem on COM2 listening, at t = 5000.
class RecoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rig.app.profileDir = dir.path();
    ASSERT_FALSE(rig.app.profileDir.empty());
    rig.app.stateDir = rig.app.profileDir + "/state";
    rig.app.settings.CallerIDPort = 2;
    rig.app.settings.PagePort = 3;
    rig.app.settings.Paging = false;
    rig.app.modem.callerIdPort = OpenCallerIdPort(rig.app);
    ASSERT_GE(rig.app.modem.callerIdPort, 0);
    rig.timers.SetTimer(TimerId::Poll, kPollPeriodMs);
    rig.timers.Advance(5000);
    ASSERT_EQ(rig.screen.CountLines(kReady), 1);
  }

  // The device goes away and the loop hands the loss to the program.
  void Unplug() {
    int id = rig.comm.Unplug("COM2");
    ASSERT_GE(id, 0);
    OnCommLost(rig.app, id);
  }
  // The modem plays text; every notification the port gives is handled.
  void ModemSends(const std::string& text) {
    rig.comm.Receive(rig.app.modem.callerIdPort, text);
    rig.comm.DeliverAll(rig.app);
  }
  // Plays a call and lets the poll take it; whether it was reported.
  bool CallTaken() {
    const int before = rig.screen.CountLines(kCallLine);
    ModemSends(kCall);
    rig.timers.Advance(kPollPeriodMs);
    return rig.screen.CountLines(kCallLine) == before + 1;
  }
  // The lines appended from index from on.
  std::vector<std::string> LinesFrom(size_t from) const {
    return {rig.screen.lines.begin() + static_cast<long>(from), rig.screen.lines.end()};
  }

  FakeRig rig;
  test::TempDir dir{"tolvane-recovery"};
};

TEST_F(RecoveryTest, ALostModemIsTriedQuietlyEveryFiveSecondsAndSetUpAgainWhenBack) {
  const size_t from = rig.screen.lines.size();
  const uint64_t lostAt = rig.timers.Now();
  Unplug();
  EXPECT_EQ(rig.app.modem.callerIdPort, kNoPort);
  EXPECT_EQ(rig.comm.OpenCount(), 0) << "the dead port is freed at once";

  rig.timers.Advance(4 * kModemReopenPeriodMs);  // four tries while away
  EXPECT_EQ(rig.comm.OpenAttempts("COM2"), 1 + 4);
  EXPECT_TRUE(rig.screen.boxes.empty());
  EXPECT_EQ(LinesFrom(from), (std::vector<std::string>{kLost, kTrying}));
  EXPECT_EQ(rig.timers.FiredAt(TimerId::ModemReopen),
            (std::vector<uint64_t>{lostAt + 5000, lostAt + 10000, lostAt + 15000, lostAt + 20000}));

  rig.comm.Plug("COM2");
  rig.timers.Advance(kModemReopenPeriodMs);
  const int back = rig.app.modem.callerIdPort;
  ASSERT_GE(back, 0);
  EXPECT_FALSE(rig.timers.Running(TimerId::ModemReopen));
  // The normal open and timed set-up: reset now, set-up 3 s later, check 2 s after.
  EXPECT_EQ(rig.comm.Written(back), "ATZ\r");
  rig.timers.Advance(kModemResetWaitMs + kModemAnswerWaitMs);
  EXPECT_EQ(rig.comm.Written(back), "ATZ\rAT#CID=1\r");
  EXPECT_EQ(LinesFrom(from), (std::vector<std::string>{kLost, kTrying, "Setting Up Modem...", kReady}));
  EXPECT_TRUE(rig.comm.PortOf(back).notifyOn);
  EXPECT_TRUE(CallTaken());
  EXPECT_EQ(test::ReadCallLogOf(rig.app.stateDir),
            std::optional<std::string>(std::string(kCallLine) + "\r\n"));

  // No tries are left behind, and a second loss starts them over with their one line.
  rig.timers.Advance(30000);
  EXPECT_EQ(rig.comm.OpenAttempts("COM2"), 1 + 5);
  Unplug();
  rig.timers.Advance(kModemReopenPeriodMs);
  EXPECT_EQ(rig.screen.CountLines(kTrying), 2);
  EXPECT_TRUE(rig.screen.boxes.empty());
}

// The indicator shows Setup for as long as the modem is away, whatever the
// poll does meanwhile; once it is found and set up, the poll marks Waiting.
TEST_F(RecoveryTest, TheIndicatorShowsSetupWhileTheModemIsAway) {
  Unplug();
  const size_t from = rig.screen.states.size();
  rig.timers.Advance(3 * kModemReopenPeriodMs);
  ResetModem(rig.app);  // fails while away: the search goes on
  ASSERT_TRUE(rig.app.modem.callerIdLost);
  rig.timers.Advance(2 * kModemReopenPeriodMs);
  const std::vector<Indicator> whileAway(rig.screen.states.begin() + static_cast<long>(from),
                                         rig.screen.states.end());
  // The poll's mark after each of the five retries, and the reset's, among them.
  EXPECT_GE(whileAway.size(), 6u);
  EXPECT_EQ(whileAway, std::vector<Indicator>(whileAway.size(), Indicator::Setup));

  rig.comm.Plug("COM2");
  rig.timers.Advance(kModemReopenPeriodMs + kModemResetWaitMs + kModemAnswerWaitMs);
  ASSERT_FALSE(rig.app.modem.callerIdLost);
  rig.timers.Advance(kPollPeriodMs);
  EXPECT_EQ(rig.screen.State(), Indicator::Waiting);
}

TEST_F(RecoveryTest, ALossDuringTheSetUpDropsItsTimersAndShowsNoBox) {
  for (uint64_t into : {uint64_t{1000}, uint64_t{kModemResetWaitMs + 500}}) {
    SCOPED_TRACE(into);
    ResetModem(rig.app);
    rig.timers.Advance(into);
    Unplug();
    EXPECT_FALSE(rig.timers.Running(TimerId::ModemReset));
    EXPECT_FALSE(rig.timers.Running(TimerId::ModemAnswer));
    rig.timers.Advance(10000);
    EXPECT_TRUE(rig.screen.boxes.empty());
    rig.comm.Plug("COM2");
    rig.timers.Advance(kModemReopenPeriodMs + kModemResetWaitMs + kModemAnswerWaitMs);
    ASSERT_GE(rig.app.modem.callerIdPort, 0);
    EXPECT_TRUE(rig.comm.PortOf(rig.app.modem.callerIdPort).notifyOn);
  }
}

// Reset Modem and the Setup dialog's OK (which closes the port and opens it
// again the same way) at any point of the loss.
TEST_F(RecoveryTest, AnOpenTheUserAsksForTakesOverFromTheRetries) {
  struct Case {
    const char* what;
    bool viaSetupOk;
    bool deviceBack;
    bool retriesAfter;
  };
  const Case cases[] = {
      {"Reset Modem, modem still away: its box, then the retries go on", false, false, true},
      {"Setup OK, modem still away: its box, then the retries go on", true, false, true},
      {"Reset Modem, modem back: opened at once, no more retries", false, true, false},
      {"Setup OK, modem back: opened at once, no more retries", true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeRig& r = rig;
    if (r.app.modem.callerIdPort >= 0) {
      int id = r.comm.Unplug("COM2");
      OnCommLost(r.app, id);
    }
    r.timers.Advance(7000);  // between two tries
    r.screen.boxes.clear();
    if (c.deviceBack) r.comm.Plug("COM2");
    const int attemptsBefore = r.comm.OpenAttempts("COM2");
    // Nothing may try the port behind the box: the box keeps the clock going.
    int attemptsDuringBox = -1;
    r.screen.whileBoxOpen = [&](const test::FakeScreen::Box&) {
      r.timers.Advance(3 * kModemReopenPeriodMs);
      attemptsDuringBox = r.comm.OpenAttempts("COM2") - attemptsBefore;
    };
    if (c.viaSetupOk) {
      r.comm.CloseComm(r.app.modem.callerIdPort);
      r.app.modem.callerIdPort = kNoPort;
      r.app.modem.callerIdPort = OpenCallerIdPort(r.app);
    } else {
      ResetModem(r.app);
    }
    r.screen.whileBoxOpen = nullptr;
    EXPECT_EQ(r.app.modem.callerIdPort >= 0, c.deviceBack);
    EXPECT_EQ(r.timers.Running(TimerId::ModemReopen), c.retriesAfter);
    if (c.deviceBack) {
      EXPECT_TRUE(r.screen.boxes.empty());
    } else {
      ASSERT_EQ(r.screen.boxes.size(), 1u);
      EXPECT_EQ(r.screen.boxes[0].text, "Could not open CallerID port.");
      EXPECT_EQ(attemptsDuringBox, 1) << "only the user's own open";
      // The retries still find the modem once it is plugged in.
      r.comm.Plug("COM2");
      r.timers.Advance(kModemReopenPeriodMs);
      EXPECT_GE(r.app.modem.callerIdPort, 0);
    }
    r.timers.Advance(kModemResetWaitMs + kModemAnswerWaitMs + 30000);
    EXPECT_FALSE(r.timers.Running(TimerId::ModemReopen));
    EXPECT_EQ(r.comm.OpenCount(), 1);
    EXPECT_TRUE(CallTaken());
  }
}

TEST_F(RecoveryTest, AFailedOpenOfAModemThatWasNeverLostDoesNotRetry) {
  rig.comm.DeviceNamed("COM2").openResults = {IE_BADID};
  ResetModem(rig.app);
  ASSERT_EQ(rig.screen.boxes.size(), 1u);
  EXPECT_FALSE(rig.timers.Running(TimerId::ModemReopen));
  rig.timers.Advance(60000);
  EXPECT_EQ(rig.comm.OpenAttempts("COM2"), 2);
}

TEST_F(RecoveryTest, ShutDownStopsTheRetries) {
  Unplug();
  rig.timers.Advance(kModemReopenPeriodMs);
  ShutDown(rig.app);
  EXPECT_FALSE(rig.timers.Running(TimerId::ModemReopen));
  const int attempts = rig.comm.OpenAttempts("COM2");
  rig.comm.Plug("COM2");
  rig.timers.Advance(60000);
  EXPECT_EQ(rig.comm.OpenAttempts("COM2"), attempts);
  EXPECT_EQ(rig.comm.OpenCount(), 0);
}

// A page under way when its port's device vanishes: the separate paging modem,
// or the Caller ID modem that carries the pages when there is no other.
TEST_F(RecoveryTest, APagingPortThatVanishesKeepsTheHangUpTimeAndTheRestart) {
  for (int pagePort : {3, 0}) {
    SCOPED_TRACE(pagePort);
    FakeRig r;
    r.app.profileDir = test::MakeTempDir("tolvane-recovery");
    ASSERT_FALSE(r.app.profileDir.empty());
    r.app.stateDir = r.app.profileDir + "/state";
    r.app.settings.CallerIDPort = 2;
    r.app.settings.PagePort = static_cast<int16_t>(pagePort);
    r.app.settings.Paging = true;
    r.app.settings.PageWait = 1;
    r.app.settings.PageCharWait = 100;
    r.app.settings.SharePageModem = true;
    r.app.settings.SharedEXEFileName = "/opt/term/term";
    r.programs.processes = {{4242, "/opt/term/term", false}};
    r.programs.closeRemoves = true;
    r.app.modem.callerIdPort = OpenCallerIdPort(r.app);
    r.timers.SetTimer(TimerId::Poll, kPollPeriodMs);
    r.timers.Advance(5000);
    r.comm.Receive(r.app.modem.callerIdPort, kCall);
    r.comm.DeliverAll(r.app);
    r.timers.Advance(1000);  // reported at once, then paged one second later
    ASSERT_TRUE(r.timers.Running(TimerId::DialPacing));
    const uint64_t dialAt = r.timers.Now();
    const int pagedOn = r.app.page.pagingPort;
    ASSERT_NE(r.comm.Written(pagedOn).find("ATDT "), std::string::npos);

    const std::string device = pagePort ? "COM3" : "COM2";
    OnCommLost(r.app, r.comm.Unplug(device));
    ASSERT_TRUE(r.timers.AdvanceUntil([&] { return !r.programs.started.empty(); }, 60000));
    // Hung up (dialLength + 1) pacing ticks after the dial, as if nothing had happened.
    const uint64_t expected = dialAt + static_cast<uint64_t>(r.app.page.dialLength + 1) * 100;
    EXPECT_EQ(r.timers.Now(), expected);
    EXPECT_EQ(r.programs.started, std::vector<std::string>{"/opt/term/term"});
    EXPECT_FALSE(r.timers.Running(TimerId::DialPacing));
    EXPECT_TRUE(r.screen.boxes.empty());
    if (pagePort) {
      EXPECT_FALSE(r.comm.IsOpen(pagedOn)) << "the vanished paging port is still closed";
      EXPECT_FALSE(r.timers.Running(TimerId::ModemReopen));
    } else {
      EXPECT_TRUE(r.timers.Running(TimerId::ModemReopen));
    }
    std::filesystem::remove_all(r.app.profileDir);
  }
}

using test::RandomBytes;

TEST_F(RecoveryTest, HostileInputLeavesTheFieldsBoundedAndTheNextCallIsTaken) {
  struct Case {
    const char* what;
    std::string text;
  };
  const Case cases[] = {
      {"line noise of every byte value", RandomBytes(256 * 1024, true, 1)},
      {"a stream with no line feed at all", RandomBytes(512 * 1024, false, 2)},
      {"NUL bytes", std::string(5000, '\0') + "\r\n"},
      {"bytes above 127", std::string(3000, '\xE9') + "\r\n" + std::string(700, '\xFF')},
      {"a labelled line far longer than the queue", "NAME = " + std::string(8000, 'N') + "\r\n"},
      {"a flood of line feeds", std::string(64 * 1024, '\n')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t lines = rig.screen.lines.size();
    ModemSends(c.text);
    EXPECT_EQ(rig.comm.Waiting(rig.app.modem.callerIdPort), 0u) << "the modem's text stopped being read";
    for (const std::string* field :
         {&rig.app.call.date, &rig.app.call.time, &rig.app.call.number, &rig.app.call.name}) {
      EXPECT_LT(field->size(), kCallFieldCapacity);
    }
    // A long NAME line is a (nonsense) call of its own; nothing else is said.
    rig.timers.Advance(kPollPeriodMs);
    EXPECT_LE(rig.screen.lines.size(), lines + 1);
    EXPECT_TRUE(CallTaken());
    EXPECT_EQ(rig.screen.lines.back(), kCallLine);
  }
  EXPECT_TRUE(rig.screen.boxes.empty());
}

}  // namespace
}  // namespace tolvane
