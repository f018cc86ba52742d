/*
 * Runs posted work in batches and delayed work in due order, moving the virtual clock to each due
 * time before its callback runs.
 */
#include "support/fake_event_loop.h"

#include <algorithm>

namespace tolvane::test {

void FakeEventLoop::RunPosted() {
  while (!posted_.empty()) {
    std::vector<std::function<void()>> batch;
    batch.swap(posted_);
    for (auto& fn : batch) fn();
  }
}

void FakeEventLoop::Advance(uint64_t ms) {
  const uint64_t until = now_ + ms;
  RunPosted();
  for (;;) {
    auto next = std::min_element(delayed_.begin(), delayed_.end(), [](const Delayed& a, const Delayed& b) {
      return a.due != b.due ? a.due < b.due : a.order < b.order;
    });
    if (next == delayed_.end() || next->due > until) break;
    now_ = next->due;
    // Moved out and erased before the call, since fn may add to delayed_ and invalidate next.
    std::function<void()> fn = std::move(next->fn);
    delayed_.erase(next);
    fn();
    RunPosted();
  }
  now_ = until;
}

}  // namespace tolvane::test
