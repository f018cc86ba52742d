/*
 * Keeps a bounded queue of calls, dropping the oldest when full, and copies out its tail.
 */
#include "outputs/calls_since_start.h"

namespace tolvane {

void CallsSinceStart::Add(const CallRecord& call) {
  // With capacity 0 the pop below would run on an empty deque.
  if (capacity_ == 0) return;
  if (calls_.size() >= capacity_) calls_.pop_front();
  calls_.push_back(call);
}

std::vector<CallRecord> CallsSinceStart::Newest(std::size_t n) const {
  const std::size_t count = n < calls_.size() ? n : calls_.size();
  return std::vector<CallRecord>(calls_.end() - static_cast<std::ptrdiff_t>(count), calls_.end());
}

}  // namespace tolvane
