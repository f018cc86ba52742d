// The window timers over Qt: one precise QTimer per id. Starting a running
// timer restarts it with the new period; each tick calls the handler given at
// construction (the program's OnTimer) on the main loop, also while a modal
// box or dialog is open. Nothing here fails.
//
// A tick is handed to the handler as posted work, not from inside the
// QTimer's own signal: Qt does not fire a timer again while its signal is
// still being handled, so a handler that opens a modal box would otherwise
// stop its own timer for as long as the box is open. At most one tick of an
// id waits, and a tick that waits when its timer is killed is dropped.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "platform/timers.h"

class QTimer;

namespace tolvane {

class QtTimers final : public Timers {
 public:
  explicit QtTimers(std::function<void(TimerId id)> onTick);
  ~QtTimers() override;
  QtTimers(const QtTimers&) = delete;
  QtTimers& operator=(const QtTimers&) = delete;

  void SetTimer(TimerId id, uint32_t periodMs) override;
  void KillTimer(TimerId id) override;

  bool IsRunning(TimerId id) const;
  int PeriodMs(TimerId id) const;  // -1 when the id was never started

 private:
  struct Entry {
    std::unique_ptr<QTimer> timer;
    bool tickWaiting = false;
    uint64_t kills = 0;  // a waiting tick posted before a kill is dropped
  };
  void Tick(TimerId id);

  std::function<void(TimerId)> onTick_;
  std::map<TimerId, Entry> timers_;
};

}  // namespace tolvane
