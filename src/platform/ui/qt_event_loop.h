// The program's main loop as the POSIX port layer sees it, over Qt's event
// loop: descriptors through QSocketNotifier, posted work as queued calls,
// delayed work as single-shot timers, kept and started again for later work
// (a port that rests again and again uses one timer).
// Posted work runs in the order it was posted, ahead of the next timer tick,
// also while a modal box or dialog runs its own loop; work posted from a
// descriptor's handler runs right after that handler returns, without a
// round through Qt's event queue. Nothing here fails.
#pragma once

#include <QObject>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "platform/event_loop.h"

class QSocketNotifier;
class QTimer;

namespace tolvane {

class QtEventLoop final : public EventLoop {
 public:
  QtEventLoop();
  ~QtEventLoop() override;
  QtEventLoop(const QtEventLoop&) = delete;
  QtEventLoop& operator=(const QtEventLoop&) = delete;

  void WatchFd(int fd, bool read, bool write, FdHandler handler) override;
  void SetFdEvents(int fd, bool read, bool write) override;
  void UnwatchFd(int fd) override;
  void Post(std::function<void()> fn) override;
  void PostAfter(int delayMs, std::function<void()> fn) override;
  DelayToken PostAfterCancellable(int delayMs, std::function<void()> fn) override;
  void Cancel(DelayToken token) override;

 private:
  struct Watch;
  struct Delayed;
  enum class Condition { Read, Write };
  void Activated(int fd, Watch* watch, Condition condition);
  void RunDeferred();

  QObject context_;
  std::map<int, std::unique_ptr<Watch>> watches_;
  // Work posted while a handler runs, run once it has returned.
  int handlersRunning_ = 0;
  std::vector<std::function<void()>> deferred_;
  size_t nextDeferred_ = 0;
  // Timers of delayed work, each either running or in spare_.
  std::vector<std::unique_ptr<Delayed>> delayed_;
  std::vector<Delayed*> spare_;
  DelayToken lastToken_ = 0;
};

}  // namespace tolvane
