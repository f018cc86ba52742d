/*
 * Starts child processes with posix_spawn and watches them from outside, through output files, a
 * log file and /proc. Each start builds argv and an environment and hands them to Spawn, and the
 * waits with a timeout are polls through WaitFor. In both classes a pid_ of -1 means no child; the
 * pid is kept until waitpid has collected the child, so it cannot be reused by another process
 * meanwhile. Log queries reread and parse the whole log each time, so they hold no state between
 * calls. The classes share one counter for their file names.
 */
#include "support/harness.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

// POSIX leaves it to the program to declare environ.
extern char** environ;

namespace tolvane::e2e {
namespace {

// Numbers the output files of simulators and programs alike, so that several started in one
// directory do not overwrite each other's files.
std::atomic<int> simCounter{0};

std::string BinaryPath(const char* name) { return std::string(TOLVANE_BINARY_DIR) + "/" + name; }

// The environment of this process with overrides applied, for a child.
std::vector<std::string> ChildEnvironment(const KeyValues& overrides) {
  // An override with an empty value gives "DISPLAY=", a variable that is set but empty, not one
  // that is removed. Inherited entries with an overridden name are dropped first, because a list
  // with the name twice would leave it to the child which one counts.
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    const std::string key = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& [k, v] : overrides) replaced = replaced || k == key;
    if (!replaced) env.push_back(entry);
  }
  for (const auto& [k, v] : overrides) env.push_back(k + "=" + v);
  return env;
}

// Spawns argv with stdin from stdinFd (or /dev/null when -1) and stdout and
// stderr into outPath. Returns the pid or -1.
pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int stdinFd,
            int closeInChild, const std::string& outPath) {
  // The file actions run in the child in the order they are added here, before the new program
  // starts.
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (stdinFd >= 0) {
    posix_spawn_file_actions_adddup2(&fa, stdinFd, 0);
  } else {
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  }
  // The child must not keep the write end of its own stdin pipe: while any write end is open, a
  // reader never sees end of file.
  if (closeInChild >= 0) posix_spawn_file_actions_addclose(&fa, closeInChild);
  posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // This has to follow the open of descriptor 1. Sharing one open file gives stdout and stderr a
  // common offset, so neither writes over the other.
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  std::vector<char*> av;
  // The pointers refer to the strings in argv and env, which the caller keeps alive until
  // posix_spawn returns. posix_spawn takes char* const[], hence the cast.
  for (const auto& a : argv) av.push_back(const_cast<char*>(a.c_str()));
  av.push_back(nullptr);
  std::vector<char*> ev;
  for (const auto& e : env) ev.push_back(const_cast<char*>(e.c_str()));
  ev.push_back(nullptr);
  pid_t pid = -1;
  // No PATH search takes place, so av[0] has to be a path. Failure comes back as the return value,
  // not as -1 with errno.
  int rc = posix_spawn(&pid, av[0], &fa, nullptr, av.data(), ev.data());
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? pid : -1;
}

// Waits for pid to end; its wait status, or nullopt after timeoutMs.
std::optional<int> WaitExit(pid_t pid, int timeoutMs) {
  std::optional<int> status;
  WaitFor(
      [&] {
        int st = 0;
        pid_t r = ::waitpid(pid, &st, WNOHANG);
        // ECHILD means there is no such child left to wait for; that counts as ended, with status
        // 0. A successful waitpid collects the child, so the pid must not be used afterwards.
        if (r == pid || (r < 0 && errno == ECHILD)) {
          status = r == pid ? st : 0;
          return true;
        }
        return false;
      },
      timeoutMs);
  return status;
}

}  // namespace

long long NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool WaitFor(const std::function<bool()>& cond, int timeoutMs) {
  // The condition is tested before the clock, so it runs at least once even with a timeout of 0,
  // and once more after the last sleep. The time cond itself takes can push the return past the
  // deadline.
  const long long deadline = NowMs() + timeoutMs;
  while (!cond()) {
    if (NowMs() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the poll interval, not a wait for an event
  }
  return true;
}

std::string ProfileDirIn(const std::string& configHome) { return configHome + "/tolvane"; }

bool WriteProfile(const std::string& configHome, const KeyValues& settings, const KeyValues& ports) {
  const std::string dir = ProfileDirIn(configHome);
  // Only keeps create_directories from throwing; the result of this function is that of WriteFile
  // alone.
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  std::string text = "[Tolvane]\r\n";
  for (const auto& [k, v] : settings) text += k + "=" + v + "\r\n";
  text += "\r\n[Ports]\r\n";
  for (const auto& [k, v] : ports) text += k + "=" + v + "\r\n";
  return WriteFile(dir + "/TOLVANE.INI", text);
}

std::string StateDirIn(const std::string& configHome) { return configHome + "/state/tolvane"; }

std::string ReadCallLogIn(const std::string& configHome) {
  return ReadFile(StateDirIn(configHome) + "/VARAZOD.TXT").value_or("");
}

std::string UnescapeSimBytes(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // A backslash that ends the text has nothing to escape and is kept as it is.
    if (s[i] != '\\' || i + 1 >= s.size()) {
      out += s[i];
      continue;
    }
    char e = s[++i];
    switch (e) {
      case 'r':
        out += '\r';
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case '0':
        out += '\0';
        break;
      case '\\':
        out += '\\';
        break;
      case 'x':
        // Exactly two hex digits are taken: the four characters \x0D become one byte of value 13.
        // With fewer than two, the backslash is dropped and the x stays, and what follows is read
        // as ordinary text.
        if (i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
          out += static_cast<char>(std::strtol(s.substr(i + 1, 2).c_str(), nullptr, 16));
          i += 2;
        } else {
          out += 'x';
        }
        break;
      default:
        out += e;
        break;
    }
  }
  return out;
}

std::vector<LogEntry> ParseSimLog(const std::string& text) {
  std::vector<LogEntry> entries;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    const size_t sp = line.find(' ');
    if (sp == std::string::npos) continue;
    char* end = nullptr;
    long long ms = std::strtoll(line.c_str(), &end, 10);
    // The number must reach exactly to the first blank, otherwise the line is skipped. "120 ATZ\r"
    // gives ms 120 and the received bytes ATZ and CR; "120 > OK" gives the same time, the bytes OK
    // and sent true.
    if (end != line.c_str() + sp) continue;
    std::string rest = line.substr(sp + 1);
    const bool sent = rest.rfind("> ", 0) == 0;
    if (sent) rest = rest.substr(2);
    entries.push_back({ms, UnescapeSimBytes(rest), sent});
  }
  return entries;
}

// ---- ModemSim

ModemSim::~ModemSim() { Stop(); }

bool ModemSim::Start(const std::string& workDir, const std::vector<std::string>& args) {
  const int n = simCounter++;
  logPath_ = workDir + "/sim-" + std::to_string(n) + ".log";
  outPath_ = workDir + "/sim-" + std::to_string(n) + ".out";
  int in[2];
  // O_CLOEXEC keeps both ends out of children started later. The copy that dup2 puts on the
  // child's descriptor 0 does not inherit the flag, so it survives the exec.
  if (::pipe2(in, O_CLOEXEC) != 0) return false;
  std::vector<std::string> argv = {BinaryPath("tolvane-modemsim"), "--log", logPath_};
  argv.insert(argv.end(), args.begin(), args.end());
  pid_ = Spawn(argv, ChildEnvironment({}), in[0], in[1], outPath_);
  ::close(in[0]);
  stdin_ = in[1];
  if (pid_ < 0) return false;
  // The slave path is the first line of its output.
  const bool ready = WaitFor(
      [&] {
        auto out = ReadFile(outPath_);
        // The file may be read while the simulator is still writing, so the path is taken only
        // once its newline is there. After a timeout the child keeps running until Stop or the
        // destructor ends it.
        if (!out || out->find('\n') == std::string::npos) return false;
        slave_ = out->substr(0, out->find('\n'));
        return true;
      },
      10000);
  return ready && !slave_.empty();
}

bool ModemSim::Command(const std::string& line) {
  if (stdin_ < 0) return false;
  const std::string text = line + "\n";
  return ::write(stdin_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

void ModemSim::Stop() {
  if (pid_ < 0) return;
  // Closing stdin after the command also gives the simulator an end of file. The second WaitExit
  // collects the killed child. The log and its path remain, so Log still works after Stop.
  Command("quit");
  if (stdin_ >= 0) ::close(stdin_);
  stdin_ = -1;
  if (!WaitExit(pid_, 5000)) {
    ::kill(pid_, SIGKILL);
    WaitExit(pid_, 5000);
  }
  pid_ = -1;
}

std::vector<LogEntry> ModemSim::Log() const {
  std::vector<LogEntry> received;
  // Sent lines are dropped before anything counts entries, so the `from` indexes and the results
  // of WaitReceived refer to received chunks only. A log that cannot be read yet gives an empty
  // list.
  for (auto& e : ParseSimLog(ReadFile(logPath_).value_or("")))
    if (!e.sent) received.push_back(std::move(e));
  return received;
}

std::string ModemSim::Received() const {
  std::string all;
  for (const auto& e : Log()) all += e.bytes;
  return all;
}

namespace {

// Index of the chunk in which the first occurrence of needle at or after
// chunk `from` ends.
std::optional<size_t> FindInLog(const std::vector<LogEntry>& log, const std::string& needle, size_t from) {
  std::string joined;
  std::vector<size_t> endOf;  // end offset of each chunk in joined
  for (size_t i = from; i < log.size(); ++i) {
    joined += log[i].bytes;
    endOf.push_back(joined.size());
  }
  const size_t at = joined.find(needle);
  if (at == std::string::npos) return std::nullopt;
  // Chunks "AT" and "Z\r" have end offsets 2 and 4. The needle "ATZ\r" starts at 0 and ends at 4,
  // so the second chunk completes it and the result is from + 1.
  const size_t last = at + needle.size();
  for (size_t i = 0; i < endOf.size(); ++i)
    if (endOf[i] >= last) return from + i;
  return std::nullopt;
}

}  // namespace

std::optional<size_t> ModemSim::WaitReceived(const std::string& needle, int timeoutMs, size_t from) const {
  std::optional<size_t> found;
  WaitFor(
      [&] {
        found = FindInLog(Log(), needle, from);
        return found.has_value();
      },
      timeoutMs);
  return found;
}

std::optional<long long> ModemSim::TimeOf(const std::string& needle, size_t from) const {
  // One snapshot serves both the search and the lookup, so the index fits the list.
  const auto log = Log();
  auto i = FindInLog(log, needle, from);
  if (!i) return std::nullopt;
  return log[*i].ms;
}

// ---- Program

Program::~Program() { Kill(); }

bool Program::Start(const std::string& configHome, const KeyValues& extraEnv) {
  return StartWith({BinaryPath("tolvane")}, configHome, extraEnv);
}

bool Program::StartHeadless(const std::string& configHome, const KeyValues& extraEnv) {
  // These pass through StartWith, where the empty QT_QPA_PLATFORM replaces its "offscreen".
  // extraEnv comes after them, so a test can still set a display.
  KeyValues env = {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}};
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  return StartWith({BinaryPath("tolvane"), "--headless"}, configHome, env);
}

bool Program::StartService(const std::string& configHome, const KeyValues& extraEnv,
                           const std::vector<std::string>& args) {
  KeyValues env = {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}};
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  std::vector<std::string> argv = {BinaryPath("tolvane-headless")};
  argv.insert(argv.end(), args.begin(), args.end());
  return StartWith(argv, configHome, env);
}

bool Program::StartThroughShell(bool window, const std::string& script, const std::string& configHome,
                                const KeyValues& extraEnv) {
  KeyValues env;
  if (!window) env = {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}};
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  // With sh -c, the argument after the script becomes $0, which is how the script gets the
  // program's path without quoting it.
  return StartWith({"/bin/sh", "-c", script, BinaryPath(window ? "tolvane" : "tolvane-headless")}, configHome,
                   env);
}

// Running collects a child that has already ended. Without that, kill would succeed on a zombie
// and report a signal that nobody received.
bool Program::Signal(int sig) { return Running() && ::kill(pid_, sig) == 0; }

bool Program::StartWith(const std::vector<std::string>& argv, const std::string& configHome,
                        const KeyValues& extraEnv) {
  outPath_ = configHome + "/program-" + std::to_string(simCounter++) + ".out";
  const std::string runtimeDir = configHome + "/runtime";
  ::mkdir(runtimeDir.c_str(), 0700);
  // No session bus unless the test gives one: a developer's desktop would
  // otherwise show the test calls as notifications.
  KeyValues env = {{"XDG_CONFIG_HOME", configHome},
                   {"XDG_STATE_HOME", configHome + "/state"},
                   {"QT_QPA_PLATFORM", "offscreen"},
                   {"XDG_RUNTIME_DIR", runtimeDir},
                   {"DBUS_SESSION_BUS_ADDRESS", ""}};
  // Later entries win: a name already in env has its value overwritten, so each name reaches
  // ChildEnvironment once even when extraEnv repeats it.
  for (const auto& kv : extraEnv) {
    bool replaced = false;
    for (auto& e : env) {
      if (e.first == kv.first) {
        e.second = kv.second;
        replaced = true;
      }
    }
    if (!replaced) env.push_back(kv);
  }
  // An exit status from an earlier run must not be returned by Stop for this one. A true result
  // says only that the process was spawned, not that it is ready.
  status_.reset();
  pid_ = Spawn(argv, ChildEnvironment(env), -1, -1, outPath_);
  return pid_ > 0;
}

bool Program::Reap(bool wait) {
  if (pid_ < 0) return true;
  int st = 0;
  pid_t r = ::waitpid(pid_, &st, wait ? 0 : WNOHANG);
  if (r == pid_) {
    // Keeps the raw wait status for Stop, since waitpid delivers it only once. Running may be the
    // call that collects it.
    status_ = st;
    pid_ = -1;
    return true;
  }
  return false;
}

bool Program::Running() { return pid_ > 0 && !Reap(false); }

std::optional<int> Program::Stop(int timeoutMs) {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    if (!WaitFor([&] { return Reap(false); }, timeoutMs)) {
      Kill();
      return std::nullopt;
    }
  }
  // A program that ended by itself still gives its exit code here, and repeated calls give the
  // same one.
  if (status_ && WIFEXITED(*status_)) return WEXITSTATUS(*status_);
  return std::nullopt;
}

void Program::Kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  Reap(true);
  // A killed run leaves no exit code, so a later Stop returns nullopt.
  status_.reset();
}

double Program::CpuSeconds() const {
  if (pid_ <= 0) return -1;
  auto stat = ReadFile("/proc/" + std::to_string(pid_) + "/stat");
  if (!stat) return -1;
  // The command name in parentheses may hold blanks; fields count from after it.
  const size_t close = stat->rfind(')');
  if (close == std::string::npos) return -1;
  // Skips the parenthesis and the blank, so the first field read is number 3, the state. Fields 14
  // and 15 are user and system time in clock ticks: 150 and 50 at 100 ticks a second give 2.0.
  std::istringstream in(stat->substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && in >> field; ++i) {
    if (i == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
    if (i == 15) stime = std::strtoull(field.c_str(), nullptr, 10);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

bool Program::HasOpen(const std::string& path) const {
  if (pid_ <= 0) return false;
  std::error_code ec;
  // The links in /proc hold resolved paths, so a path through a symlink matches only in canonical
  // form. The weak variant also accepts a file that does not exist.
  const std::filesystem::path want = std::filesystem::weakly_canonical(path, ec);
  for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/fd", ec)) {
    std::error_code ec2;
    auto target = std::filesystem::read_symlink(fd.path(), ec2);
    if (!ec2 && (target == want || target == path)) return true;
  }
  return false;
}

std::vector<std::string> Program::OpenFiles() const {
  std::vector<std::string> files;
  if (pid_ <= 0) return files;
  std::error_code ec;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/fd", ec)) {
    // A descriptor can be closed between the listing and this read; it is then left out. Pipes and
    // sockets show up as names such as "pipe:[123]", not as paths.
    std::error_code ec2;
    auto target = std::filesystem::read_symlink(fd.path(), ec2);
    if (!ec2) files.push_back(target.string());
  }
  return files;
}

std::string Program::Output() const { return ReadFile(outPath_).value_or(""); }

}  // namespace tolvane::e2e
