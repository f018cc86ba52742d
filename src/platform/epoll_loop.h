// A main loop over epoll(7) that is itself one descriptor: it runs on its own
// (RunOnce with a timeout) or inside another loop (the window's Qt loop, also
// while a box or dialog runs a loop of its own). That loop calls Prepare each
// time before it waits, and RunOnce(0) when fd() is readable (a watched
// descriptor is ready, or work was posted) or when the time Prepare gave has
// come (delayed work is due); its own timer costs no system call.
//
// The order is PollLoop's: posted work first, in the order posted, then every
// ready descriptor's handler once, then the delayed work that is due; work
// posted during a round runs once more at its end, so that a handler's
// follow-up costs no second wakeup. A descriptor epoll cannot watch (a
// regular file) counts as always ready, as poll(2) has it. RunOnce may be
// called from inside a handler (a box's loop): the inner round takes what is
// ready then. Nothing here fails but the constructor, which aborts when the
// kernel gives no descriptors.
#pragma once

#include <sys/epoll.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "platform/delayed_work.h"
#include "platform/event_loop.h"

namespace tolvane {

class EpollLoop final : public EventLoop {
 public:
  EpollLoop();
  ~EpollLoop() override;
  EpollLoop(const EpollLoop&) = delete;
  EpollLoop& operator=(const EpollLoop&) = delete;

  void WatchFd(int fd, bool read, bool write, FdHandler handler) override;
  void SetFdEvents(int fd, bool read, bool write) override;
  void UnwatchFd(int fd) override;
  void Post(std::function<void()> fn) override;
  void PostAfter(int delayMs, std::function<void()> fn) override;
  DelayToken PostAfterCancellable(int delayMs, std::function<void()> fn) override;
  void Cancel(DelayToken token) override;

  // Readable while the loop has work; for a loop that runs this one.
  int fd() const { return epoll_; }
  // Before the loop that runs this one waits: fd() is made readable when
  // work was posted; returns when the soonest delayed work is due (none:
  // nothing is delayed).
  std::optional<std::chrono::steady_clock::time_point> Prepare();
  // Runs posted work, waits up to timeoutMs (-1: without end) for a
  // descriptor or the next delayed work, handles what is ready and runs the
  // delayed work that is due. Returns the number of handlers and jobs run.
  int RunOnce(int timeoutMs);

 private:
  struct Watch {
    bool read = false;
    bool write = false;
    bool alwaysReady = false;  // epoll refused it (a regular file)
    bool invalid = false;      // refused as no open descriptor
    uint32_t serial = 0;       // tells an event of an old watch of the same number
    std::shared_ptr<FdHandler> handler;
  };
  void Register(int fd, Watch& w, bool known);
  int RunAlwaysReady();
  void Dispatch(const epoll_event& event);
  void Wake();
  void ClearWake();

  int epoll_ = -1;
  int wake_ = -1;  // eventfd: posted work waits
  bool woken_ = false;
  uint32_t nextSerial_ = 1;
  int alwaysReady_ = 0;
  std::map<int, Watch> watches_;
  std::deque<std::function<void()>> posted_;
  DelayedWork delayed_;
};

}  // namespace tolvane
