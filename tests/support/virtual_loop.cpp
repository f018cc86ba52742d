/*
 * Time is a counter that only Advance moves, so delayed work runs without sleeping, and posted
 * work is drained before the next delayed piece is picked.
 */
#include "support/virtual_loop.h"

#include <algorithm>

namespace tolvane::test {

void VirtualLoop::PostAfter(int delayMs, std::function<void()> fn) {
  PostAfterCancellable(delayMs, std::move(fn));
}

EventLoop::DelayToken VirtualLoop::PostAfterCancellable(int delayMs, std::function<void()> fn) {
  const uint64_t order = nextOrder_++;
  delayed_.push_back(Delayed{now_ + static_cast<uint64_t>(std::max(delayMs, 0)), order, std::move(fn)});
  return order + 1;
}

void VirtualLoop::Cancel(DelayToken token) {
  delayed_.erase(std::remove_if(delayed_.begin(), delayed_.end(),
                                [token](const Delayed& d) { return d.order + 1 == token; }),
                 delayed_.end());
}

void VirtualLoop::RunPosted() {
  while (!posted_.empty()) {
    std::function<void()> fn = std::move(posted_.front());
    posted_.pop_front();
    fn();
  }
}

void VirtualLoop::Advance(uint64_t ms) {
  const uint64_t until = now_ + ms;
  RunPosted();
  for (;;) {
    auto next = std::min_element(delayed_.begin(), delayed_.end(), [](const Delayed& a, const Delayed& b) {
      return a.due != b.due ? a.due < b.due : a.order < b.order;
    });
    if (next == delayed_.end() || next->due > until) break;
    // Delays asked for by fn count from its due time: in Advance(100) from 0, work due at 30 that
    // delays 50 more runs at 80.
    now_ = next->due;
    std::function<void()> fn = std::move(next->fn);
    // Erased before the call, since fn may add to or cancel in delayed_ and so invalidate next.
    delayed_.erase(next);
    fn();
    RunPosted();
  }
  now_ = until;
}

void VirtualLoop::Fire(int fd) {
  auto it = watches_.find(fd);
  if (it == watches_.end()) return;
  // A copy, so that the handler may unwatch its own descriptor while it runs.
  FdHandler handler = it->second;
  handler(true, false, false);
}

}  // namespace tolvane::test
