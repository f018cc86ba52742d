// The poll loop the port layer runs on in tests and the simulator.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/poll_loop.h"

namespace tolvane {
namespace {

// A ceiling, not a delay: the waits below should end once their condition holds, so only a failing
// test takes this long.
constexpr int kWaitMs = 5000;

struct Pipe {
  // EXPECT rather than ASSERT, because ASSERT returns from the function and a constructor cannot
  // do that. After a failed pipe() both entries normally stay -1 and the destructor skips them.
  Pipe() { EXPECT_EQ(pipe(fd), 0); }
  ~Pipe() {
    for (int f : fd) {
      if (f >= 0) close(f);
    }
  }
  void CloseWriter() {
    close(fd[1]);
    // Without this the destructor would close the same number again, which may by then belong to
    // another descriptor.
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
  // A timeout of 0 only takes what is ready. The count is 2, for "a" and "b"; "c" was posted
  // during the round and waits for the next.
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
  // The byte is never read, so the pipe stays readable, and the later round returning 0 can only
  // be due to the unwatch.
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
  // Closing the only write end hangs up the read end; as nothing was written, it has no data to
  // report as readable.
  p.CloseWriter();
  EXPECT_TRUE(loop.RunUntil([&] { return hungUp; }, kWaitMs));
}

// Delayed work runs no sooner than its time, soonest first (ties in the
// order posted), and a round that would wait longer ends when it falls due.
TEST(PollLoop, DelayedWorkRunsWhenDueAndCutsTheWaitShort) {
  using Clock = std::chrono::steady_clock;
  PollLoop loop;
  Pipe p;
  // A watched descriptor that never becomes ready, so only the timers can end a round's wait.
  loop.WatchFd(p.fd[0], true, false, [](bool, bool, bool) { ADD_FAILURE() << "nothing was written"; });
  struct Ran {
    std::string what;
    Clock::duration after;
  };
  std::vector<Ran> ran;
  const auto start = Clock::now();
  auto job = [&](std::string what) {
    // what is copied because job's parameter is gone when the work runs; ran and start outlive the
    // loop's rounds.
    return [&ran, &start, what] { ran.push_back({what, Clock::now() - start}); };
  };
  // Posted out of due order, so running in posting order would fail; the negative delay counts as
  // already due.
  loop.PostAfter(60, job("late"));
  loop.PostAfter(30, job("soon"));
  loop.PostAfter(30, job("soon too"));
  loop.PostAfter(-5, job("at once"));

  while (ran.size() < 4 && Clock::now() - start < std::chrono::milliseconds(kWaitMs)) loop.RunOnce(kWaitMs);
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(kWaitMs));
  ASSERT_EQ(ran.size(), 4u);
  const std::pair<const char*, int> expected[] = {
      {"at once", 0}, {"soon", 30}, {"soon too", 30}, {"late", 60}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(ran[i].what, expected[i].first);
    // Only a lower bound, since a busy machine may run work late. start is read before the posts,
    // so a job's measured time cannot fall below its delay.
    EXPECT_GE(ran[i].after, std::chrono::milliseconds(expected[i].second)) << ran[i].what;
  }
  EXPECT_EQ(loop.RunOnce(0), 0);
}

TEST(PollLoop, RewatchingReplacesTheEarlierWatch) {
  PollLoop loop;
  Pipe p;
  int first = 0, second = 0;
  // The write end of an empty pipe has room, so it is writable at once.
  loop.WatchFd(p.fd[1], false, true, [&](bool, bool, bool) { ++first; });
  loop.WatchFd(p.fd[1], false, true, [&](bool, bool writable, bool) { second += writable; });
  EXPECT_EQ(loop.RunOnce(kWaitMs), 1);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
}

}  // namespace
}  // namespace tolvane
