#include "platform/ui/qt_timers.h"

#include <QTimer>
#include <limits>

namespace tolvane {

QtTimers::QtTimers(std::function<void(TimerId id)> onTick) : onTick_(std::move(onTick)) {}

QtTimers::~QtTimers() = default;

void QtTimers::SetTimer(TimerId id, uint32_t periodMs) {
  Entry& e = timers_[id];
  if (!e.timer) {
    e.timer = std::make_unique<QTimer>();
    e.timer->setTimerType(Qt::PreciseTimer);
    e.timer->setSingleShot(false);
    QObject::connect(e.timer.get(), &QTimer::timeout, e.timer.get(), [this, id] { Tick(id); });
  }
  // QTimer takes an int; no period the program sets comes near that.
  const uint32_t cap = static_cast<uint32_t>(std::numeric_limits<int>::max());
  e.timer->start(static_cast<int>(periodMs > cap ? cap : periodMs));  // restarts a running timer
}

void QtTimers::Tick(TimerId id) {
  Entry& e = timers_[id];
  if (e.tickWaiting) return;  // like the old timer messages: ticks do not pile up
  e.tickWaiting = true;
  const uint64_t kills = e.kills;
  // The timer object is the context: a tick still waiting when it goes is dropped.
  QMetaObject::invokeMethod(
      e.timer.get(),
      [this, id, kills] {
        Entry& now = timers_[id];
        now.tickWaiting = false;
        if (now.kills != kills) return;
        onTick_(id);
      },
      Qt::QueuedConnection);
}

void QtTimers::KillTimer(TimerId id) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  it->second.timer->stop();
  ++it->second.kills;
}

bool QtTimers::IsRunning(TimerId id) const {
  auto it = timers_.find(id);
  return it != timers_.end() && it->second.timer->isActive();
}

int QtTimers::PeriodMs(TimerId id) const {
  auto it = timers_.find(id);
  return it == timers_.end() ? -1 : it->second.timer->interval();
}

}  // namespace tolvane
