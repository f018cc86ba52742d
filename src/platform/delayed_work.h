// The queued work of a main loop (PollLoop, EpollLoop): posted jobs, and
// delayed jobs that run once their delay has passed, the soonest first, ties
// in the order they were given, each of which can be taken back until it
// runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

namespace tolvane {

// Runs the posted jobs queued before now, in order: a job that posts another
// leaves it for the next call, so reposting work cannot starve a loop's
// descriptors. Returns how many ran.
int RunPostedWork(std::deque<std::function<void()>>& posted);

class DelayedWork {
 public:
  using Clock = std::chrono::steady_clock;

  // fn, once delayMs have passed (a negative delay counts as none). Returns
  // the job's token, never 0.
  uint64_t Add(int delayMs, std::function<void()> fn);
  // Takes the job back; a token of a job that ran, or 0, is ignored.
  void Cancel(uint64_t token);
  // When the soonest job is due; nothing when there is none.
  std::optional<Clock::time_point> Soonest() const;
  // How long a wait of timeoutMs (-1: without end) may last before the
  // soonest job is due, rounded up so that the wait does not end just before.
  int WaitMs(int timeoutMs) const;
  // Runs the jobs due now, the soonest first; a job one of them adds waits
  // for its own time. Returns how many ran.
  int RunDue();

 private:
  struct Job {
    Clock::time_point due;
    uint64_t order;
    std::function<void()> fn;
  };
  std::vector<Job> jobs_;  // kept as a heap, soonest on top
  uint64_t nextOrder_ = 0;
};

}  // namespace tolvane
