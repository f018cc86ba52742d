// The end of a ringing as the outputs tell it: once no ring has come for
// kRingStopMs (src/app/call_events.h, where the modem counts the rings of a
// ringing by the same gap). Per port, on the program's event loop; nothing
// here blocks or fails.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "app/call_events.h"

namespace tolvane {

class EventLoop;

class RingWatch {
 public:
  RingWatch(EventLoop& loop, std::function<void(int port)> onStopped);
  RingWatch(const RingWatch&) = delete;
  RingWatch& operator=(const RingWatch&) = delete;

  // A ring on port: its ringing goes on.
  void Ring(int port);
  void SetStopMs(int ms) { stopMs_ = ms; }

 private:
  struct Ringing {
    uint64_t serial = 0;  // of the latest ring, so that a late timer knows a newer one came
  };
  EventLoop& loop_;
  std::function<void(int)> onStopped_;
  int stopMs_ = kRingStopMs;
  std::map<int, Ringing> ringing_;
  uint64_t nextSerial_ = 1;
  // The loop's timers outlive a watch that is gone; they check this first.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tolvane
