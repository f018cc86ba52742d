/*
 * Restarts a timer per line with each ring, and reports the ringing as over when one runs out
 * unreplaced.
 */
#include "outputs/ring_watch.h"

#include <ctime>

#include "platform/event_loop.h"

namespace tolvane {

RingWatch::RingWatch(EventLoop& loop, std::function<void(const RingRecord& stopped)> onStopped)
    : loop_(loop), onStopped_(std::move(onStopped)) {}

void RingWatch::Ring(const RingRecord& ring) {
  const std::pair<int, std::string> key{ring.port, ring.line};
  Ringing& state = ringing_[key];
  state.serial = nextSerial_++;
  std::weak_ptr<bool> alive = alive_;
  const uint64_t serial = state.serial;
  // The end the ring before set is no end now.
  loop_.Cancel(state.timer);
  state.timer = loop_.PostAfterCancellable(stopMs_, [this, alive, key, serial] {
    if (!alive.lock()) return;
    const auto it = ringing_.find(key);
    // If ring 2 follows ring 1 on a line, a late timer 1 finds serial 2 here and leaves the
    // ringing alone.
    if (it == ringing_.end() || it->second.serial != serial) return;
    // Erased before the callback, so a ring it causes starts a fresh entry.
    ringing_.erase(it);
    RingRecord stopped;
    stopped.port = key.first;
    stopped.line = key.second;
    stopped.at = std::time(nullptr);
    if (onStopped_) onStopped_(stopped);
  });
}

}  // namespace tolvane
