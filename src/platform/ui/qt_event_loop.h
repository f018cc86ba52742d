// The program's main loop as the POSIX port layer sees it, over Qt's event
// loop: descriptors through QSocketNotifier, posted work as queued calls.
// Posted work runs in the order it was posted, ahead of the next timer tick,
// also while a modal box or dialog runs its own loop. Nothing here fails.
#pragma once

#include <QObject>
#include <map>
#include <memory>

#include "platform/event_loop.h"

class QSocketNotifier;

namespace tolvane {

class QtEventLoop final : public EventLoop {
 public:
  QtEventLoop();
  ~QtEventLoop() override;
  QtEventLoop(const QtEventLoop&) = delete;
  QtEventLoop& operator=(const QtEventLoop&) = delete;

  void WatchFd(int fd, bool read, bool write, FdHandler handler) override;
  void UnwatchFd(int fd) override;
  void Post(std::function<void()> fn) override;

 private:
  struct Watch;
  void Activated(int fd, Watch* watch);

  QObject context_;
  std::map<int, std::unique_ptr<Watch>> watches_;
};

}  // namespace tolvane
