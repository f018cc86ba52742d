#include "platform/posix_programs.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>

namespace tolvane {

namespace {

// The real uid of a process, from the "Uid:" line of /proc/PID/status;
// nullopt when the process is gone or the file cannot be read.
std::optional<uid_t> RealUidOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  if (!status) return std::nullopt;
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Uid:", 0) != 0) continue;
    char* end = nullptr;
    const char* first = line.c_str() + 4;
    errno = 0;
    unsigned long uid = std::strtoul(first, &end, 10);
    if (end == first || errno != 0) return std::nullopt;
    return static_cast<uid_t>(uid);
  }
  return std::nullopt;
}

std::optional<pid_t> PidOfName(const char* name) {
  if (*name == '\0') return std::nullopt;
  long value = 0;
  for (const char* p = name; *p; ++p) {
    if (*p < '0' || *p > '9') return std::nullopt;
    value = value * 10 + (*p - '0');
    if (value > INT_MAX) return std::nullopt;
  }
  return static_cast<pid_t>(value);
}

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The executable a word names: a word with a slash as it stands, otherwise
// the first executable file of that name along PATH. Looked up before the
// fork, so the child does nothing but exec.
std::optional<std::string> ResolveProgram(const std::string& word) {
  if (word.find('/') != std::string::npos) {
    if (IsExecutableFile(word)) return word;
    return std::nullopt;
  }
  const char* env = std::getenv("PATH");
  std::string path = (env && *env) ? env : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  for (;;) {
    std::size_t colon = path.find(':', start);
    std::string dir = path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + word;
    if (IsExecutableFile(candidate)) return candidate;
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return std::nullopt;
}

// What the children of a start tell through the pipe: the pid of the
// started program (from the child that forks it), or why the exec or that
// fork failed. Each message is one write far below PIPE_BUF, so it is never
// torn or mixed with the other.
struct StartMessage {
  int kind;
  int value;
};
constexpr int kStartedPid = 1;
constexpr int kStartError = 2;

void Tell(int pipeFd, int kind, int value) {
  StartMessage m{kind, value};
  ssize_t ignored = write(pipeFd, &m, sizeof m);
  (void)ignored;
}

[[noreturn]] void ReportAndExit(int pipeFd, int err) {
  Tell(pipeFd, kStartError, err);
  _exit(127);
}

// The state letter and start time of a process, from /proc/PID/stat; nullopt
// when it is gone. The command name in parentheses may hold blanks and ')',
// so the fields are counted from the last ')'.
struct ProcessStat {
  char state;
  unsigned long long startTime;
};

std::optional<ProcessStat> StatOf(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  if (!file) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::size_t close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(close + 1));
  ProcessStat st{};
  std::string skip;
  if (!(fields >> st.state)) return std::nullopt;
  // state is field 3; the start time is field 22.
  for (int field = 4; field < 22; ++field) {
    if (!(fields >> skip)) return std::nullopt;
  }
  if (!(fields >> st.startTime)) return std::nullopt;
  return st;
}

// An ended process waiting to be reaped is not running, whoever's child it is.
bool IsEnded(char state) { return state == 'Z' || state == 'X' || state == 'x'; }

// pid still runs, and is the process that started at startTime: not gone,
// not ended, and not a newer process that was given the pid since.
bool IsSameLiveProcess(pid_t pid, unsigned long long startTime) {
  std::optional<ProcessStat> st = StatOf(pid);
  return st && !IsEnded(st->state) && st->startTime == startTime;
}

}  // namespace

bool PosixPrograms::EnumProcesses(const std::function<void(const ProcessInfo&)>& visit) {
  DIR* dir = opendir("/proc");
  if (!dir) return false;
  const uid_t me = getuid();
  const pid_t self = getpid();
  while (dirent* entry = readdir(dir)) {
    std::optional<pid_t> pid = PidOfName(entry->d_name);
    if (!pid) continue;
    std::optional<uid_t> uid = RealUidOf(*pid);
    if (!uid || *uid != me) continue;
    // Kernel threads and processes that ended meanwhile have no readable exe.
    char exe[PATH_MAX];
    std::string link = "/proc/" + std::to_string(*pid) + "/exe";
    ssize_t n = readlink(link.c_str(), exe, sizeof exe - 1);
    if (n <= 0) continue;
    ProcessInfo info;
    info.pid = *pid;
    info.exePath.assign(exe, static_cast<std::size_t>(n));
    info.isSelf = *pid == self;
    visit(info);
  }
  closedir(dir);
  return true;
}

bool PosixPrograms::RequestClose(pid_t pid) {
  // Never init, a process group, ourselves, or a process of another user;
  // the owner is checked again right before the signal.
  if (pid <= 1 || pid == getpid()) return false;
  std::optional<uid_t> uid = RealUidOf(pid);
  if (!uid || *uid != getuid()) return false;
  return kill(pid, SIGTERM) == 0;
}

std::optional<pid_t> PosixPrograms::Start(std::string_view command) {
  // Forget what has ended, so the table holds only programs still running.
  std::erase_if(started_, [](const auto& entry) { return !IsSameLiveProcess(entry.first, entry.second); });

  std::vector<std::string> words = SplitCommand(command);
  if (words.empty()) return std::nullopt;
  std::optional<std::string> program = ResolveProgram(words[0]);
  if (!program) return std::nullopt;

  // Everything the children need is made before the fork: after it, in a
  // program that may have threads, only async-signal-safe calls are allowed.
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;

  pid_t child = fork();
  if (child < 0) {
    close(fds[0]);
    close(fds[1]);
    return std::nullopt;
  }
  if (child == 0) {
    close(fds[0]);
    setsid();
    pid_t grandchild = fork();
    if (grandchild < 0) ReportAndExit(fds[1], errno);
    if (grandchild > 0) {
      Tell(fds[1], kStartedPid, grandchild);
      _exit(0);
    }
    // The started program must not inherit our descriptors: a serial port
    // kept open by it would hold the device's lock after we let go of it.
    if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
      for (int fd = 3; fd < 1024; ++fd) fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &dfl, nullptr);
    execv(program->c_str(), argv.data());
    ReportAndExit(fds[1], errno);
  }

  close(fds[1]);
  // Reap the intermediate child at once, so no zombie is left; the program
  // itself belongs to init from here on, which reaps it when it ends.
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // Read to end of file: it comes once the intermediate child has ended and
  // the program's exec went through (the pipe closes on exec) or failed.
  pid_t pid = 0;
  bool failed = false;
  char buf[4 * sizeof(StartMessage)];
  std::size_t have = 0;
  for (;;) {
    ssize_t n = read(fds[0], buf + have, sizeof buf - have);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    have += static_cast<std::size_t>(n);
    while (have >= sizeof(StartMessage)) {
      StartMessage m;
      std::memcpy(&m, buf, sizeof m);
      std::memmove(buf, buf + sizeof m, have - sizeof m);
      have -= sizeof m;
      if (m.kind == kStartedPid) pid = m.value;
      if (m.kind == kStartError) failed = true;
    }
  }
  close(fds[0]);
  if (failed || pid <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  // A program that has ended already is not kept: IsRunning says no for it.
  if (std::optional<ProcessStat> st = StatOf(pid); st && !IsEnded(st->state)) started_[pid] = st->startTime;
  return pid;
}

bool PosixPrograms::IsRunning(pid_t pid) {
  auto it = started_.find(pid);
  if (it == started_.end()) return false;
  if (IsSameLiveProcess(pid, it->second)) return true;
  started_.erase(it);
  return false;
}

}  // namespace tolvane
