// The poll loop the port layer runs on in tests and the simulator.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/poll_loop.h"

namespace tolvane {
namespace {

constexpr int kWaitMs = 5000;

struct Pipe {
  Pipe() { EXPECT_EQ(pipe(fd), 0); }
  ~Pipe() {
    for (int f : fd) {
      if (f >= 0) close(f);
    }
  }
  void CloseWriter() {
    close(fd[1]);
    fd[1] = -1;
  }
  int fd[2] = {-1, -1};
};

TEST(PollLoop, PostedWorkRunsInOrderAndWorkPostedByItRunsNextRound) {
  PollLoop loop;
  std::vector<std::string> ran;
  loop.Post([&] {
    ran.push_back("a");
    loop.Post([&] { ran.push_back("c"); });
  });
  loop.Post([&] { ran.push_back("b"); });
  EXPECT_EQ(loop.RunOnce(0), 2);
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(loop.RunOnce(0), 1);
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(loop.RunOnce(0), 0);
}

TEST(PollLoop, ReadyDescriptorGetsItsHandlerUntilUnwatched) {
  PollLoop loop;
  Pipe p;
  int calls = 0;
  loop.WatchFd(p.fd[0], true, false, [&](bool readable, bool writable, bool hangup) {
    ++calls;
    EXPECT_TRUE(readable);
    EXPECT_FALSE(writable);
    EXPECT_FALSE(hangup);
    loop.UnwatchFd(p.fd[0]);  // from inside its own handler
  });
  EXPECT_EQ(loop.RunOnce(0), 0);
  ASSERT_EQ(write(p.fd[1], "x", 1), 1);
  ASSERT_TRUE(loop.RunUntil([&] { return calls == 1; }, kWaitMs));
  EXPECT_EQ(loop.RunOnce(0), 0);  // still readable, but no longer watched
  EXPECT_EQ(calls, 1);
}

TEST(PollLoop, HangUpReachesAWatchThatAsksForNothing) {
  PollLoop loop;
  Pipe p;
  bool hungUp = false;
  loop.WatchFd(p.fd[0], false, false, [&](bool readable, bool writable, bool hangup) {
    EXPECT_FALSE(readable);
    hungUp = hangup;
    loop.UnwatchFd(p.fd[0]);
  });
  EXPECT_EQ(loop.RunOnce(0), 0);
  p.CloseWriter();
  EXPECT_TRUE(loop.RunUntil([&] { return hungUp; }, kWaitMs));
}

TEST(PollLoop, RewatchingReplacesTheEarlierWatch) {
  PollLoop loop;
  Pipe p;
  int first = 0, second = 0;
  loop.WatchFd(p.fd[1], false, true, [&](bool, bool, bool) { ++first; });
  loop.WatchFd(p.fd[1], false, true, [&](bool, bool writable, bool) { second += writable; });
  EXPECT_EQ(loop.RunOnce(kWaitMs), 1);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
}

}  // namespace
}  // namespace tolvane
