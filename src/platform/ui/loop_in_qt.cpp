#include "platform/ui/loop_in_qt.h"

#include <QAbstractEventDispatcher>
#include <algorithm>
#include <cstdint>
#include <optional>

#include "platform/epoll_loop.h"

namespace tolvane {

LoopInQt::LoopInQt(EpollLoop& loop) : loop_(loop), notifier_(loop.fd(), QSocketNotifier::Read) {
  QObject::connect(&notifier_, &QSocketNotifier::activated, &notifier_, [this] { loop_.RunOnce(0); });
  due_.setSingleShot(true);
  // Precise: a coarse timer may come up to 5% late, or early.
  due_.setTimerType(Qt::PreciseTimer);
  QObject::connect(&due_, &QTimer::timeout, &notifier_, [this] { loop_.RunOnce(0); });
  QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, &notifier_,
                   [this] { Prepare(); });
}

// Also inside a box opened by delayed work: the timer that ran it has fired,
// and the one started here is free to fire.
void LoopInQt::Prepare() {
  const std::optional<std::chrono::steady_clock::time_point> due = loop_.Prepare();
  if (!due) {
    if (due_.isActive()) due_.stop();
    return;
  }
  if (due_.isActive() && *due == armedFor_) return;
  armedFor_ = *due;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*due - std::chrono::steady_clock::now());
  due_.start(static_cast<int>(std::clamp<long long>(left.count(), 0, INT32_MAX)));
}

}  // namespace tolvane
