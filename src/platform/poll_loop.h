// A plain poll(2) main loop for tests and the simulator.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <vector>

#include "platform/event_loop.h"

namespace tolvane {

class PollLoop final : public EventLoop {
 public:
  void WatchFd(int fd, bool read, bool write, FdHandler handler) override;
  void SetFdEvents(int fd, bool read, bool write) override;
  void UnwatchFd(int fd) override;
  void Post(std::function<void()> fn) override;

  // Runs posted work, then waits up to timeoutMs for descriptors and handles
  // them. Returns the number of handlers and posted jobs run.
  int RunOnce(int timeoutMs);
  // Runs until pred() is true or timeoutMs passes. Returns pred().
  bool RunUntil(const std::function<bool()>& pred, int timeoutMs);

 private:
  struct Watch {
    bool read;
    bool write;
    FdHandler handler;
  };
  std::map<int, Watch> watches_;
  std::deque<std::function<void()>> posted_;
};

}  // namespace tolvane
