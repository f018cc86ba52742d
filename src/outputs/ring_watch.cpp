#include "outputs/ring_watch.h"

#include "platform/event_loop.h"

namespace tolvane {

RingWatch::RingWatch(EventLoop& loop, std::function<void(int port)> onStopped)
    : loop_(loop), onStopped_(std::move(onStopped)) {}

unsigned RingWatch::Ring(int port) {
  Ringing& state = ringing_[port];
  state.serial = nextSerial_++;
  ++state.count;
  std::weak_ptr<bool> alive = alive_;
  const uint64_t serial = state.serial;
  // The end the ring before set is no end now.
  loop_.Cancel(state.timer);
  state.timer = loop_.PostAfterCancellable(stopMs_, [this, alive, port, serial] {
    if (!alive.lock()) return;
    const auto it = ringing_.find(port);
    if (it == ringing_.end() || it->second.serial != serial) return;
    ringing_.erase(it);
    if (onStopped_) onStopped_(port);
  });
  return state.count;
}

}  // namespace tolvane
