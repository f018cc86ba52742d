// Programs this program runs and hears the end of: started without a shell,
// with words for arguments and extra variables in their environment, in a
// session of their own (no terminal, not in the way of our signals), stdin
// from /dev/null and our stdout and stderr, or a pipe of ours that keeps the
// first bytes of what they write. A child is its whole session: what it
// starts is signalled with it, and its end is told on the main loop once
// the child and every process left in its session are gone. Nothing here
// waits for a child while the loop runs. A start that fails comes back as
// the reason (an errno), and no handler is called for it.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tolvane {

class EventLoop;

struct ChildExit {
  bool exited = false;  // it returned or called exit: code is its status
  int code = 0;
  int signal = 0;  // otherwise the signal that ended it
  // With keepOutput: the first bytes its session wrote to stdout and
  // stderr, and whether more came than were kept.
  std::string output = {};
  bool outputCut = false;
};

// How long the children still running at the end are given between SIGTERM
// and SIGKILL; the end waits no longer than that for them.
constexpr int kChildStopGraceMs = 5000;

struct ChildStart {
  pid_t pid = 0;  // > 0 when it started
  int error = 0;  // the errno of a start that failed
};

class ChildProcesses {
 public:
  virtual ~ChildProcesses() = default;
  using ExitHandler = std::function<void(const ChildExit&)>;
  // argv[0] is looked up along PATH when it has no slash. env holds
  // "KEY=value" entries, which replace the same keys of our environment.
  // onExit runs on the loop once the child has ended (and been reaped) and
  // nothing of its session is left. keepOutput > 0: the session's stdout
  // and stderr go to a pipe of ours, of which the first keepOutput bytes are
  // kept for ChildExit::output; the rest is read and dropped.
  virtual ChildStart Start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                           ExitHandler onExit, std::size_t keepOutput = 0) = 0;
  // Sends sig to the child's session (it and what it started); nothing for a
  // pid that is not a child of ours whose session still runs.
  virtual void Signal(pid_t pid, int sig) = 0;
};

// Over posix_spawn and a pidfd per child watched by the loop. Children whose
// sessions still run when it goes are ended: SIGTERM to every process of
// their sessions, SIGKILL to what is left after kChildStopGraceMs; the
// destructor waits at most that long, and their ends are no longer told.
class PosixChildProcesses final : public ChildProcesses {
 public:
  explicit PosixChildProcesses(EventLoop& loop);
  ~PosixChildProcesses() override;
  PosixChildProcesses(const PosixChildProcesses&) = delete;
  PosixChildProcesses& operator=(const PosixChildProcesses&) = delete;

  ChildStart Start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                   ExitHandler onExit, std::size_t keepOutput = 0) override;
  void Signal(pid_t pid, int sig) override;
  // Ends every child's session as the destructor does, waiting at most
  // graceMs before the SIGKILL; no handler is called.
  void EndAll(int graceMs = kChildStopGraceMs);

 private:
  struct Child {
    int pidfd = -1;  // -1 where the kernel has no pidfds: the end is polled for
    int outFd = -1;  // the read end of its output pipe, while open
    std::size_t keepOutput = 0;
    bool reaped = false;  // the child itself has ended; its session may not have
    ChildExit end;
    ExitHandler onExit;
  };
  void Reap(pid_t pid);
  void PollForEnd(pid_t pid);
  void ReadOutput(Child& child);
  void CloseOutput(Child& child);
  // Once the child is reaped: told and forgotten when its session is empty,
  // else looked at again a moment later.
  void AwaitSession(pid_t pid);

  EventLoop& loop_;
  std::map<pid_t, Child> children_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tolvane
