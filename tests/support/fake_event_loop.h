// An EventLoop on a virtual clock, for core code that waits with PostAfter:
// nothing runs until the test says so, and time moves only by Advance.
//
//   FakeEventLoop loop;
//   loop.PostAfter(8000, fn);
//   loop.Advance(7999);   // fn has not run
//   loop.Advance(1);      // now it has
//
// Posted work runs at the next RunPosted or Advance; delayed work runs in
// the order it falls due (ties: the order posted), and work it posts or
// delays runs in the same Advance when it falls due within it. Descriptors
// are only recorded (watched()).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "platform/event_loop.h"

namespace tolvane::test {

class FakeEventLoop final : public EventLoop {
 public:
  void WatchFd(int fd, bool read, bool write, FdHandler handler) override {
    watched_[fd] = std::move(handler);
  }
  void SetFdEvents(int, bool, bool) override {}
  void UnwatchFd(int fd) override { watched_.erase(fd); }
  void Post(std::function<void()> fn) override { posted_.push_back(std::move(fn)); }
  void PostAfter(int delayMs, std::function<void()> fn) override {
    delayed_.push_back({now_ + static_cast<uint64_t>(delayMs < 0 ? 0 : delayMs), order_++, std::move(fn)});
  }

  uint64_t Now() const { return now_; }
  std::size_t watched() const { return watched_.size(); }
  std::size_t pending() const { return posted_.size() + delayed_.size(); }
  void RunPosted();
  void Advance(uint64_t ms);

 private:
  struct Delayed {
    uint64_t due;
    uint64_t order;
    std::function<void()> fn;
  };
  uint64_t now_ = 0;
  uint64_t order_ = 0;
  std::map<int, FdHandler> watched_;
  std::vector<std::function<void()>> posted_;
  std::vector<Delayed> delayed_;
};

}  // namespace tolvane::test
