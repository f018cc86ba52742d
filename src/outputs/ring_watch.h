// The end of a ringing as the outputs tell it: once no ring has come for
// kRingStopMs (src/app/call_events.h, where the modem counts the rings of a
// ringing by the same gap). Per line (a port, or an NCID server's LINE in
// client mode), on the program's event loop; nothing here blocks or fails.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "app/call_events.h"

namespace tolvane {

class EventLoop;

class RingWatch {
 public:
  // onStopped gets the line's port and label, and the moment it stopped.
  RingWatch(EventLoop& loop, std::function<void(const RingRecord& stopped)> onStopped);
  RingWatch(const RingWatch&) = delete;
  RingWatch& operator=(const RingWatch&) = delete;

  // A ring on its line: its ringing goes on.
  void Ring(const RingRecord& ring);
  void SetStopMs(int ms) { stopMs_ = ms; }

 private:
  struct Ringing {
    uint64_t serial = 0;  // of the latest ring, so that a late timer knows a newer one came
    uint64_t timer = 0;   // the loop's token of the end the latest ring set
  };
  EventLoop& loop_;
  std::function<void(const RingRecord&)> onStopped_;
  int stopMs_ = kRingStopMs;
  std::map<std::pair<int, std::string>, Ringing> ringing_;
  uint64_t nextSerial_ = 1;
  // The loop's timers outlive a watch that is gone; they check this first.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tolvane
