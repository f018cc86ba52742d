// The window timers over an EventLoop, for both programs: one timer per id.
// Starting a running timer restarts it with the new period; each tick calls
// the handler given at construction on the loop. A tick that was due when its timer was
// killed or restarted is dropped, so a killed timer never ticks again.
// Nothing here fails. The loop must not run the timers' work after they are
// gone: work still queued then does nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "platform/timers.h"

namespace tolvane {

class EventLoop;

class LoopTimers final : public Timers {
 public:
  LoopTimers(EventLoop& loop, std::function<void(TimerId id)> onTick);
  ~LoopTimers() override;
  LoopTimers(const LoopTimers&) = delete;
  LoopTimers& operator=(const LoopTimers&) = delete;

  void SetTimer(TimerId id, uint32_t periodMs) override;
  void KillTimer(TimerId id) override;
  uint64_t NowMs() const override;

  bool IsRunning(TimerId id) const;

 private:
  struct Entry {
    bool running = false;
    uint32_t periodMs = 0;
    uint64_t generation = 0;  // a tick armed under another generation is dropped
    uint64_t armed = 0;       // the loop's token of the armed tick
  };
  void Arm(TimerId id, Entry& e);
  void Tick(TimerId id, uint64_t generation);

  EventLoop& loop_;
  std::function<void(TimerId)> onTick_;
  std::map<TimerId, Entry> timers_;
  // Shared with the work on the loop, which does nothing once it is false.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tolvane
