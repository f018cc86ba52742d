// Ringing as the outputs tell it: each ring counted within its ringing (the
// first ring of a call is 1, the one after the Caller ID data 2), and the end
// of a ringing once no ring has come for a while. Per port, on the program's
// event loop; nothing here blocks or fails.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace tolvane {

class EventLoop;

// Rings come about every 6 s (2 s on, 4 s off); a gap longer than this is
// the end of ringing.
constexpr int kRingStopMs = 8000;

class RingWatch {
 public:
  RingWatch(EventLoop& loop, std::function<void(int port)> onStopped);
  RingWatch(const RingWatch&) = delete;
  RingWatch& operator=(const RingWatch&) = delete;

  // A ring on port; returns its number within this ringing.
  unsigned Ring(int port);
  void SetStopMs(int ms) { stopMs_ = ms; }

 private:
  struct Ringing {
    uint64_t serial = 0;  // of the latest ring, so that a late timer knows a newer one came
    unsigned count = 0;
    uint64_t timer = 0;  // the loop's token of the end the latest ring set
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
