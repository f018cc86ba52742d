// The Caller ID modem control over the real port layer, against the modem simulator on its
// pseudo-terminal: the reset at open, the set-up command when ModemReset fires, "Modem Ready"
// after ModemAnswer, a played call parsed line by line into a ready call, and the device going away. The
// window timers run on the virtual clock of the shared fakes and are fired from the test once the simulator
// has seen what should come before; the port is fed by a PollLoop, as the Qt loop would.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "cycle/call_cycle.h"
#include "modem/modem_control.h"
#include "platform/poll_loop.h"
#include "platform/posix_comm.h"
#include "settings/ports.h"
#include "support/fakes.h"
#include "support/harness.h"

namespace tolvane {
namespace {

constexpr int kWaitMs = 20000;

// A call field up to the end of its line.
std::string Line(const std::string& value) { return value.substr(0, value.find_first_of("\r\n")); }

class ModemIntegration : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.empty());
    // The Caller ID port COM2 is the simulator's link, named in [Ports] as a user would.
    std::ofstream(dir_ + "/TOLVANE.INI") << "[Ports]\r\nCOM2=" << dir_ << "/modem\r\n";

    comm_.emplace(
        loop_, [this](int comNumber) { return DevicePathFor(app_->ports, comNumber); },
        CommCallbacks{[this](int) { OnCommNotify(*app_); }, [this](int id) { OnCommLost(*app_, id); }});
    app_.emplace(*comm_, timers_, screen_, programs_);
    app_->profileDir = dir_;
    app_->ports = LoadPortMap(dir_);
    app_->stateDir = app_->profileDir + "/state";
    app_->settings.CallerIDPort = 2;
    app_->settings.DeluxeCallerID = true;
    timers_.onTick = [this](TimerId id) { OnTimer(*app_, id); };
  }

  void TearDown() override {
    if (app_ && app_->modem.callerIdPort >= 0) comm_->CloseComm(app_->modem.callerIdPort);
    app_.reset();
    comm_.reset();
    sim_.Stop();
  }

  // The simulator behind the link COM2 names, logging what it receives.
  bool StartSim(std::vector<std::string> args) {
    args.push_back("--link");
    args.push_back(dir_ + "/modem");
    return sim_.Start(dir_, args);
  }

  // Runs the port's loop until the simulator has received text (everything so far ends with it).
  bool UntilReceived(const std::string& text) {
    return loop_.RunUntil(
        [&] {
          std::string all = sim_.Received();
          return all.size() >= text.size() && all.compare(all.size() - text.size(), text.size(), text) == 0;
        },
        kWaitMs);
  }
  // Runs the loop until count bytes wait in the port's input queue.
  bool UntilQueued(int count) {
    return loop_.RunUntil(
        [&] {
          ComStat stat;
          comm_->GetCommError(app_->modem.callerIdPort, &stat);
          return stat.cbInQue >= count;
        },
        kWaitMs);
  }

  test::TempDir tmp_{"modem-integration"};
  std::string dir_ = tmp_.path();
  e2e::ModemSim sim_;
  PollLoop loop_;
  test::FakeTimers timers_;
  test::FakeScreen screen_;
  test::FakePrograms programs_;
  std::optional<PosixComm> comm_;
  std::optional<App> app_;
};

TEST_F(ModemIntegration, SetsUpTheModemAndTakesACall) {
  ASSERT_TRUE(StartSim({"--clock", "03211405"}));
  App& app = *app_;
  app.modem.callerIdPort = OpenCallerIdPort(app);
  ASSERT_GE(app.modem.callerIdPort, 0);
  EXPECT_TRUE(screen_.boxes.empty());

  // The reset goes out at once; the modem echoes it and answers.
  ASSERT_TRUE(UntilReceived("ATZ\r"));
  EXPECT_EQ(sim_.Received(), "ATZ\r");
  ASSERT_TRUE(UntilQueued(int(std::string("ATZ\r\r\nOK\r\n").size())));

  // ModemReset, 3 s after the open: the set-up command (the reset's answer flushed before it).
  timers_.Advance(kModemResetWaitMs);
  EXPECT_EQ(timers_.FiredAt(TimerId::ModemReset), std::vector<uint64_t>{3000});
  ASSERT_TRUE(UntilReceived("AT#CID=1\r"));
  EXPECT_EQ(sim_.Received(), "ATZ\rAT#CID=1\r");
  const std::string answer = "AT#CID=1\r\r\nOK\r\n";
  ASSERT_TRUE(UntilQueued(int(answer.size())));

  // ModemAnswer, 2 s later: the echo and OK hold no "ER".
  timers_.Advance(kModemAnswerWaitMs);
  EXPECT_EQ(timers_.FiredAt(TimerId::ModemAnswer), std::vector<uint64_t>{5000});
  EXPECT_EQ(screen_.lines, (std::vector<std::string>{"Setting Up Modem...", "Modem Ready"}));
  EXPECT_TRUE(screen_.boxes.empty());
  EXPECT_EQ(screen_.State(), Indicator::Setup);

  // A call, at 2400 baud: each line feed is one notification and one block for the parser.
  sim_.Command("call 2125551234 JOHN DOE");
  ASSERT_TRUE(loop_.RunUntil([&] { return screen_.State() == Indicator::Ringing; }, kWaitMs));
  EXPECT_EQ(app.call.callReady, 0);
  ASSERT_TRUE(loop_.RunUntil([&] { return app.call.callReady == 1; }, kWaitMs));
  EXPECT_EQ(Line(app.call.date), "0321");
  EXPECT_EQ(Line(app.call.time), "1405");
  EXPECT_EQ(Line(app.call.number), "2125551234");
  EXPECT_EQ(Line(app.call.name), "JOHN DOE");

  // The device goes away: the owner hears of it once.
  sim_.Command("unplug");
  ASSERT_TRUE(loop_.RunUntil([&] { return screen_.CountLines("Caller ID modem lost") == 1; }, kWaitMs));
  EXPECT_EQ(screen_.State(), Indicator::Setup);
}

TEST_F(ModemIntegration, RejectedSetUpCommandIsAModemError) {
  ASSERT_TRUE(StartSim({"--error", "AT#CID"}));
  App& app = *app_;
  app.modem.callerIdPort = OpenCallerIdPort(app);
  ASSERT_GE(app.modem.callerIdPort, 0);
  ASSERT_TRUE(UntilReceived("ATZ\r"));
  // The whole answer to the reset first: the set-up's flush must not leave half of it behind.
  ASSERT_TRUE(UntilQueued(int(std::string("ATZ\r\r\nOK\r\n").size())));
  timers_.Advance(kModemResetWaitMs);
  ASSERT_TRUE(UntilReceived("AT#CID=1\r"));
  ASSERT_TRUE(UntilQueued(int(std::string("AT#CID=1\r\r\nERROR\r\n").size())));
  timers_.Advance(kModemAnswerWaitMs);
  EXPECT_EQ(screen_.lines,
            (std::vector<std::string>{"Setting Up Modem...", "Modem Error (setting up for Caller ID)."}));
}

// While a lost modem is looked for, each try opens the device of the port
// map as it was read; the profile is not read again per try (a profile that
// names another device by now is only taken up by Reset or Setup).
TEST_F(ModemIntegration, ALostModemIsLookedForThroughTheMapAsReadNotThroughTheProfile) {
  ASSERT_TRUE(StartSim({"--clock", "03211405"}));
  App& app = *app_;
  app.modem.callerIdPort = OpenCallerIdPort(app);
  ASSERT_GE(app.modem.callerIdPort, 0);
  ASSERT_TRUE(UntilReceived("ATZ\r"));

  std::ofstream(dir_ + "/TOLVANE.INI", std::ios::trunc) << "[Ports]\r\nCOM2=" << dir_ << "/not-the-modem\r\n";
  sim_.Command("unplug");
  ASSERT_TRUE(loop_.RunUntil([&] { return screen_.CountLines("Caller ID modem lost") == 1; }, kWaitMs));
  ASSERT_EQ(app.modem.callerIdPort, kNoPort);
  const std::filesystem::path link = dir_ + "/modem";
  sim_.Command("plug");  // a new device behind the same link
  ASSERT_TRUE(loop_.RunUntil(
      [&] {
        std::error_code ec;
        auto target = std::filesystem::read_symlink(link, ec);
        return !ec && std::filesystem::exists(target);  // unplugging took the link away
      },
      kWaitMs));

  // The retries, every 5 s, until one finds the link's new device.
  ASSERT_TRUE(timers_.AdvanceUntil([&] { return app.modem.callerIdPort >= 0; }, 10 * kModemReopenPeriodMs));
  ASSERT_TRUE(UntilReceived("ATZ\rATZ\r"));
  EXPECT_EQ(comm_->DevicePathOf(2), dir_ + "/modem");
}

}  // namespace
}  // namespace tolvane
