// The window timers over Qt: one precise QTimer per id. Starting a running
// timer restarts it with the new period; each tick calls the handler given at
// construction (the program's OnTimer) on the main loop, also while a modal
// box or dialog is open. Nothing here fails.
#pragma once

#include <functional>
#include <map>
#include <memory>

#include "platform/timers.h"

class QTimer;

namespace tolvane {

class QtTimers final : public Timers {
 public:
  explicit QtTimers(std::function<void(int id)> onTick);
  ~QtTimers() override;
  QtTimers(const QtTimers&) = delete;
  QtTimers& operator=(const QtTimers&) = delete;

  void SetTimer(int id, uint32_t periodMs) override;
  void KillTimer(int id) override;

  bool IsRunning(int id) const;
  int PeriodMs(int id) const;  // -1 when the id was never started

 private:
  std::function<void(int)> onTick_;
  std::map<int, std::unique_ptr<QTimer>> timers_;
};

}  // namespace tolvane
