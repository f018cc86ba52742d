// An EventLoop on a virtual clock, for core tests of work that the loop
// delays (timers over the loop, time limits): Post queues work that
// RunPosted (and every Advance) runs in order; PostAfter work runs when
// Advance moves the clock to its time, in time order (ties in the order
// posted), and work it posts or delays runs within the same Advance when it
// falls due; cancelled work is dropped at once. Descriptors are only recorded: Watched(fd) tells whether one
// is watched, and Fire(fd) calls its handler as readable.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <vector>

#include "platform/event_loop.h"

namespace tolvane::test {

class VirtualLoop final : public EventLoop {
 public:
  void WatchFd(int fd, bool read, bool write, FdHandler handler) override {
    watches_[fd] = std::move(handler);
  }
  void SetFdEvents(int fd, bool read, bool write) override {}
  void UnwatchFd(int fd) override { watches_.erase(fd); }
  void Post(std::function<void()> fn) override { posted_.push_back(std::move(fn)); }
  void PostAfter(int delayMs, std::function<void()> fn) override;
  DelayToken PostAfterCancellable(int delayMs, std::function<void()> fn) override;
  void Cancel(DelayToken token) override;

  uint64_t Now() const { return now_; }
  // Runs what is posted, also what that posts.
  void RunPosted();
  // Moves the clock ms ahead, running each piece of work as it falls due.
  void Advance(uint64_t ms);
  bool Watched(int fd) const { return watches_.count(fd) != 0; }
  void Fire(int fd);
  // Delayed work not yet run.
  std::size_t Pending() const { return delayed_.size(); }

 private:
  struct Delayed {
    uint64_t due;
    uint64_t order;
    std::function<void()> fn;
  };
  uint64_t now_ = 0;
  uint64_t nextOrder_ = 0;
  std::deque<std::function<void()>> posted_;
  std::vector<Delayed> delayed_;
  std::map<int, FdHandler> watches_;
};

}  // namespace tolvane::test
