// Window timers: one timer per id. Starting a timer that is already running
// restarts it with the new period. Ticks come back through the program's
// OnTimer (src/cycle/call_cycle.h) on the main loop.
#pragma once

#include <cstdint>

namespace tolvane {

class Timers {
 public:
  virtual ~Timers() = default;
  virtual void SetTimer(int id, uint32_t periodMs) = 0;
  virtual void KillTimer(int id) = 0;
};

}  // namespace tolvane
