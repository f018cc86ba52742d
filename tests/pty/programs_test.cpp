// The real program layer: /proc, SIGTERM and detached starts, against
// processes this test starts itself. The test becomes a child subreaper, so
// the detached programs are re-parented to it and their end can be awaited.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "paging/sharing.h"
#include "platform/posix_programs.h"
#include "support/fakes.h"
#include "support/files.h"

namespace {

// A copy of this binary named "pagerterm-<n>.exe" is the other program: it
// waits for a signal before any test runs. One named "pagerdeaf-<n>.exe"
// blocks SIGTERM first, like a program that will not close when asked: the
// request stays pending where the test can see it.
[[maybe_unused]] const bool kIsHelper = [] {
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return false;
  std::string path(exe, static_cast<size_t>(n));
  std::string base = path.substr(path.find_last_of('/') + 1);
  bool deaf = base.rfind("pagerdeaf-", 0) == 0;
  if ((!deaf && base.rfind("pagerterm-", 0) != 0) || base.size() < 4 ||
      base.substr(base.size() - 4) != ".exe") {
    return false;
  }
  if (deaf) {
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigprocmask(SIG_BLOCK, &term, nullptr);
  }
  for (;;) pause();
}();

}  // namespace

namespace tolvane {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPatience = std::chrono::seconds(30);

void Nap() {
  timespec ts{0, 5 * 1000 * 1000};
  nanosleep(&ts, nullptr);
}

class ProgramsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.empty());
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  }
  void TearDown() override {
    for (pid_t pid : toKill) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    // Copies a failed check left running: only our stand-ins live in dir.
    programs.EnumProcesses([this](const ProcessInfo& p) {
      if (!p.isSelf && p.exePath.rfind(dir + "/", 0) == 0) {
        kill(p.pid, SIGKILL);
        waitpid(p.pid, nullptr, 0);
      }
    });
    prctl(PR_SET_CHILD_SUBREAPER, 0);
  }

  // A copy of this test binary under a name no other run uses, in folder
  // (under the test's own) when one is given.
  std::string MakeHelper(const char* kind = "pagerterm-", const std::string& folder = {}) {
    std::string where = folder.empty() ? dir : dir + "/" + folder;
    std::filesystem::create_directories(where);
    std::string path = where + "/" + kind + std::to_string(getpid()) + ".exe";
    std::filesystem::copy_file("/proc/self/exe", path);
    chmod(path.c_str(), 0755);
    return path;
  }

  // A signal mask line ("SigBlk:", "ShdPnd:", ...) of /proc/PID/status; 0
  // when the process or the line is gone.
  static unsigned long long SignalMask(pid_t pid, const std::string& label) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind(label, 0) == 0) return std::stoull(line.substr(label.size()), nullptr, 16);
    }
    return 0;
  }
  static bool Has(unsigned long long mask, int sig) { return (mask >> (sig - 1)) & 1; }
  static bool SigtermPending(pid_t pid) {
    return Has(SignalMask(pid, "SigPnd:") | SignalMask(pid, "ShdPnd:"), SIGTERM);
  }

  // Waits until a deaf helper has blocked SIGTERM.
  bool AwaitDeaf(pid_t pid) {
    auto until = Clock::now() + kPatience;
    while (Clock::now() < until) {
      if (Has(SignalMask(pid, "SigBlk:"), SIGTERM)) return true;
      Nap();
    }
    return false;
  }

  // The state letter of /proc/PID/stat; 0 when the process is gone.
  static char StateOf(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::size_t close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? 0 : text[close + 2];
  }

  // The pids of our processes running exePath.
  std::vector<pid_t> Running(const std::string& exePath) {
    std::vector<pid_t> pids;
    programs.EnumProcesses([&](const ProcessInfo& p) {
      if (p.exePath == exePath) pids.push_back(p.pid);
    });
    return pids;
  }

  // Waits for a process of ours running exePath, other than not.
  std::optional<pid_t> AwaitProcess(const std::string& exePath, pid_t not_ = 0) {
    auto until = Clock::now() + kPatience;
    while (Clock::now() < until) {
      std::optional<pid_t> found;
      programs.EnumProcesses([&](const ProcessInfo& p) {
        if (p.exePath == exePath && p.pid != not_) found = p.pid;
      });
      if (found) {
        toKill.push_back(*found);
        return found;
      }
      Nap();
    }
    return std::nullopt;
  }

  // Waits for child pid to end; its wait status, or nullopt on timeout.
  std::optional<int> AwaitExit(pid_t pid) {
    auto until = Clock::now() + kPatience;
    while (Clock::now() < until) {
      int status = 0;
      pid_t r = waitpid(pid, &status, WNOHANG);
      if (r == pid) {
        std::erase(toKill, pid);
        return status;
      }
      if (r < 0) return std::nullopt;
      Nap();
    }
    return std::nullopt;
  }

  test::TempDir tmp{"tolvane-programs"};
  std::string dir = tmp.path();
  PosixPrograms programs;
  std::vector<pid_t> toKill;
};

TEST_F(ProgramsTest, TheSharingProgramGetsSigtermAndANewCopyIsStarted) {
  std::string helper = MakeHelper();
  std::optional<pid_t> started = programs.Start(helper);
  ASSERT_TRUE(started);
  // The intermediate child is already reaped: no child of ours has ended.
  int status = 0;
  EXPECT_EQ(waitpid(-1, &status, WNOHANG), 0);
  std::optional<pid_t> first = AwaitProcess(helper);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, *started);           // Start gives the program's own pid
  EXPECT_NE(getsid(*first), getsid(0));  // detached into its own session

  test::FakeRig rig;  // ports, clock and screen faked; the programs are real
  App app(rig.comm, rig.timers, rig.screen, programs);
  app.settings.SharePageModem = true;
  app.settings.SharedEXEFileName = helper;
  CloseSharingProgram(app);
  EXPECT_TRUE(app.sharing.otherProgramClosed);
  EXPECT_TRUE(rig.screen.boxes.empty());
  std::optional<int> ended = AwaitExit(*first);
  ASSERT_TRUE(ended);
  ASSERT_TRUE(WIFSIGNALED(*ended));
  EXPECT_EQ(WTERMSIG(*ended), SIGTERM);

  RestartSharingProgram(app);
  EXPECT_FALSE(app.sharing.otherProgramClosed);
  std::optional<pid_t> second = AwaitProcess(helper, *first);
  ASSERT_TRUE(second);
  EXPECT_NE(*second, *first);
}

// A program that only lives in a folder whose name holds the base name is
// not the sharing program: it gets no SIGTERM.
TEST_F(ProgramsTest, OnlyTheExecutablesOwnFileNameIsMatched) {
  std::string helper = MakeHelper();
  std::string bystander = MakeHelper("pagerdeaf-", "pagerterm-" + std::to_string(getpid()) + ".exe.d");
  ASSERT_TRUE(programs.Start(helper));
  ASSERT_TRUE(programs.Start(bystander));
  std::optional<pid_t> target = AwaitProcess(helper);
  std::optional<pid_t> other = AwaitProcess(bystander);
  ASSERT_TRUE(target && other);
  ASSERT_TRUE(AwaitDeaf(*other));

  test::FakeRig rig;
  App app(rig.comm, rig.timers, rig.screen, programs);
  app.settings.SharePageModem = true;
  app.settings.SharedEXEFileName = helper + " --port /dev/ttyS1";
  CloseSharingProgram(app);
  EXPECT_TRUE(app.sharing.otherProgramClosed);
  std::optional<int> ended = AwaitExit(*target);
  ASSERT_TRUE(ended);
  EXPECT_TRUE(WIFSIGNALED(*ended) && WTERMSIG(*ended) == SIGTERM);
  // Blocked, a SIGTERM would wait here to be seen.
  EXPECT_FALSE(SigtermPending(*other));
  EXPECT_NE(StateOf(*other), 'Z');
  EXPECT_NE(StateOf(*other), 0);
}

// A started copy that ignores its close request is still the program: the
// restart starts none beside it. Once it has ended, even as a zombie not
// yet reaped, the next restart starts a new one.
TEST_F(ProgramsTest, NoSecondCopyIsStartedWhileTheStartedOneIgnoresTheCloseRequest) {
  std::string deaf = MakeHelper("pagerdeaf-");
  test::FakeRig rig;
  App app(rig.comm, rig.timers, rig.screen, programs);
  app.settings.SharePageModem = true;
  app.settings.SharedEXEFileName = deaf;

  RestartSharingProgram(app);
  std::optional<pid_t> first = AwaitProcess(deaf);
  ASSERT_TRUE(first);
  EXPECT_EQ(app.sharing.startedPid, *first);
  ASSERT_TRUE(AwaitDeaf(*first));
  for (int call = 0; call < 3; ++call) {
    CloseSharingProgram(app);
    EXPECT_TRUE(app.sharing.otherProgramClosed);
    EXPECT_TRUE(SigtermPending(*first));
    RestartSharingProgram(app);
    EXPECT_FALSE(app.sharing.otherProgramClosed);
    // A start is over when Start returns: a second copy would be listed now.
    EXPECT_EQ(Running(deaf), std::vector<pid_t>{*first});
  }

  // Ended, and left a zombie: this test is its reaper and has not reaped it.
  ASSERT_EQ(kill(*first, SIGKILL), 0);
  auto until = Clock::now() + kPatience;
  while (StateOf(*first) != 'Z' && Clock::now() < until) Nap();
  ASSERT_EQ(StateOf(*first), 'Z');
  RestartSharingProgram(app);
  std::optional<pid_t> second = AwaitProcess(deaf, *first);
  ASSERT_TRUE(second);
  EXPECT_EQ(app.sharing.startedPid, *second);
}

TEST_F(ProgramsTest, OurOwnProcessIsListedAsSelfAndNeverSignalled) {
  int selves = 0;
  bool sawSelfPid = false;
  ASSERT_TRUE(programs.EnumProcesses([&](const ProcessInfo& p) {
    selves += p.isSelf ? 1 : 0;
    if (p.pid == getpid()) sawSelfPid = p.isSelf;
  }));
  EXPECT_EQ(selves, 1);
  EXPECT_TRUE(sawSelfPid);
  // Refused before any signal: a SIGTERM here would end the test run.
  EXPECT_FALSE(programs.RequestClose(getpid()));
  EXPECT_FALSE(programs.RequestClose(1));
  EXPECT_FALSE(programs.RequestClose(0));
  EXPECT_FALSE(programs.RequestClose(-1));
}

TEST_F(ProgramsTest, AnotherUsersProcessIsNeitherListedNorSignalled) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to make a process of another user";
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setuid(65534) != 0) _exit(1);
    for (;;) pause();
  }
  toKill.push_back(child);
  // Wait until the child has changed its user.
  auto until = Clock::now() + kPatience;
  bool changed = false;
  while (!changed && Clock::now() < until) {
    std::ifstream status("/proc/" + std::to_string(child) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("Uid:", 0) == 0) changed = std::stoul(line.substr(4)) == 65534;
    }
    if (!changed) Nap();
  }
  ASSERT_TRUE(changed);
  bool listed = false;
  programs.EnumProcesses([&](const ProcessInfo& p) { listed = listed || p.pid == child; });
  EXPECT_FALSE(listed);
  EXPECT_FALSE(programs.RequestClose(child));
  int status = 0;
  EXPECT_EQ(waitpid(child, &status, WNOHANG), 0);  // still running
}

TEST_F(ProgramsTest, CommandsStartWithoutAShell) {
  const std::string marker = dir + "/pwned";
  const char* touch = "/usr/bin/touch";
  if (access(touch, X_OK) != 0) touch = "/bin/touch";
  for (std::string command :
       {"; " + std::string(touch) + " " + marker, "$(" + std::string(touch) + " " + marker + ")",
        "`" + std::string(touch) + " " + marker + "`", std::string(""), std::string("   "),
        dir + "/no-such-program"}) {
    SCOPED_TRACE(command);
    EXPECT_FALSE(programs.Start(command));
  }
  // A real program with shell syntax in its arguments: the words reach it as
  // they are, and no redirection happens.
  std::string out = dir + "/out";
  ASSERT_TRUE(programs.Start("/bin/echo started > " + out + " ; " + touch + " " + marker));
  // echo ends at once; wait for it (it is re-parented to us).
  auto until = Clock::now() + kPatience;
  int status = 0;
  pid_t r = 0;
  while (Clock::now() < until && (r = waitpid(-1, &status, WNOHANG)) == 0) Nap();
  ASSERT_GT(r, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_FALSE(std::filesystem::exists(out));
}

TEST_F(ProgramsTest, AnExecThatFailsIsReportedAsNotStarted) {
  // Executable, but no format the system can run: only the child sees the
  // failure, and it has to come back through the pipe.
  std::string bogus = dir + "/bogus.exe";
  { std::ofstream(bogus) << std::string(64, '\x01'); }
  chmod(bogus.c_str(), 0755);
  EXPECT_FALSE(programs.Start(bogus));
  auto until = Clock::now() + kPatience;
  int status = 0;
  pid_t r = 0;
  while (Clock::now() < until && (r = waitpid(-1, &status, WNOHANG)) == 0) Nap();
  ASSERT_GT(r, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 127);
}

TEST_F(ProgramsTest, TheStartedProgramInheritsNoDescriptorOfOurs) {
  int fd = open("/dev/null", O_RDONLY);  // no close-on-exec, like a forgotten port
  ASSERT_GE(fd, 0);
  int high = dup2(fd, 200);
  close(fd);
  ASSERT_EQ(high, 200);
  std::string helper = MakeHelper();
  ASSERT_TRUE(programs.Start(helper));
  close(high);
  std::optional<pid_t> pid = AwaitProcess(helper);
  ASSERT_TRUE(pid);
  EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(*pid) + "/fd/200"));
}

TEST(SplitCommandTest, SplitsLikeQtDoes) {
  struct Case {
    const char* command;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {"term", {"term"}},
      {"  /opt/term/term   -x\t2 ", {"/opt/term/term", "-x", "2"}},
      {"\"/opt/my term/term\" -x", {"/opt/my term/term", "-x"}},
      {"x\"y z\"w", {"xy zw"}},
      {"say \"\"\"hi\"\"\"", {"say", "\"hi\""}},
      {"a \"\" b", {"a", "b"}},
      {"\"unterminated word", {"unterminated word"}},
      {"", {}},
      {" \t ", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitCommand(c.command), c.words) << c.command;
}

}  // namespace
}  // namespace tolvane
