// `tolvane --headless` against the modem simulator, with no display at all:
// a call logged and handed to the OnCall program, a page sent, SIGHUP
// reading the profile again, the first start without a profile, and the
// window and the service never holding the modem both. Also the window's
// OnCall program.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <iostream>
#include <string>

#include "support/harness.h"

namespace tolvane::e2e {
namespace {

constexpr int kStartTimeoutMs = 20000;
constexpr const char* kCallLine = "Call: 03/21  02:05 pm  (123) 456-7890  JOHN DOE";

class HeadlessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home = MakeTempDir();
    ASSERT_FALSE(home.empty());
  }
  void TearDown() override {
    service.Kill();
    other.Kill();
    callerId.Stop();
    paging.Stop();
    if (HasFailure()) {
      std::cerr << "--- service output:\n"
                << service.Output() << "\n--- other output:\n"
                << other.Output() << "\n--- Caller ID modem received:\n"
                << callerId.Received() << "\n";
    }
    RemoveTree(home);
  }

  void StartCallerIdModem() { ASSERT_TRUE(callerId.Start(home, {"--clock", "03211405"})); }

  // Waits until the modem has been sent the set-up command (from entry
  // `from` on) and the service says it listens.
  void AwaitReady(const std::string& setup = "AT#CID=1\r", size_t from = 0) {
    auto atz = callerId.WaitReceived("ATZ\r", kStartTimeoutMs, from);
    ASSERT_TRUE(atz) << "no reset reached the modem";
    ASSERT_TRUE(callerId.WaitReceived(setup, 15000, *atz)) << "no set-up command reached the modem";
    ASSERT_TRUE(WaitFor([&] { return Count(service.Output(), "Modem Ready") > readySeen; }, 15000));
    ++readySeen;
  }

  static size_t Count(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
  }

  bool AwaitLogged(const std::string& line) {
    return WaitFor([&] { return ReadCallLogIn(home).find(line) != std::string::npos; }, 10000);
  }

  std::string home;
  ModemSim callerId;
  ModemSim paging;
  Program service;
  Program other;
  size_t readySeen = 0;
};

TEST_F(HeadlessTest, LogsACallAndRunsTheOnCallProgramWithoutADisplayOrQt) {
  StartCallerIdModem();
  ASSERT_TRUE(WriteProfile(home, {{"CallerIDPort", "2"}, {"Paging", "0"}}, {{"COM2", callerId.slave()}}));
  // The OnCall program: a stand-in of this test's own that writes out the
  // call it was given.
  const std::string hook = home + "/tolvane-e2e-hook-" + std::to_string(getpid());
  const std::string envFile = home + "/hook.env";
  ASSERT_TRUE(
      WriteFile(hook, "#!/bin/sh\nenv | grep '^TOLVANE_' | sort > \"$1.tmp\" && mv \"$1.tmp\" \"$1\"\n"));
  ::chmod(hook.c_str(), 0700);
  const std::string profile = ProfileDirIn(home) + "/TOLVANE.INI";
  ASSERT_TRUE(WriteFile(
      profile, ReadFile(profile).value_or("") + "[Hooks]\r\nOnCall=" + hook + " " + envFile + "\r\n"));

  ASSERT_TRUE(service.StartHeadless(home));
  AwaitReady();
  // It is the program without a window, and no Qt library is loaded.
  const std::string maps = ReadFile("/proc/" + std::to_string(service.pid()) + "/maps").value_or("");
  ASSERT_FALSE(maps.empty());
  EXPECT_EQ(maps.find("libQt6"), std::string::npos);
  EXPECT_NE(maps.find("tolvane-headless"), std::string::npos);

  ASSERT_TRUE(callerId.Command("call 1234567890 JOHN DOE"));
  ASSERT_TRUE(AwaitLogged(kCallLine)) << "the call never reached the log";
  EXPECT_EQ(ReadCallLogIn(home), std::string(kCallLine) + "\r\n");
  ASSERT_TRUE(WaitFor([&] { return ReadFile(envFile).has_value(); }, 10000))
      << "the OnCall program did not run";
  const std::string env = *ReadFile(envFile);
  for (const char* line : {"TOLVANE_NUMBER=1234567890\n", "TOLVANE_NAME=JOHN DOE\n", "TOLVANE_DATE=0321\n",
                           "TOLVANE_TIME=1405\n", "TOLVANE_LINE=COM2\n", "TOLVANE_ACTION=shown\n",
                           "TOLVANE_REPORT=Call: 03/21  02:05 pm  (123) 456-7890  JOHN DOE\n"}) {
    EXPECT_NE(env.find(line), std::string::npos) << line << " in\n" << env;
  }
  // What the window would show is on standard error.
  const std::string out = service.Output();
  EXPECT_NE(out.find("Setting Up Modem...\n"), std::string::npos) << out;
  EXPECT_NE(out.find(std::string(kCallLine) + "\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("display"), std::string::npos) << out;

  EXPECT_EQ(service.Stop(), std::optional<int>(0));
  EXPECT_NE(callerId.Received().find("ATZ\r"), std::string::npos);
}

// OnCall programs that take their time hold up no call, and SIGINT ends the
// service as Close does while they still run.
TEST_F(HeadlessTest, SlowOnCallProgramsHoldUpNoCallAndSigintEndsItAsClose) {
  StartCallerIdModem();
  ASSERT_TRUE(WriteProfile(home, {{"CallerIDPort", "2"}, {"Paging", "0"}}, {{"COM2", callerId.slave()}}));
  const std::string hook = home + "/tolvane-e2e-slow-hook-" + std::to_string(getpid());
  const std::string release = home + "/release";
  // It waits until the test lets it go, or for 40 s at most, so that
  // nothing of it outlives a test that failed.
  ASSERT_TRUE(WriteFile(hook,
                        "#!/bin/sh\necho \"$TOLVANE_NUMBER\" >> \"$1.started\"\ni=0\n"
                        "while [ ! -e \"$1\" ] && [ $i -lt 400 ]; do sleep 0.1; i=$((i+1)); done\n"));
  ::chmod(hook.c_str(), 0700);
  const std::string profile = ProfileDirIn(home) + "/TOLVANE.INI";
  ASSERT_TRUE(WriteFile(
      profile, ReadFile(profile).value_or("") + "[Hooks]\r\nOnCall=" + hook + " " + release + "\r\n"));
  ASSERT_TRUE(service.StartHeadless(home));
  AwaitReady();
  ASSERT_TRUE(callerId.Command("call 1234567890 JOHN DOE"));
  ASSERT_TRUE(AwaitLogged(kCallLine));
  ASSERT_TRUE(WaitFor([&] { return ReadFile(release + ".started").has_value(); }, 10000));
  ASSERT_TRUE(callerId.Command("call 5550123 JANE ROE"));
  ASSERT_TRUE(AwaitLogged("5550123  JANE ROE")) << "the second call waited for the first call's program";
  EXPECT_TRUE(
      WaitFor([&] { return ReadFile(release + ".started").value_or("") == "1234567890\n5550123\n"; }, 10000));

  ASSERT_TRUE(service.Signal(SIGINT));
  EXPECT_EQ(service.Stop(), std::optional<int>(0));
  // The modem was let go: the next start opens it.
  const size_t before = callerId.Log().size();
  ASSERT_TRUE(service.StartHeadless(home));
  readySeen = 0;  // its output starts afresh
  AwaitReady("AT#CID=1\r", before);
  EXPECT_EQ(service.Stop(), std::optional<int>(0));
  WriteFile(release, "");
}

TEST_F(HeadlessTest, PagesThroughASeparatePagingModem) {
  StartCallerIdModem();
  ASSERT_TRUE(paging.Start(home));
  ASSERT_TRUE(WriteProfile(home,
                           {{"CallerIDPort", "2"},
                            {"Paging", "1"},
                            {"PagePort", "3"},
                            {"PageWait", "1"},
                            {"PageCharWait", "50"},
                            {"PagerNumber", "555-1212"},
                            {"PagerPrefix", ","},
                            {"PagerSuffix", "#"},
                            {"SendTime", "1"}},
                           {{"COM2", callerId.slave()}, {"COM3", paging.slave()}}));
  ASSERT_TRUE(service.StartHeadless(home));
  AwaitReady();
  ASSERT_TRUE(callerId.Command("call 1234567890 JOHN DOE"));
  ASSERT_TRUE(AwaitLogged(kCallLine));
  ASSERT_TRUE(paging.WaitReceived("ATH0\r\n", 20000)) << "no page and hang-up on the paging modem";
  EXPECT_EQ(paging.Received(), "ATDT 555-1212,12345678901405#;\r\nATH0\r\n");
  ASSERT_TRUE(WaitFor(
      [&] { return service.Output().find("Page: \"12345678901405\" -> 555-1212") != std::string::npos; },
      5000))
      << service.Output();
  EXPECT_EQ(service.Stop(), std::optional<int>(0));
}

TEST_F(HeadlessTest, SighupReadsTheProfileAgainAndReopensTheModem) {
  StartCallerIdModem();
  ASSERT_TRUE(WriteProfile(home, {{"CallerIDPort", "2"}, {"Paging", "0"}}, {{"COM2", callerId.slave()}}));
  ASSERT_TRUE(service.StartHeadless(home));
  AwaitReady();
  const size_t before = callerId.Log().size();
  ASSERT_TRUE(WriteProfile(home, {{"CallerIDPort", "2"}, {"Paging", "0"}, {"ModemSetup", "AT+VCID=1"}},
                           {{"COM2", callerId.slave()}}));
  ASSERT_TRUE(service.Signal(SIGHUP));
  AwaitReady("AT+VCID=1\r", before);
  EXPECT_NE(service.Output().find("Settings read again from " + ProfileDirIn(home) + "/TOLVANE.INI."),
            std::string::npos);
  // Still taking calls, with the profile as it is now.
  ASSERT_TRUE(callerId.Command("call 1234567890 JOHN DOE"));
  ASSERT_TRUE(AwaitLogged(kCallLine));
  EXPECT_TRUE(service.Running()) << "SIGHUP is no close request";
  EXPECT_EQ(service.Stop(), std::optional<int>(0));
}

TEST_F(HeadlessTest, FirstStartWithoutAProfileSaysSoAndOpensNoPortUntilSighup) {
  StartCallerIdModem();
  ASSERT_TRUE(service.StartHeadless(home));
  ASSERT_TRUE(WaitFor([&] { return service.Output().find("No settings yet: write ") != std::string::npos; },
                      kStartTimeoutMs))
      << service.Output();
  ASSERT_TRUE(service.Running());
  EXPECT_FALSE(ReadFile(ProfileDirIn(home) + "/TOLVANE.INI").has_value()) << "nothing is saved for the user";
  ASSERT_TRUE(WriteProfile(home, {{"CallerIDPort", "2"}, {"Paging", "0"}}, {{"COM2", callerId.slave()}}));
  EXPECT_EQ(callerId.Received(), "");
  ASSERT_TRUE(service.Signal(SIGHUP));
  AwaitReady();
  EXPECT_EQ(service.Stop(), std::optional<int>(0));
}

// The window hands calls to the OnCall program as the service does; one that
// fails (this one ends with status 4) does not disturb it.
TEST_F(HeadlessTest, TheWindowRunsTheOnCallProgramToo) {
  StartCallerIdModem();
  ASSERT_TRUE(WriteProfile(home, {{"CallerIDPort", "2"}, {"Paging", "0"}}, {{"COM2", callerId.slave()}}));
  const std::string hook = home + "/tolvane-e2e-window-hook-" + std::to_string(getpid());
  const std::string envFile = home + "/hook.env";
  ASSERT_TRUE(WriteFile(hook, "#!/bin/sh\nprintf '%s' \"$TOLVANE_REPORT\" > \"$1\"\nexit 4\n"));
  ::chmod(hook.c_str(), 0700);
  const std::string profile = ProfileDirIn(home) + "/TOLVANE.INI";
  ASSERT_TRUE(WriteFile(
      profile, ReadFile(profile).value_or("") + "[Hooks]\r\nOnCall=" + hook + " " + envFile + "\r\n"));
  ASSERT_TRUE(other.Start(home));
  ASSERT_TRUE(callerId.WaitReceived("AT#CID=1\r", kStartTimeoutMs));
  // Listening 2 s after the set-up command.
  const long long until = NowMs() + 3500;
  WaitFor([&] { return NowMs() >= until; }, 10000);
  ASSERT_TRUE(callerId.Command("call 1234567890 JOHN DOE"));
  ASSERT_TRUE(AwaitLogged(kCallLine));
  ASSERT_TRUE(WaitFor([&] { return ReadFile(envFile).value_or("") == kCallLine; }, 10000))
      << "the OnCall program did not get the call: " << ReadFile(envFile).value_or("(none)");
  EXPECT_TRUE(other.Running());
  EXPECT_EQ(other.Stop(), std::optional<int>(0));
}

// The window and the service never both hold the modem, in either order,
// and the second to start names the first.
TEST_F(HeadlessTest, TheSecondToStartSaysWhichProgramHoldsThePort) {
  StartCallerIdModem();
  ASSERT_TRUE(WriteProfile(home, {{"CallerIDPort", "2"}, {"Paging", "0"}}, {{"COM2", callerId.slave()}}));
  ASSERT_TRUE(other.Start(home));  // the window first
  ASSERT_TRUE(callerId.WaitReceived("AT#CID=1\r", kStartTimeoutMs));
  ASSERT_TRUE(service.StartHeadless(home));
  const std::string held = "COM2 is " + callerId.slave() + ": in use by another program (tolvane, process " +
                           std::to_string(other.pid()) + ").";
  ASSERT_TRUE(WaitFor([&] { return service.Output().find(held) != std::string::npos; }, kStartTimeoutMs))
      << service.Output();
  EXPECT_NE(service.Output().find("Error!: Could not open CallerID port."), std::string::npos);
  EXPECT_TRUE(service.Running()) << "it waits for the port to be let go and a reload";
  EXPECT_EQ(other.Stop(), std::optional<int>(0));
  // The window is gone: a reload takes the modem.
  const size_t before = callerId.Log().size();
  ASSERT_TRUE(service.Signal(SIGHUP));
  AwaitReady("AT#CID=1\r", before);

  // The service first: a second one says the service holds it.
  Program second;
  ASSERT_TRUE(second.StartHeadless(home));
  const std::string byService =
      "in use by another program (tolvane-headless, process " + std::to_string(service.pid()) + ").";
  EXPECT_TRUE(WaitFor([&] { return second.Output().find(byService) != std::string::npos; }, kStartTimeoutMs))
      << second.Output();
  EXPECT_EQ(second.Stop(), std::optional<int>(0));
  ASSERT_TRUE(callerId.Command("call 1234567890 JOHN DOE"));
  EXPECT_TRUE(AwaitLogged(kCallLine)) << "the first keeps taking calls";
  EXPECT_EQ(service.Stop(), std::optional<int>(0));
}

}  // namespace
}  // namespace tolvane::e2e
