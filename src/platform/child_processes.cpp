#include "platform/child_processes.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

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

std::string KeyOf(const std::string& entry) { return entry.substr(0, entry.find('=')); }

}  // namespace

PosixChildProcesses::PosixChildProcesses(EventLoop& loop) : loop_(loop) {}

PosixChildProcesses::~PosixChildProcesses() {
  *alive_ = false;
  for (auto& [pid, child] : children_) {
    if (child.pidfd >= 0) {
      loop_.UnwatchFd(child.pidfd);
      ::close(child.pidfd);
    }
  }
}

ChildStart PosixChildProcesses::Start(const std::vector<std::string>& argv,
                                      const std::vector<std::string>& env, ExitHandler onExit) {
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

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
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
  if (error != 0) return ChildStart{0, error};

  Child& child = children_[pid];
  child.onExit = std::move(onExit);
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
  if (it == children_.end()) return;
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
  ExitHandler onExit = std::move(it->second.onExit);
  if (it->second.pidfd >= 0) {
    loop_.UnwatchFd(it->second.pidfd);
    ::close(it->second.pidfd);
  }
  children_.erase(it);
  if (onExit) onExit(end);
}

void PosixChildProcesses::Signal(pid_t pid, int sig) {
  if (pid <= 1 || children_.find(pid) == children_.end()) return;
  // The child leads its own session and process group; not yet reaped, its
  // pid cannot have gone to another process.
  if (::kill(-pid, sig) != 0) ::kill(pid, sig);
}

}  // namespace tolvane
