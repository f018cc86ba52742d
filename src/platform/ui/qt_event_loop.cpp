#include "platform/ui/qt_event_loop.h"

#include <QMetaObject>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>

namespace tolvane {

// The notifiers of a descriptor are made once, when it is first watched, and
// switched on and off from then on: switching costs no system call and no
// allocation, while a new notifier costs both.
struct QtEventLoop::Watch {
  std::shared_ptr<FdHandler> handler;  // shared: a handler may unwatch its own fd
  std::unique_ptr<QSocketNotifier> read;
  std::unique_ptr<QSocketNotifier> write;
};

namespace {

// Disabled at once, so that no further activation of a descriptor that is
// about to be closed (and maybe reused) reaches the old handler; deleted
// later, since this may run inside one of the notifier's own signals.
void Retire(std::unique_ptr<QSocketNotifier>& n) {
  if (!n) return;
  n->setEnabled(false);
  n.release()->deleteLater();
}

}  // namespace

QtEventLoop::QtEventLoop() = default;

QtEventLoop::~QtEventLoop() {
  for (auto& [fd, w] : watches_) {
    for (auto* n : {w->read.get(), w->write.get()}) n->setEnabled(false);
  }
}

void QtEventLoop::WatchFd(int fd, bool read, bool write, FdHandler handler) {
  auto it = watches_.find(fd);
  if (it != watches_.end()) {
    // The same descriptor number: a new handler, the same notifiers.
    it->second->handler = std::make_shared<FdHandler>(std::move(handler));
    SetFdEvents(fd, read, write);
    return;
  }
  auto w = std::make_unique<Watch>();
  w->handler = std::make_shared<FdHandler>(std::move(handler));
  Watch* raw = w.get();
  auto make = [&](QSocketNotifier::Type type, Condition condition) {
    auto n = std::make_unique<QSocketNotifier>(fd, type);
    QObject::connect(n.get(), &QSocketNotifier::activated, &context_,
                     [this, fd, raw, condition] { Activated(fd, raw, condition); });
    return n;
  };
  w->read = make(QSocketNotifier::Read, Condition::Read);
  w->write = make(QSocketNotifier::Write, Condition::Write);
  // No exception notifier: a tty has no urgent data, and hang-ups and errors
  // reach the read notifier (while reading is off, the queue is full and its
  // owner is told to read, which switches it on again).
  watches_[fd] = std::move(w);
  SetFdEvents(fd, read, write);
}

void QtEventLoop::SetFdEvents(int fd, bool read, bool write) {
  auto it = watches_.find(fd);
  if (it == watches_.end()) return;
  Watch& w = *it->second;
  if (w.read->isEnabled() != read) w.read->setEnabled(read);
  if (w.write->isEnabled() != write) w.write->setEnabled(write);
}

void QtEventLoop::UnwatchFd(int fd) {
  auto it = watches_.find(fd);
  if (it == watches_.end()) return;
  Retire(it->second->read);
  Retire(it->second->write);
  watches_.erase(it);
}

void QtEventLoop::Post(std::function<void()> fn) {
  if (handlersRunning_ > 0) {
    deferred_.push_back(std::move(fn));
    return;
  }
  QMetaObject::invokeMethod(
      &context_, [fn = std::move(fn)] { fn(); }, Qt::QueuedConnection);
}

// A single-shot timer and the work it runs. Kept when it has fired, for the
// next delayed work: a new timer costs an object and its allocations each time.
struct QtEventLoop::Delayed {
  QTimer timer;
  std::function<void()> fn;
  EventLoop::DelayToken token = 0;
};

void QtEventLoop::PostAfter(int delayMs, std::function<void()> fn) {
  PostAfterCancellable(delayMs, std::move(fn));
}

void QtEventLoop::Cancel(DelayToken token) {
  if (token == 0) return;
  for (const std::unique_ptr<Delayed>& d : delayed_) {
    if (d->token != token || !d->timer.isActive()) continue;
    d->timer.stop();
    d->fn = nullptr;
    d->token = 0;
    spare_.push_back(d.get());
    return;
  }
}

EventLoop::DelayToken QtEventLoop::PostAfterCancellable(int delayMs, std::function<void()> fn) {
  Delayed* d;
  if (!spare_.empty()) {
    d = spare_.back();
    spare_.pop_back();
  } else {
    delayed_.push_back(std::make_unique<Delayed>());
    d = delayed_.back().get();
    d->timer.setSingleShot(true);
    // Precise: a coarse timer may come up to 5% late, or early.
    d->timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&d->timer, &QTimer::timeout, &context_, [this, d] {
      // Spare again before the work runs: work that posts delayed work of its
      // own (a rest after a rest) starts this same timer again.
      std::function<void()> work = std::move(d->fn);
      d->fn = nullptr;
      d->token = 0;
      spare_.push_back(d);
      work();
    });
  }
  d->fn = std::move(fn);
  d->token = ++lastToken_;
  d->timer.start(std::max(delayMs, 0));
  return d->token;
}

void QtEventLoop::Activated(int fd, Watch* watch, Condition condition) {
  auto it = watches_.find(fd);
  if (it == watches_.end() || it->second.get() != watch) return;  // unwatched meanwhile
  // The notifier is trusted: no poll of our own. A hang-up or an error shows
  // as readable, and the handler's read finds it (end of file, EIO).
  const bool readable = condition == Condition::Read;
  const bool writable = condition == Condition::Write;
  std::shared_ptr<FdHandler> handler = watch->handler;
  ++handlersRunning_;
  (*handler)(readable, writable, false);
  --handlersRunning_;
  if (handlersRunning_ == 0) RunDeferred();
}

void QtEventLoop::RunDeferred() {
  // A job may open a box whose own loop handles descriptors in turn; that
  // inner round takes the jobs still waiting here, in order.
  while (nextDeferred_ < deferred_.size()) {
    std::function<void()> fn = std::move(deferred_[nextDeferred_++]);
    fn();
  }
  deferred_.clear();
  nextDeferred_ = 0;
}

}  // namespace tolvane
