// The window timers over Qt: one precise QTimer per id. Starting a running
// timer restarts it with the new period; each tick calls the handler given at
// construction (the program's OnTimer) on the main loop, also while a modal
// box or dialog is open. Nothing here fails.
//
// A tick calls the handler at once, from the QTimer's own signal: no second
// round of the loop. But Qt does not fire a timer again while its signal is
// still being handled, so a handler that opens a modal box would stop its own
// timer for as long as the box is open. So when the loop waits inside a
// tick's handler (a box's or dialog's own loop), the timers whose handlers are
// running are started again, to their same next tick: a timer started anew is
// free to fire inside that loop, and does, running its handler there.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "platform/timers.h"

class QObject;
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
  uint64_t NowMs() const override;

  bool IsRunning(TimerId id) const;
  int PeriodMs(TimerId id) const;  // -1 when the id was never started

 private:
  struct Entry {
    std::unique_ptr<QTimer> timer;
    int periodMs = 0;
    // Started again from inside its handler to the tick it was due at: its
    // period is put back at that tick.
    bool restorePeriod = false;
  };
  void Tick(TimerId id);
  void FreeRunningTimers();
  void WatchLoop();

  std::function<void(TimerId)> onTick_;
  std::map<TimerId, Entry> timers_;
  // The ticks being handled, innermost last, each with the Qt timer id that
  // fired it (the one Qt will not fire again until the handler returns).
  std::vector<std::pair<TimerId, int>> running_;
  bool watchingLoop_ = false;
  std::unique_ptr<QObject> context_;  // of the loop's signal; goes first
};

}  // namespace tolvane
