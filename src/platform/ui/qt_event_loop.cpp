#include "platform/ui/qt_event_loop.h"

#include <poll.h>

#include <QMetaObject>
#include <QSocketNotifier>

namespace tolvane {

struct QtEventLoop::Watch {
  std::shared_ptr<FdHandler> handler;  // shared: a handler may unwatch its own fd
  bool read = false;
  bool write = false;
  std::vector<QSocketNotifier*> notifiers;
};

QtEventLoop::QtEventLoop() = default;

QtEventLoop::~QtEventLoop() {
  for (auto& [fd, w] : watches_)
    for (QSocketNotifier* n : w->notifiers) {
      n->setEnabled(false);
      delete n;
    }
}

void QtEventLoop::WatchFd(int fd, bool read, bool write, FdHandler handler) {
  UnwatchFd(fd);
  auto w = std::make_unique<Watch>();
  w->handler = std::make_shared<FdHandler>(std::move(handler));
  w->read = read;
  w->write = write;
  Watch* raw = w.get();
  auto add = [&](QSocketNotifier::Type type) {
    auto* n = new QSocketNotifier(fd, type);
    QObject::connect(n, &QSocketNotifier::activated, &context_, [this, fd, raw] { Activated(fd, raw); });
    raw->notifiers.push_back(n);
  };
  if (read) add(QSocketNotifier::Read);
  if (write) add(QSocketNotifier::Write);
  // Errors and urgent conditions are reported even when nothing was asked for.
  add(QSocketNotifier::Exception);
  watches_[fd] = std::move(w);
}

void QtEventLoop::UnwatchFd(int fd) {
  auto it = watches_.find(fd);
  if (it == watches_.end()) return;
  // Disabled at once, so that no further activation of a descriptor that is
  // about to be closed (and maybe reused) reaches the old handler; deleted
  // later, since this may run inside one of the notifier's own signals.
  for (QSocketNotifier* n : it->second->notifiers) {
    n->setEnabled(false);
    n->deleteLater();
  }
  watches_.erase(it);
}

void QtEventLoop::Post(std::function<void()> fn) {
  QMetaObject::invokeMethod(
      &context_, [fn = std::move(fn)] { fn(); }, Qt::QueuedConnection);
}

void QtEventLoop::Activated(int fd, Watch* watch) {
  auto it = watches_.find(fd);
  if (it == watches_.end() || it->second.get() != watch) return;  // unwatched meanwhile
  // The notifier does not say which condition it saw (a hang-up shows as
  // readable); ask the descriptor itself.
  pollfd p{fd, static_cast<short>((watch->read ? POLLIN : 0) | (watch->write ? POLLOUT : 0)), 0};
  if (::poll(&p, 1, 0) <= 0) return;
  const bool readable = (p.revents & POLLIN) != 0;
  const bool writable = (p.revents & POLLOUT) != 0;
  const bool hangup = (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
  if (!readable && !writable && !hangup) return;
  std::shared_ptr<FdHandler> handler = watch->handler;
  (*handler)(readable, writable, hangup);
}

}  // namespace tolvane
