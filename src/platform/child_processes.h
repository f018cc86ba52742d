// Programs this program runs and hears the end of: started without a shell,
// with words for arguments and extra variables in their environment, in a
// session of their own (no terminal, not in the way of our signals), stdin
// from /dev/null and our stdout and stderr. Their end is told on the main
// loop; nothing here waits for a child. A start that fails comes back as the
// reason (an errno), and no handler is called for it.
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
};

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
  // onExit runs on the loop once the child has ended (and been reaped).
  virtual ChildStart Start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                           ExitHandler onExit) = 0;
  // Sends sig to the child's session (it and what it started); nothing for a
  // pid that is not a running child of ours.
  virtual void Signal(pid_t pid, int sig) = 0;
};

// Over posix_spawn and a pidfd per child watched by the loop. Children that
// still run when it goes keep running; their end is no longer heard.
class PosixChildProcesses final : public ChildProcesses {
 public:
  explicit PosixChildProcesses(EventLoop& loop);
  ~PosixChildProcesses() override;
  PosixChildProcesses(const PosixChildProcesses&) = delete;
  PosixChildProcesses& operator=(const PosixChildProcesses&) = delete;

  ChildStart Start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                   ExitHandler onExit) override;
  void Signal(pid_t pid, int sig) override;

 private:
  struct Child {
    int pidfd = -1;  // -1 where the kernel has no pidfds: the end is polled for
    ExitHandler onExit;
  };
  void Reap(pid_t pid);
  void PollForEnd(pid_t pid);

  EventLoop& loop_;
  std::map<pid_t, Child> children_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tolvane
