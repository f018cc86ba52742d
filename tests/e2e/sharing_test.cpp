// The built program with a shared paging modem whose port cannot be opened:
// the program that shares it is asked to close when the call is taken, and
// is running again while the page's error box still waits for its OK. The
// other program is a copy of this test binary under a name no other run uses
// ("pagershare-<n>.exe"), named in the setting with arguments; a second copy
// whose own name differs but which lives in a folder of that name is left
// alone.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "support/harness.h"
#include "support/program_fixture.h"

namespace {

// A copy of this binary named "pagershare-<n>.exe" is the other program: it waits
// for a signal before any test runs.
[[maybe_unused]] const bool kIsStandIn = [] {
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return false;
  std::string path(exe, static_cast<size_t>(n));
  const std::string name = path.substr(path.find_last_of('/') + 1);
  // "pagerfork-<n>.exe" ignores the close request and forks away from the
  // pid it was started with, as some terminal programs do.
  if (name.rfind("pagerfork-", 0) == 0) {
    signal(SIGTERM, SIG_IGN);
    if (fork() != 0) _exit(0);
    for (;;) pause();
  }
  if (name.rfind("pagershare-", 0) != 0) return false;
  for (;;) pause();
}();

}  // namespace

namespace tolvane::e2e {
namespace {

constexpr const char* kCallLine = "Call: 03/21  02:05 pm  (123) 456-7890  JOHN DOE";

class SharingTest : public ProgramFixture {
 protected:
  void StopAll() override {
    program.Kill();
    callerId.Stop();
    // Every copy still running, ours or started by the program: only our
    // stand-ins run from home.
    for (pid_t pid : CopiesUnder(home)) kill(pid, SIGKILL);
    for (pid_t pid : children) waitpid(pid, nullptr, 0);
  }
  std::string Diagnostics() const override { return "--- program output:\n" + program.Output() + "\n"; }

  std::string MakeStandIn(const std::string& folder, const std::string& name) {
    std::filesystem::create_directories(folder);
    std::string path = folder + "/" + name;
    std::filesystem::copy_file("/proc/self/exe", path);
    chmod(path.c_str(), 0755);
    return path;
  }

  pid_t Run(const std::string& path) {
    pid_t pid = fork();
    if (pid == 0) {
      execl(path.c_str(), path.c_str(), "--port", "/dev/ttyS1", static_cast<char*>(nullptr));
      _exit(127);
    }
    children.push_back(pid);
    return pid;
  }

  // Processes of ours whose executable is exePath, or lies under a folder.
  static std::vector<pid_t> Copies(const std::function<bool(const std::string&)>& match) {
    std::vector<pid_t> pids;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string name = entry.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      char exe[4096];
      ssize_t n = readlink((entry.path() / "exe").c_str(), exe, sizeof exe - 1);
      if (n > 0 && match(std::string(exe, static_cast<size_t>(n)))) pids.push_back(std::stoi(name));
    }
    return pids;
  }
  static std::vector<pid_t> CopiesOf(const std::string& exePath) {
    return Copies([&](const std::string& exe) { return exe == exePath; });
  }
  static std::vector<pid_t> CopiesUnder(const std::string& folder) {
    return Copies([&](const std::string& exe) { return exe.rfind(folder + "/", 0) == 0; });
  }

  ModemSim callerId;
  Program program;
  std::vector<pid_t> children;
};

TEST_F(SharingTest, AnAbandonedPageHasTheSharingProgramRunningAgainWhileItsBoxWaits) {
  const std::string id = std::to_string(getpid());
  // Each name ends in ".exe", so that no run's base name is a part of
  // another run's ("pagershare-12" of "pagershare-123").
  const std::string standIn = MakeStandIn(home + "/bin", "pagershare-" + id + ".exe");
  // Its own name does not hold the other's; its folder's name does.
  const std::string bystander =
      MakeStandIn(home + "/pagershare-" + id + ".exe.d", "pagershare-bystander-" + id + ".exe");
  const pid_t user = Run(standIn);
  const pid_t other = Run(bystander);
  ASSERT_TRUE(
      WaitFor([&] { return CopiesOf(standIn).size() == 1 && CopiesOf(bystander).size() == 1; }, 20000));

  ASSERT_TRUE(callerId.Start(home, {"--clock", "03211405"}));
  ASSERT_TRUE(WriteProfile(home,
                           {{"CallerIDPort", "2"},
                            {"Paging", "1"},
                            {"PagePort", "3"},
                            {"PageWait", "1"},
                            {"SharePageModem", "1"},
                            {"SharedEXEFileName", standIn + " --port /dev/ttyS1"}},
                           {{"COM2", callerId.slave()}, {"COM3", home + "/no-such-modem"}}));
  ASSERT_TRUE(program.Start(home));
  ASSERT_TRUE(callerId.WaitReceived("AT#CID=1\r", 20000)) << "the Caller ID modem was never set up";
  // The answer is checked 2 s after the set-up command; then the port listens.
  const long long listening = NowMs() + 3500;
  WaitFor([&] { return NowMs() >= listening; }, 10000);

  ASSERT_TRUE(callerId.Command("call 1234567890 JOHN DOE"));
  ASSERT_TRUE(WaitFor([&] { return ReadCallLogIn(home).find(kCallLine) != std::string::npos; }, 10000));

  // The user's copy got the close request when the call was taken.
  int status = 0;
  ASSERT_TRUE(WaitFor([&] { return waitpid(user, &status, WNOHANG) == user; }, 10000));
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  // A second later the page finds COM3 missing and its box opens; nobody
  // answers it here. The program runs again all the same, with its arguments.
  ASSERT_TRUE(WaitFor([&] { return CopiesOf(standIn).size() == 1; }, 15000))
      << "no restart while the box waits";
  const pid_t restarted = CopiesOf(standIn)[0];
  // Read once the new copy has its arguments in place: a copy just started
  // under the sanitizers can show an empty command line for a moment.
  std::string cmdline;
  WaitFor(
      [&] {
        cmdline = ReadFile("/proc/" + std::to_string(restarted) + "/cmdline").value_or("");
        return !cmdline.empty();
      },
      5000);
  EXPECT_EQ(cmdline, standIn + std::string("\0--port\0/dev/ttyS1\0", 19));
  EXPECT_TRUE(program.Running());
  // Its folder's name holds the program's name; it is another program.
  EXPECT_EQ(CopiesOf(bystander), std::vector<pid_t>{other});
  EXPECT_EQ(waitpid(other, &status, WNOHANG), 0);
}

// A sharing program that forks away from the pid it was started with and
// ignores the close request is found by its name, as the close finds it: it
// is not started again, where each call used to add one more copy.
TEST_F(SharingTest, AProgramThatForksAwayIsNotStartedAgainWithEveryCall) {
  const std::string standIn = MakeStandIn(home + "/bin", "pagerfork-" + std::to_string(getpid()) + ".exe");
  // The user's own copy, running away from its pid already.
  Run(standIn);
  ASSERT_TRUE(WaitFor([&] { return CopiesOf(standIn).size() == 1; }, 20000));
  ASSERT_TRUE(callerId.Start(home, {"--clock", "03211405"}));
  ASSERT_TRUE(WriteProfile(home,
                           {{"CallerIDPort", "2"},
                            {"Paging", "1"},
                            {"PagePort", "3"},
                            {"PageWait", "1"},
                            {"SharePageModem", "1"},
                            {"SharedEXEFileName", standIn}},
                           {{"COM2", callerId.slave()}, {"COM3", home + "/no-such-modem"}}));
  ASSERT_TRUE(program.Start(home));
  ASSERT_TRUE(callerId.WaitReceived("AT#CID=1\r", 20000)) << "the Caller ID modem was never set up";
  const long long listening = NowMs() + 3500;
  WaitFor([&] { return NowMs() >= listening; }, 10000);

  auto calls = [&] {
    const std::string log = ReadCallLogIn(home);
    size_t n = 0;
    for (size_t at = log.find(kCallLine); at != std::string::npos; at = log.find(kCallLine, at + 1)) ++n;
    return n;
  };
  for (size_t call = 1; call <= 4; ++call) {
    SCOPED_TRACE("call " + std::to_string(call));
    ASSERT_TRUE(callerId.Command("call 1234567890 JOHN DOE"));
    ASSERT_TRUE(WaitFor([&] { return calls() == call; }, 15000));
    // It ignores the close request. The page is abandoned a second after the
    // call, and the restart follows at once: a second copy would be there
    // well within this.
    EXPECT_FALSE(WaitFor([&] { return CopiesOf(standIn).size() > 1; }, 4000));
  }
  EXPECT_EQ(CopiesOf(standIn).size(), 1u);
  EXPECT_TRUE(program.Running());
}

}  // namespace
}  // namespace tolvane::e2e
