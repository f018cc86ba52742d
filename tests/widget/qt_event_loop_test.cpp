// The main loop over Qt: posted work and descriptor watches.
#include "platform/ui/qt_event_loop.h"

#include <gtest/gtest.h>
#include <unistd.h>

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
  loop.WatchFd(fds[0], true, false, [&](bool readable, bool, bool hangup) {
    char buf[16];
    if (readable && ::read(fds[0], buf, sizeof buf) > 0) ++reads;
    if (hangup) {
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

}  // namespace
}  // namespace tolvane
