// The built program as a desktop command: --version and --help work without
// a display, a missing display is one line and status 1, a closed output
// pipe does not kill it, and a hang-up, like SIGTERM and Ctrl+C, shuts it
// down cleanly and lets go of the Caller ID port.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/harness.h"
#include "support/program_fixture.h"

extern char** environ;

namespace tolvane::e2e {
namespace {

struct Outcome {
  int status = -1;  // as waitpid gives it
  std::string out;
  std::string err;
  bool exited() const { return WIFEXITED(status); }
  int code() const { return WEXITSTATUS(status); }
};

std::string ReadAll(int fd) {
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  return text;
}

// The environment of this process without the named variables, with the
// given ones set.
std::vector<std::string> Environment(const std::vector<std::string>& unset,
                                     const std::map<std::string, std::string>& set) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    const std::string key = entry.substr(0, entry.find('='));
    bool drop = set.count(key) > 0;
    for (const auto& u : unset) drop = drop || u == key;
    if (!drop) env.push_back(entry);
  }
  for (const auto& [k, v] : set) env.push_back(k + "=" + v);
  return env;
}

// Runs build/tolvane with args to its end (it must end by itself), stdout and
// stderr captured apart, or both into a pipe whose reader is gone.
Outcome RunTolvane(const std::vector<std::string>& args, const std::vector<std::string>& env,
                   bool closedOutput = false) {
  int out[2], err[2];
  EXPECT_EQ(::pipe(out), 0);
  EXPECT_EQ(::pipe(err), 0);
  if (closedOutput) {
    ::close(out[0]);
    ::close(err[0]);
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    int devnull = ::open("/dev/null", O_RDONLY);
    ::dup2(devnull, 0);
    std::vector<std::string> argvText = {std::string(TOLVANE_BINARY_DIR) + "/tolvane"};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv, envp;
    for (auto& a : argvText) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envText = env;
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  Outcome r;
  if (!closedOutput) {
    // The texts are short: reading one pipe to its end cannot block the other.
    r.out = ReadAll(out[0]);
    r.err = ReadAll(err[0]);
    ::close(out[0]);
    ::close(err[0]);
  }
  ::waitpid(pid, &r.status, 0);
  return r;
}

// A display-less environment with nothing that could make Qt start.
std::vector<std::string> NoDisplay(const std::string& home) {
  return Environment({"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"},
                     {{"XDG_CONFIG_HOME", home + "/config"}, {"XDG_STATE_HOME", home + "/state"}});
}

class DesktopCommandTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(home.empty()); }
  test::TempDir dir{"tolvane-desktop"};
  std::string home = dir.path();
};

TEST_F(DesktopCommandTest, VersionAndHelpPrintAndExitWithoutADisplay) {
  struct Case {
    std::vector<std::string> args;
    bool help;
  } cases[] = {
      {{"--version"}, false},
      {{"--help"}, true},
      // Other arguments are not ours and are passed over; the first of the
      // two wins.
      {{"-platform", "xcb", "--version"}, false},
      {{"file.txt", "--help", "--version"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const Outcome r = RunTolvane(c.args, NoDisplay(home));
    ASSERT_TRUE(r.exited());
    EXPECT_EQ(r.code(), 0);
    EXPECT_EQ(r.err, "");
    if (c.help) {
      EXPECT_EQ(r.out.rfind("Usage: tolvane", 0), 0u) << r.out;
      for (const char* part :
           {"Caller ID modem", "TOLVANE.INI", "$XDG_CONFIG_HOME/tolvane/", "~/.config/tolvane/",
            "VARAZOD.TXT", "$XDG_STATE_HOME/tolvane/", "no other options"})
        EXPECT_NE(r.out.find(part), std::string::npos) << part << " missing from\n" << r.out;
      // One short paragraph: no blank line, a screen's width.
      EXPECT_EQ(r.out.find("\n\n"), std::string::npos);
      std::size_t start = 0, end;
      while ((end = r.out.find('\n', start)) != std::string::npos) {
        EXPECT_LE(end - start, 80u);
        start = end + 1;
      }
    } else {
      EXPECT_EQ(r.out, "tolvane 1.0.0\n");
    }
  }
  // Neither made the profile or state directory.
  struct stat st;
  EXPECT_NE(::stat((home + "/config/tolvane").c_str(), &st), 0);
  EXPECT_NE(::stat((home + "/state/tolvane").c_str(), &st), 0);
}

TEST_F(DesktopCommandTest, NoDisplayIsOneLineAndStatusOne) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"-x"}}) {
    const Outcome r = RunTolvane(args, NoDisplay(home));
    ASSERT_TRUE(r.exited()) << "ended by signal " << WTERMSIG(r.status) << "\n" << r.err;
    EXPECT_EQ(r.code(), 1);
    EXPECT_EQ(r.err, "cannot connect to a display; set DISPLAY or run it in a desktop session\n");
    EXPECT_EQ(r.out, "");
  }
  struct stat st;
  EXPECT_NE(::stat((home + "/config/tolvane").c_str(), &st), 0) << "the profile directory was made";
}

// A DISPLAY that is set but leads nowhere (a session that has gone) is the
// same one plain line and status 1, not Qt's list of plugins and an abort.
TEST_F(DesktopCommandTest, AnUnreachableDisplayIsOneLineAndStatusOne) {
  // A display number nothing listens on: no socket of that number.
  int n = 4321;
  struct stat st;
  while (::stat(("/tmp/.X11-unix/X" + std::to_string(n)).c_str(), &st) == 0) ++n;
  std::vector<std::string> env = NoDisplay(home);
  env.push_back("DISPLAY=:" + std::to_string(n));
  const Outcome r = RunTolvane({}, env);
  ASSERT_TRUE(r.exited()) << "ended by signal " << WTERMSIG(r.status) << "\n" << r.err;
  EXPECT_EQ(r.code(), 1);
  EXPECT_EQ(r.err, "cannot connect to a display; set DISPLAY or run it in a desktop session\n");
  EXPECT_EQ(r.out, "");
}

TEST_F(DesktopCommandTest, ClosedOutputPipeDoesNotEndIt) {
  const Outcome r = RunTolvane({"--help"}, NoDisplay(home), /*closedOutput=*/true);
  ASSERT_TRUE(r.exited()) << "ended by signal " << WTERMSIG(r.status);
  EXPECT_EQ(r.code(), 0);
}

// Starts build/tolvane headless on a profile whose COM2 is the simulator,
// with stdout and stderr into outFd; returns its pid.
pid_t StartTolvane(const std::vector<std::string>& env, int outFd) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(outFd, 1);
    ::dup2(outFd, 2);
    int devnull = ::open("/dev/null", O_RDONLY);
    ::dup2(devnull, 0);
    std::string path = std::string(TOLVANE_BINARY_DIR) + "/tolvane";
    std::vector<std::string> envText = env;
    std::vector<char*> envp;
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    char* argv[] = {path.data(), nullptr};
    ::execve(path.c_str(), argv, envp.data());
    ::_exit(127);
  }
  return pid;
}

// Waits for pid to end by itself; its waitpid status, or nullopt (then it is
// killed) when it does not end within timeoutMs.
std::optional<int> WaitEnd(pid_t pid, int timeoutMs) {
  int status = 0;
  if (WaitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, timeoutMs)) return status;
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return std::nullopt;
}

// The program against the simulator, ended by a signal. A clean shutdown
// closes the port, which also drops its TIOCEXCL; the simulator keeps its
// own descriptor of the device, so a flag left behind would show.
class RunningProgramTest : public ProgramFixture {
 protected:
  void SetUp() override {
    ProgramFixture::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(modem.Start(home));
    ASSERT_TRUE(WriteProfile(home, {{"Paging", "FALSE"}}, {{"COM2", modem.slave()}}));
  }
  void StopAll() override {
    if (pid > 0) WaitEnd(pid, 0);
    modem.Stop();
  }
  std::string Diagnostics() const override {
    return "--- program output:\n" + ReadFile(outPath).value_or("") + "\n";
  }
  std::vector<std::string> Env(const std::vector<std::string>& unset = {}) {
    return Environment(unset, {{"XDG_CONFIG_HOME", home},
                               {"XDG_STATE_HOME", home + "/state"},
                               {"QT_QPA_PLATFORM", "offscreen"},
                               {"DBUS_SESSION_BUS_ADDRESS", ""}});
  }
  std::string outPath;
  ModemSim modem;
  pid_t pid = -1;
};

class SignalShutdownTest : public RunningProgramTest, public ::testing::WithParamInterface<int> {};

TEST_P(SignalShutdownTest, ShutsDownCleanlyAndReleasesThePort) {
  const int sig = GetParam();
  outPath = home + "/program.out";
  const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(out, 0);
  std::vector<std::string> env = Env();
  env.push_back("XDG_RUNTIME_DIR=" + home);
  pid = StartTolvane(env, out);
  ::close(out);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(modem.WaitReceived("ATZ\r", 20000)) << "the program never opened the port";
  const int probe = ::open(modem.slave().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(probe, 0);
  int exclusive = 0;
  ASSERT_EQ(::ioctl(probe, TIOCGEXCL, &exclusive), 0);
  ASSERT_NE(exclusive, 0) << "the open port is not held exclusively";

  ASSERT_EQ(::kill(pid, sig), 0);
  const std::optional<int> status = WaitEnd(pid, 15000);
  pid = -1;
  ASSERT_TRUE(status) << "it did not end";
  ASSERT_TRUE(WIFEXITED(*status)) << "it died of signal " << WTERMSIG(*status) << " instead of shutting down";
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  ASSERT_EQ(::ioctl(probe, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 0) << "TIOCEXCL left on the device";
  ::close(probe);
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalShutdownTest, ::testing::Values(SIGTERM, SIGHUP, SIGINT),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(sigabbrev_np(info.param));
                         });

// Started from a pipe nobody reads any more, as stdout and stderr, the
// program writes its start-up notes (Qt's own about the missing runtime
// directory among them) and carries on: it sets up the modem and still ends
// cleanly on SIGTERM.
TEST_F(RunningProgramTest, OutputToAClosedPipeDoesNotEndIt) {
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  ::close(pipeFds[0]);
  pid = StartTolvane(Env({"XDG_RUNTIME_DIR"}), pipeFds[1]);
  ::close(pipeFds[1]);
  ASSERT_GT(pid, 0);
  auto atz = modem.WaitReceived("ATZ\r", 20000);
  ASSERT_TRUE(atz) << "the program never opened the port";
  EXPECT_TRUE(modem.WaitReceived("AT#CID=1\r", 15000, *atz)) << "it did not get as far as the set-up command";
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  const std::optional<int> status = WaitEnd(pid, 15000);
  pid = -1;
  ASSERT_TRUE(status);
  ASSERT_TRUE(WIFEXITED(*status)) << "it died of signal " << WTERMSIG(*status);
  EXPECT_EQ(WEXITSTATUS(*status), 0);
}

}  // namespace
}  // namespace tolvane::e2e
