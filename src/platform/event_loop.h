// What the POSIX layers need from the main loop: watching descriptors and
// queueing work to run later, in order with everything else on the loop or
// once a delay has passed.
// The program without a window, the tests and the simulator run PollLoop
// (poll_loop.h); the window runs EpollLoop (epoll_loop.h) inside Qt's loop
// (platform/ui/loop_in_qt.h).
#pragma once

#include <cstdint>
#include <functional>
#include <utility>

namespace tolvane {

class EventLoop {
 public:
  virtual ~EventLoop() = default;
  using FdHandler = std::function<void(bool readable, bool writable, bool hangup)>;
  // Watches fd; replaces an earlier watch of the same fd. handler runs on the
  // loop when fd is ready for what was asked (or has hung up / failed).
  virtual void WatchFd(int fd, bool read, bool write, FdHandler handler) = 0;
  // Changes what a watched fd is watched for, keeping its handler; cheap, so
  // that a port can switch reading off while its queue is full and on again.
  // Does nothing for an fd that is not watched.
  virtual void SetFdEvents(int fd, bool read, bool write) = 0;
  virtual void UnwatchFd(int fd) = 0;
  // Runs fn later on the loop, after work already queued. Work posted from a
  // descriptor's handler may run as soon as that handler has returned.
  virtual void Post(std::function<void()> fn) = 0;
  // Runs fn on the loop once delayMs have passed, no sooner; a timer that
  // fires once and cannot be taken back (fn checks whether it is still wanted).
  virtual void PostAfter(int delayMs, std::function<void()> fn) = 0;
  // As PostAfter, but Cancel(the token) before it runs takes it back, so that
  // a timer stopped or started again costs no wakeup when its old time comes.
  // A loop without it keeps the work (fn still checks whether it is wanted).
  using DelayToken = uint64_t;
  virtual DelayToken PostAfterCancellable(int delayMs, std::function<void()> fn) {
    PostAfter(delayMs, std::move(fn));
    return 0;
  }
  // Takes back work not yet run; a token of work that ran, or 0, is ignored.
  virtual void Cancel(DelayToken /*token*/) {}
};

}  // namespace tolvane
