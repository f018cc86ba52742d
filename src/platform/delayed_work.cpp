#include "platform/delayed_work.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace tolvane {
namespace {

// The heap's order: soonest on top, ties in the order given.
constexpr auto kLater = [](const auto& a, const auto& b) {
  return a.due != b.due ? a.due > b.due : a.order > b.order;
};

}  // namespace

int RunPostedWork(std::deque<std::function<void()>>& posted) {
  int ran = 0;
  for (size_t n = posted.size(); n > 0 && !posted.empty(); --n) {
    std::function<void()> fn = std::move(posted.front());
    posted.pop_front();
    fn();
    ++ran;
  }
  return ran;
}

uint64_t DelayedWork::Add(int delayMs, std::function<void()> fn) {
  const auto due = Clock::now() + std::chrono::milliseconds(std::max(delayMs, 0));
  const uint64_t order = nextOrder_++;
  jobs_.push_back(Job{due, order, std::move(fn)});
  std::push_heap(jobs_.begin(), jobs_.end(), kLater);
  return order + 1;
}

void DelayedWork::Cancel(uint64_t token) {
  if (token == 0) return;
  // A handful of delayed jobs at most: a look through them all is cheap.
  const auto it =
      std::find_if(jobs_.begin(), jobs_.end(), [token](const Job& j) { return j.order + 1 == token; });
  if (it == jobs_.end()) return;
  jobs_.erase(it);
  std::make_heap(jobs_.begin(), jobs_.end(), kLater);
}

std::optional<DelayedWork::Clock::time_point> DelayedWork::Soonest() const {
  if (jobs_.empty()) return std::nullopt;
  return jobs_.front().due;
}

int DelayedWork::WaitMs(int timeoutMs) const {
  if (jobs_.empty() || timeoutMs == 0) return timeoutMs;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(jobs_.front().due - Clock::now());
  return static_cast<int>(std::clamp<long long>(left.count(), 0, timeoutMs < 0 ? INT32_MAX : timeoutMs));
}

int DelayedWork::RunDue() {
  int ran = 0;
  const auto now = Clock::now();
  // Only what is due now: work that a job delays again waits for its own time.
  while (!jobs_.empty() && jobs_.front().due <= now) {
    std::pop_heap(jobs_.begin(), jobs_.end(), kLater);
    std::function<void()> fn = std::move(jobs_.back().fn);
    jobs_.pop_back();
    fn();
    ++ran;
  }
  return ran;
}

}  // namespace tolvane
