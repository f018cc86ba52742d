// The calls taken since the program started, newest kept, for a history
// where there is no other.
#pragma once

#include <cstddef>
#include <deque>
#include <vector>

#include "app/call_events.h"

namespace tolvane {

class CallsSinceStart {
 public:
  explicit CallsSinceStart(std::size_t capacity) : capacity_(capacity) {}
  void Add(const CallRecord& call);
  // The newest n, oldest first.
  std::vector<CallRecord> Newest(std::size_t n) const;
  std::size_t size() const { return calls_.size(); }

 private:
  std::size_t capacity_;
  std::deque<CallRecord> calls_;
};

}  // namespace tolvane
