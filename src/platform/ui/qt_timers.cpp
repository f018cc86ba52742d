#include "platform/ui/qt_timers.h"

#include <QAbstractEventDispatcher>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <limits>

namespace tolvane {

QtTimers::QtTimers(std::function<void(TimerId id)> onTick)
    : onTick_(std::move(onTick)), context_(std::make_unique<QObject>()) {
  WatchLoop();
}

void QtTimers::WatchLoop() {
  // Emitted whenever a loop is about to wait: inside a tick's handler that
  // is a box's loop (or a dialog's), and the outer loop's own waits cost one
  // look at running_. Made before the application, the timers wait for it.
  if (watchingLoop_) return;
  if (auto* dispatcher = QAbstractEventDispatcher::instance()) {
    QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, context_.get(), [this] {
      if (!running_.empty()) FreeRunningTimers();
    });
    watchingLoop_ = true;
  }
}

QtTimers::~QtTimers() = default;

void QtTimers::SetTimer(TimerId id, uint32_t periodMs) {
  WatchLoop();
  Entry& e = timers_[id];
  if (!e.timer) {
    e.timer = std::make_unique<QTimer>();
    e.timer->setTimerType(Qt::PreciseTimer);
    e.timer->setSingleShot(false);
    QObject::connect(e.timer.get(), &QTimer::timeout, e.timer.get(), [this, id] { Tick(id); });
  }
  // QTimer takes an int; no period the program sets comes near that.
  const uint32_t cap = static_cast<uint32_t>(std::numeric_limits<int>::max());
  e.periodMs = static_cast<int>(periodMs > cap ? cap : periodMs);
  e.restorePeriod = false;
  e.timer->start(e.periodMs);  // restarts a running timer
}

void QtTimers::Tick(TimerId id) {
  Entry& e = timers_[id];
  if (e.restorePeriod) {
    // The tick it was started again for: on with its period from here.
    e.restorePeriod = false;
    e.timer->start(e.periodMs);
  }
  running_.emplace_back(id, e.timer->timerId());
  onTick_(id);
  running_.pop_back();
}

void QtTimers::FreeRunningTimers() {
  for (auto& [id, qtId] : running_) {
    Entry& e = timers_[id];
    // Killed or started anew by its handler: nothing holds it back.
    if (!e.timer->isActive() || e.timer->timerId() != qtId) continue;
    const int left = std::max(e.timer->remainingTime(), 0);
    e.timer->start(left);
    e.restorePeriod = left != e.periodMs;
    qtId = -1;
  }
}

uint64_t QtTimers::NowMs() const {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

void QtTimers::KillTimer(TimerId id) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  it->second.timer->stop();
  it->second.restorePeriod = false;
}

bool QtTimers::IsRunning(TimerId id) const {
  auto it = timers_.find(id);
  return it != timers_.end() && it->second.timer->isActive();
}

int QtTimers::PeriodMs(TimerId id) const {
  auto it = timers_.find(id);
  return it == timers_.end() ? -1 : it->second.periodMs;
}

}  // namespace tolvane
