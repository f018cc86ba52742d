// `tolvane --headless` against the modem simulator, with no display at all:
// the window's program hands over to the one without a window, which loads
// no Qt, logs a call and hands it to the OnCall program; the window runs the
// OnCall program too; and the window and the service never both hold the
// modem. The service's own behaviour is tested in tests/service/.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "support/headless_fixture.h"

namespace tolvane::e2e {
namespace {

using HeadlessTest = HeadlessFixture;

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

// Where the program without a window is not beside the window's program nor
// in its libexec folder, --headless says so and fails; no window opens.
TEST_F(HeadlessTest, WithoutItsProgramHeadlessSaysSoAndFails) {
  const std::string bin = home + "/bin";
  ASSERT_EQ(::mkdir(bin.c_str(), 0700), 0);
  std::filesystem::copy_file(std::string(TOLVANE_BINARY_DIR) + "/tolvane", bin + "/tolvane");
  const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " + bin +
                              "/tolvane --headless 2>&1; echo \"status $?\"";
  FILE* p = ::popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[512];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ::pclose(p);
  EXPECT_EQ(out, "cannot start tolvane without its window (" + bin +
                     "/tolvane-headless): No such file or directory\nstatus 1\n");
}

}  // namespace
}  // namespace tolvane::e2e
