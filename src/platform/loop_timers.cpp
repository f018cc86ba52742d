#include "platform/loop_timers.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>

#include "platform/event_loop.h"

namespace tolvane {

LoopTimers::LoopTimers(EventLoop& loop, std::function<void(TimerId id)> onTick)
    : loop_(loop), onTick_(std::move(onTick)) {}

LoopTimers::~LoopTimers() { *alive_ = false; }

void LoopTimers::SetTimer(TimerId id, uint32_t periodMs) {
  Entry& e = timers_[id];
  e.running = true;
  // A period of 0 would make the loop spin on this one timer.
  e.periodMs = std::max<uint32_t>(periodMs, 1);
  ++e.generation;
  loop_.Cancel(e.armed);
  Arm(id, e);
}

void LoopTimers::KillTimer(TimerId id) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  it->second.running = false;
  ++it->second.generation;
  // Its tick would only find it killed.
  loop_.Cancel(it->second.armed);
  it->second.armed = 0;
}

uint64_t LoopTimers::NowMs() const {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

bool LoopTimers::IsRunning(TimerId id) const {
  auto it = timers_.find(id);
  return it != timers_.end() && it->second.running;
}

void LoopTimers::Arm(TimerId id, Entry& e) {
  const uint32_t cap = static_cast<uint32_t>(std::numeric_limits<int>::max());
  const int delay = static_cast<int>(std::min(e.periodMs, cap));
  std::weak_ptr<bool> alive = alive_;
  const uint64_t generation = e.generation;
  e.armed = loop_.PostAfterCancellable(delay, [this, alive, id, generation] {
    auto lives = alive.lock();
    if (!lives || !*lives) return;
    Tick(id, generation);
  });
}

void LoopTimers::Tick(TimerId id, uint64_t generation) {
  Entry& e = timers_[id];
  if (!e.running || e.generation != generation) return;
  // The next tick is armed before this one is handled, so that a handler
  // that kills or restarts its own timer has the last word.
  Arm(id, e);
  onTick_(id);
}

}  // namespace tolvane
