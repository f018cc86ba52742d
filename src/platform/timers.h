// Window timers: one timer per id. Starting a timer that is already running
// restarts it with the new period. Ticks come back through the program's
// OnTimer (src/cycle/call_cycle.h) on the main loop.
#pragma once

#include <cstdint>

namespace tolvane {

// The program's timers, named where the program defines them
// (src/app/app.h); this layer only keys on them.
enum class TimerId : int;

class Timers {
 public:
  virtual ~Timers() = default;
  virtual void SetTimer(TimerId id, uint32_t periodMs) = 0;
  virtual void KillTimer(TimerId id) = 0;
  // A clock in milliseconds that only goes forward, the one the ticks keep.
  virtual uint64_t NowMs() const = 0;
};

}  // namespace tolvane
