// The main loop over Qt: posted work and descriptor watches; watches made
// once per descriptor and switched, and work posted from a descriptor's
// handler run as soon as the handler returns.
#include "platform/ui/qt_event_loop.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/qt_wait.h"

namespace tolvane {
namespace {

using test::SpinUntil;

TEST(QtEventLoopTest, PostedWorkRunsInOrderAndWatchesSeeTheirDescriptor) {
  QtEventLoop loop;
  std::vector<int> order;
  for (int i = 0; i < 5; ++i) loop.Post([&order, i] { order.push_back(i); });
  EXPECT_TRUE(order.empty());
  ASSERT_TRUE(SpinUntil([&] { return order.size() == 5; }));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  int reads = 0;
  bool sawHangup = false;
  // A hang-up shows as readable, and the read finds the end.
  loop.WatchFd(fds[0], true, false, [&](bool readable, bool, bool) {
    char buf[16];
    ssize_t n = readable ? ::read(fds[0], buf, sizeof buf) : -1;
    if (n > 0) ++reads;
    if (n == 0) {
      sawHangup = true;
      loop.UnwatchFd(fds[0]);  // from inside its own handler
    }
  });
  ASSERT_EQ(::write(fds[1], "x", 1), 1);
  ASSERT_TRUE(SpinUntil([&] { return reads == 1; }));
  ::close(fds[1]);
  ASSERT_TRUE(SpinUntil([&] { return sawHangup; }));
  ::close(fds[0]);

  // An unwatched descriptor no longer reaches its handler.
  ASSERT_EQ(::pipe(fds), 0);
  int calls = 0;
  loop.WatchFd(fds[0], true, false, [&](bool, bool, bool) { ++calls; });
  loop.UnwatchFd(fds[0]);
  ASSERT_EQ(::write(fds[1], "y", 1), 1);
  bool posted = false;
  loop.Post([&] { posted = true; });
  ASSERT_TRUE(SpinUntil([&] { return posted; }));
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(calls, 0);
  ::close(fds[0]);
  ::close(fds[1]);
}

bool ProcessUntil(const std::function<bool()>& pred, int timeoutMs = 10000) {
  QElapsedTimer t;
  t.start();
  while (!pred() && t.elapsed() < timeoutMs)
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
  return pred();
}

class Pipe {
 public:
  Pipe() { EXPECT_EQ(::pipe(fds_), 0); }
  ~Pipe() {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  int in() const { return fds_[0]; }
  void Write(const char* text) { EXPECT_GT(::write(fds_[1], text, std::char_traits<char>::length(text)), 0); }

 private:
  int fds_[2] = {-1, -1};
};

TEST(QtEventLoopWatchTest, ReadingSwitchedOffIsNotReportedAndOnAgainIs) {
  QtEventLoop loop;
  Pipe pipe;
  int calls = 0;
  loop.WatchFd(pipe.in(), false, false, [&](bool readable, bool, bool) {
    if (readable) ++calls;
  });
  pipe.Write("x");  // stays unread: the descriptor is readable throughout
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_EQ(calls, 0);

  loop.SetFdEvents(pipe.in(), true, false);
  ASSERT_TRUE(ProcessUntil([&] { return calls > 0; }));
  loop.SetFdEvents(pipe.in(), false, false);
  const int seen = calls;
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_EQ(calls, seen);

  // Watching the same descriptor again gives it the new handler only.
  int newCalls = 0;
  loop.WatchFd(pipe.in(), true, false, [&](bool, bool, bool) { ++newCalls; });
  ASSERT_TRUE(ProcessUntil([&] { return newCalls > 0; }));
  EXPECT_EQ(calls, seen);
  loop.UnwatchFd(pipe.in());
}

TEST(QtEventLoopWatchTest, WorkPostedFromAHandlerRunsAsSoonAsTheHandlerReturns) {
  // Two descriptors ready at once: the work the first handler posts runs
  // right after it, ahead of the other handler of the same round.
  QtEventLoop loop;
  Pipe first;
  Pipe second;
  std::vector<std::string> order;
  auto watch = [&](Pipe& pipe, const std::string& name) {
    loop.WatchFd(pipe.in(), true, false, [&, name](bool, bool, bool) {
      char buf[8];
      if (::read(pipe.in(), buf, sizeof buf) <= 0) return;
      order.push_back(name);
      loop.Post([&, name] { order.push_back("posted by " + name); });
    });
  };
  watch(first, "first");
  watch(second, "second");
  first.Write("x");
  second.Write("y");
  ASSERT_TRUE(ProcessUntil([&] { return order.size() == 4; }));
  for (size_t i = 0; i < order.size(); i += 2) {
    EXPECT_EQ(order[i + 1], "posted by " + order[i]) << i;
  }
  loop.UnwatchFd(first.in());
  loop.UnwatchFd(second.in());
}

// Delayed work runs once its time has passed, soonest first, and a loop that
// goes first takes its delayed work with it (the port layer's rests end so).
TEST(QtEventLoopTest, DelayedWorkRunsWhenDueAndNotAfterTheLoopIsGone) {
  QElapsedTimer clock;
  clock.start();
  std::vector<std::pair<std::string, qint64>> ran;
  auto job = [&](std::string what) {
    return [&ran, &clock, what] { ran.emplace_back(what, clock.elapsed()); };
  };
  bool orphan = false;
  {
    QtEventLoop loop;
    loop.PostAfter(50, job("late"));
    loop.PostAfter(20, job("soon"));
    ASSERT_TRUE(SpinUntil([&] { return ran.size() == 2; }));
    auto gone = std::make_unique<QtEventLoop>();
    gone->PostAfter(0, [&] { orphan = true; });
    gone.reset();
  }
  ASSERT_EQ(ran.size(), 2u);
  EXPECT_EQ(ran[0].first, "soon");
  EXPECT_GE(ran[0].second, 20);
  EXPECT_EQ(ran[1].first, "late");
  EXPECT_GE(ran[1].second, 50);
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_FALSE(orphan);
}

// Delayed work that posts delayed work of its own (a rest after a rest) gets
// it run in turn, each piece once, also with more waiting at the same time:
// the timers are kept and started again, never one job run twice or lost.
TEST(QtEventLoopTest, DelayedWorkPostedFromDelayedWorkRunsOnceEach) {
  QtEventLoop loop;
  std::vector<std::string> ran;
  std::function<void(int)> chain = [&](int left) {
    ran.push_back("chain " + std::to_string(left));
    if (left > 0) loop.PostAfter(1, [&chain, left] { chain(left - 1); });
  };
  loop.PostAfter(1, [&] { chain(3); });
  loop.PostAfter(30, [&] { ran.push_back("aside"); });
  ASSERT_TRUE(SpinUntil([&] { return ran.size() == 5; }));
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  std::vector<std::string> chained(ran.begin(), ran.end());
  chained.erase(std::remove(chained.begin(), chained.end(), "aside"), chained.end());
  EXPECT_EQ(chained, (std::vector<std::string>{"chain 3", "chain 2", "chain 1", "chain 0"}));
  EXPECT_EQ(std::count(ran.begin(), ran.end(), "aside"), 1);
  EXPECT_EQ(ran.size(), 5u);
}

// Cancelled delayed work never runs, and its timer is used again for later
// work, which runs once.
TEST(QtEventLoopTest, CancelledDelayedWorkNeverRunsAndItsTimerServesTheNextJob) {
  QtEventLoop loop;
  std::vector<std::string> ran;
  const EventLoop::DelayToken dropped = loop.PostAfterCancellable(1, [&] { ran.push_back("dropped"); });
  loop.PostAfterCancellable(5, [&] { ran.push_back("kept"); });
  loop.Cancel(dropped);
  loop.Cancel(dropped);
  loop.Cancel(0);
  loop.PostAfter(10, [&] { ran.push_back("later"); });
  ASSERT_TRUE(SpinUntil([&] { return ran.size() == 2; }));
  // The dropped job's token no longer names anything: cancelling it again
  // leaves the new job alone.
  loop.PostAfterCancellable(1, [&] { ran.push_back("last"); });
  loop.Cancel(dropped);
  ASSERT_TRUE(SpinUntil([&] { return ran.size() == 3; }));
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_EQ(ran, (std::vector<std::string>{"kept", "later", "last"}));
}

}  // namespace
}  // namespace tolvane
