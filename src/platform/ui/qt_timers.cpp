#include "platform/ui/qt_timers.h"

#include <QTimer>
#include <limits>

namespace tolvane {

QtTimers::QtTimers(std::function<void(int id)> onTick) : onTick_(std::move(onTick)) {}

QtTimers::~QtTimers() = default;

void QtTimers::SetTimer(int id, uint32_t periodMs) {
  auto& t = timers_[id];
  if (!t) {
    t = std::make_unique<QTimer>();
    t->setTimerType(Qt::PreciseTimer);
    t->setSingleShot(false);
    QObject::connect(t.get(), &QTimer::timeout, t.get(), [this, id] { onTick_(id); });
  }
  // QTimer takes an int; no period the program sets comes near that.
  const uint32_t cap = static_cast<uint32_t>(std::numeric_limits<int>::max());
  t->start(static_cast<int>(periodMs > cap ? cap : periodMs));  // restarts a running timer
}

void QtTimers::KillTimer(int id) {
  auto it = timers_.find(id);
  if (it != timers_.end()) it->second->stop();
}

bool QtTimers::IsRunning(int id) const {
  auto it = timers_.find(id);
  return it != timers_.end() && it->second->isActive();
}

int QtTimers::PeriodMs(int id) const {
  auto it = timers_.find(id);
  return it == timers_.end() ? -1 : it->second->interval();
}

}  // namespace tolvane
