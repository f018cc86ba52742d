// A plain poll(2) main loop for tests and the simulator.
#pragma once

#include <poll.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <vector>

#include "platform/delayed_work.h"
#include "platform/event_loop.h"

namespace tolvane {

class PollLoop final : public EventLoop {
 public:
  void WatchFd(int fd, bool read, bool write, FdHandler handler) override;
  void SetFdEvents(int fd, bool read, bool write) override;
  void UnwatchFd(int fd) override;
  void Post(std::function<void()> fn) override;
  void PostAfter(int delayMs, std::function<void()> fn) override;
  DelayToken PostAfterCancellable(int delayMs, std::function<void()> fn) override;
  void Cancel(DelayToken token) override;

  // Runs posted work, then waits up to timeoutMs for descriptors (less when
  // delayed work falls due sooner), handles them, and runs the delayed work
  // that is due. Returns the number of handlers and jobs run.
  int RunOnce(int timeoutMs);
  // Runs until pred() is true or timeoutMs passes. Returns pred().
  bool RunUntil(const std::function<bool()>& pred, int timeoutMs);

 private:
  int Dispatch(const std::vector<pollfd>& fds);

  struct Watch {
    bool read;
    bool write;
    FdHandler handler;
  };
  std::map<int, Watch> watches_;
  std::deque<std::function<void()>> posted_;
  DelayedWork delayed_;
};

}  // namespace tolvane
