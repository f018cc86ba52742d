#include "platform/child_processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/event_loop.h"

extern char** environ;

namespace tolvane {

namespace {

// Where the kernel has no pidfd (before Linux 5.3), a child's end is looked
// for this often.
constexpr int kEndPollMs = 250;

int OpenPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  errno = ENOSYS;
  return -1;
#endif
}

// While a reaped child's session still has processes, it is looked at this
// often.
constexpr int kSessionPollMs = 200;
// What is read of a child's output at once.
constexpr std::size_t kOutputChunk = 65536;

std::string KeyOf(const std::string& entry) { return entry.substr(0, entry.find('=')); }

// The live processes of session sid, as /proc lists them (its session id is
// field 6 of stat; a zombie is no longer running). With no /proc to read,
// its process group stands for it.
struct Member {
  pid_t pid;
  pid_t group;
};
std::vector<Member> SessionMembers(pid_t sid) {
  std::vector<Member> members;
  DIR* proc = ::opendir("/proc");
  if (!proc) {
    if (::kill(-sid, 0) == 0 || errno == EPERM) members.push_back({sid, sid});
    return members;
  }
  while (const dirent* e = ::readdir(proc)) {
    if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
    const std::string stat = std::string(e->d_name) + "/stat";
    const int fd = ::openat(::dirfd(proc), stat.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char buf[512];
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) continue;
    buf[n] = '\0';
    // "pid (name) state ppid pgrp session ...": the name may hold anything.
    const char* end = std::strrchr(buf, ')');
    char state = 0;
    long ppid = 0, group = 0, session = 0;
    if (!end || std::sscanf(end + 1, " %c %ld %ld %ld", &state, &ppid, &group, &session) != 4) continue;
    if (session == sid && state != 'Z' && state != 'X')
      members.push_back({static_cast<pid_t>(std::atol(e->d_name)), static_cast<pid_t>(group)});
  }
  ::closedir(proc);
  return members;
}

// sig to every process of session sid: its process group at once, and each
// process that moved to another group of the session through a pidfd taken
// while it is still in the session, so that no other process that has its
// pid by now is ever signalled.
void SignalSession(pid_t sid, int sig) {
  ::kill(-sid, sig);
  for (const Member& m : SessionMembers(sid)) {
    if (m.group == sid) continue;
    const int fd = OpenPidFd(m.pid);
    if (fd < 0) continue;
#ifdef SYS_pidfd_send_signal
    if (::getsid(m.pid) == sid) ::syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0);
#endif
    ::close(fd);
  }
}

bool SessionRuns(pid_t sid) { return !SessionMembers(sid).empty(); }

}  // namespace

PosixChildProcesses::PosixChildProcesses(EventLoop& loop) : loop_(loop) {}

PosixChildProcesses::~PosixChildProcesses() {
  *alive_ = false;
  EndAll();
}

void PosixChildProcesses::EndAll(int graceMs) {
  using Clock = std::chrono::steady_clock;
  auto reapAll = [this] {
    bool left = false;
    for (auto& [pid, child] : children_) {
      if (!child.reaped) {
        int status = 0;
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        child.reaped = r == pid || (r < 0 && errno == ECHILD);
      }
      left = left || !child.reaped || SessionRuns(pid);
    }
    return left;
  };
  auto waitUntil = [&](Clock::time_point deadline) {
    while (reapAll()) {
      if (Clock::now() >= deadline) return false;
      ::poll(nullptr, 0, 20);
    }
    return true;
  };
  auto signalAll = [this](int sig) {
    for (auto& [pid, child] : children_) {
      SignalSession(pid, sig);
      if (!child.reaped) ::kill(pid, sig);
    }
  };
  signalAll(SIGTERM);
  if (!waitUntil(Clock::now() + std::chrono::milliseconds(graceMs))) {
    signalAll(SIGKILL);
    // A killed process ends at once, unless the kernel holds it in a wait.
    waitUntil(Clock::now() + std::chrono::milliseconds(500));
  }
  for (auto& [pid, child] : children_) {
    if (child.pidfd >= 0) {
      loop_.UnwatchFd(child.pidfd);
      ::close(child.pidfd);
    }
    CloseOutput(child);
  }
  children_.clear();
}

ChildStart PosixChildProcesses::Start(const std::vector<std::string>& argv,
                                      const std::vector<std::string>& env, ExitHandler onExit,
                                      std::size_t keepOutput) {
  if (argv.empty() || argv[0].empty()) return ChildStart{0, ENOENT};
  std::vector<std::string> entries;
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    const std::string key = KeyOf(entry);
    bool replaced = false;
    for (const auto& extra : env) replaced = replaced || KeyOf(extra) == key;
    if (!replaced) entries.push_back(std::move(entry));
  }
  for (const auto& extra : env) entries.push_back(extra);
  std::vector<char*> envp;
  for (auto& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<std::string> words = argv;
  std::vector<char*> args;
  for (auto& w : words) args.push_back(w.data());
  args.push_back(nullptr);

  // The output pipe: blocking for the child, read without waiting here.
  int out[2] = {-1, -1};
  if (keepOutput > 0) {
    if (::pipe2(out, O_CLOEXEC) != 0) return ChildStart{0, errno};
    ::fcntl(out[0], F_SETFL, ::fcntl(out[0], F_GETFL) | O_NONBLOCK);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (keepOutput > 0) {
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  }
  // Nothing of ours but stdout and stderr: a serial port kept open by a child
  // would keep its lock after we let go of the modem.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int error = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (out[1] >= 0) ::close(out[1]);
  if (error != 0) {
    if (out[0] >= 0) ::close(out[0]);
    return ChildStart{0, error};
  }

  Child& child = children_[pid];
  child.onExit = std::move(onExit);
  child.keepOutput = keepOutput;
  child.outFd = out[0];
  if (child.outFd >= 0) {
    loop_.WatchFd(child.outFd, true, false, [this, pid](bool, bool, bool) {
      auto it = children_.find(pid);
      if (it != children_.end()) ReadOutput(it->second);
    });
  }
  // The child is not reaped before its pidfd is open, so the pid is still it.
  child.pidfd = OpenPidFd(pid);
  if (child.pidfd >= 0) {
    ::fcntl(child.pidfd, F_SETFD, FD_CLOEXEC);
    loop_.WatchFd(child.pidfd, true, false, [this, pid](bool, bool, bool) { Reap(pid); });
  } else {
    PollForEnd(pid);
  }
  return ChildStart{pid, 0};
}

void PosixChildProcesses::PollForEnd(pid_t pid) {
  std::weak_ptr<bool> alive = alive_;
  loop_.PostAfter(kEndPollMs, [this, alive, pid] {
    auto lives = alive.lock();
    if (!lives || !*lives) return;
    Reap(pid);
  });
}

void PosixChildProcesses::Reap(pid_t pid) {
  auto it = children_.find(pid);
  if (it == children_.end() || it->second.reaped) return;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == 0) {
    // Not ended yet (a pidfd is readable only at the end; this is the poll).
    if (it->second.pidfd < 0) PollForEnd(pid);
    return;
  }
  ChildExit end;
  if (r == pid && WIFEXITED(status)) {
    end.exited = true;
    end.code = WEXITSTATUS(status);
  } else if (r == pid && WIFSIGNALED(status)) {
    end.signal = WTERMSIG(status);
  }
  // r < 0: someone else reaped it; it has ended all the same.
  Child& child = it->second;
  end.output = std::move(child.end.output);
  end.outputCut = child.end.outputCut;
  child.end = std::move(end);
  child.reaped = true;
  if (child.pidfd >= 0) {
    loop_.UnwatchFd(child.pidfd);
    ::close(child.pidfd);
    child.pidfd = -1;
  }
  AwaitSession(pid);
}

void PosixChildProcesses::AwaitSession(pid_t pid) {
  auto it = children_.find(pid);
  if (it == children_.end()) return;
  if (SessionRuns(pid)) {
    std::weak_ptr<bool> alive = alive_;
    loop_.PostAfter(kSessionPollMs, [this, alive, pid] {
      auto lives = alive.lock();
      if (!lives || !*lives) return;
      AwaitSession(pid);
    });
    return;
  }
  // What is left in the pipe, then the end.
  ReadOutput(it->second);
  CloseOutput(it->second);
  ChildExit end = std::move(it->second.end);
  ExitHandler onExit = std::move(it->second.onExit);
  children_.erase(it);
  if (onExit) onExit(end);
}

void PosixChildProcesses::ReadOutput(Child& child) {
  // A bounded number of reads per readiness: a flood waits its turn.
  for (int i = 0; i < 16 && child.outFd >= 0; ++i) {
    char buf[kOutputChunk];
    const ssize_t n = ::read(child.outFd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {
      CloseOutput(child);
      return;
    }
    std::string& kept = child.end.output;
    const std::size_t room = child.keepOutput > kept.size() ? child.keepOutput - kept.size() : 0;
    kept.append(buf, std::min(room, static_cast<std::size_t>(n)));
    if (static_cast<std::size_t>(n) > room) child.end.outputCut = true;
  }
}

void PosixChildProcesses::CloseOutput(Child& child) {
  if (child.outFd < 0) return;
  loop_.UnwatchFd(child.outFd);
  ::close(child.outFd);
  child.outFd = -1;
}

void PosixChildProcesses::Signal(pid_t pid, int sig) {
  auto it = children_.find(pid);
  if (pid <= 1 || it == children_.end()) return;
  // The child leads its own session and process group; while either is
  // known here, its pid cannot have gone to another process.
  SignalSession(pid, sig);
  if (!it->second.reaped) ::kill(pid, sig);
}

}  // namespace tolvane
