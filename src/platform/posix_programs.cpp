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
#include <optional>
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

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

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

[[noreturn]] void ReportAndExit(int pipeFd, int err) {
  ssize_t ignored = write(pipeFd, &err, sizeof err);
  (void)ignored;
  _exit(127);
}

}  // namespace

std::vector<std::string> SplitCommand(std::string_view command) {
  // As QProcess::splitCommand: double quotes group, three quotes in a row
  // stand for one literal quote.
  std::vector<std::string> args;
  std::string word;
  int quoteCount = 0;
  bool inQuote = false;
  for (char c : command) {
    if (c == '"') {
      if (++quoteCount == 3) {
        quoteCount = 0;
        word += c;
      }
      continue;
    }
    if (quoteCount) {
      if (quoteCount == 1) inQuote = !inQuote;
      quoteCount = 0;
    }
    if (!inQuote && IsBlank(c)) {
      if (!word.empty()) {
        args.push_back(word);
        word.clear();
      }
    } else {
      word += c;
    }
  }
  if (!word.empty()) args.push_back(word);
  return args;
}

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

bool PosixPrograms::Start(std::string_view command) {
  std::vector<std::string> words = SplitCommand(command);
  if (words.empty()) return false;
  std::optional<std::string> program = ResolveProgram(words[0]);
  if (!program) return false;

  // Everything the children need is made before the fork: after it, in a
  // program that may have threads, only async-signal-safe calls are allowed.
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;

  pid_t child = fork();
  if (child < 0) {
    close(fds[0]);
    close(fds[1]);
    return false;
  }
  if (child == 0) {
    close(fds[0]);
    setsid();
    pid_t grandchild = fork();
    if (grandchild < 0) ReportAndExit(fds[1], errno);
    if (grandchild > 0) _exit(0);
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
  // itself belongs to init from here on.
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int err = 0;
  ssize_t n;
  do {
    n = read(fds[0], &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  close(fds[0]);
  // End of file without a report: the exec went through.
  return n == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace tolvane
