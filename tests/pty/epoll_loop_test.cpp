// The window's program's loop over epoll, on real descriptors: its order, the
// one descriptor a Qt loop watches, and rounds run from inside a handler (as
// a box's loop runs them).
#include "platform/epoll_loop.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/files.h"

namespace tolvane {
namespace {

using test::MakeTempDir;
using test::RemoveTree;
using test::WriteFile;

struct Pipe {
  Pipe() { EXPECT_EQ(pipe2(fd, O_CLOEXEC), 0); }
  ~Pipe() {
    for (int f : fd) {
      if (f >= 0) close(f);
    }
  }
  void Put() { EXPECT_EQ(write(fd[1], "x", 1), 1); }
  void CloseWriter() {
    close(fd[1]);
    fd[1] = -1;
  }
  int fd[2] = {-1, -1};
};

// One byte read from fd; false when there was none.
bool TakeByte(int fd) {
  char c;
  return read(fd, &c, 1) == 1;
}

// Whether the loop's descriptor says it has work, without waiting.
bool Readable(const EpollLoop& loop) {
  pollfd p{loop.fd(), POLLIN, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

TEST(EpollLoop, PostedWorkRunsInOrderAndWhatItPostsRunsAtTheRoundsEnd) {
  EpollLoop loop;
  std::vector<std::string> ran;
  loop.Post([&] {
    ran.push_back("a");
    loop.Post([&] {
      ran.push_back("c");
      loop.Post([&] { ran.push_back("d"); });
    });
  });
  loop.Post([&] { ran.push_back("b"); });
  EXPECT_EQ(loop.RunOnce(0), 3);
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(loop.RunOnce(0), 1);
  EXPECT_EQ(loop.RunOnce(0), 0);
  EXPECT_EQ(ran.back(), "d");
}

// What a Qt loop that runs it sees: the descriptor is readable for posted
// work once Prepare ran, and for a ready descriptor, and quiet otherwise.
TEST(EpollLoop, ItsDescriptorIsReadableExactlyWhileItHasWork) {
  EpollLoop loop;
  EXPECT_FALSE(Readable(loop));
  int posted = 0;
  loop.Post([&] { ++posted; });
  loop.Prepare();
  EXPECT_TRUE(Readable(loop));
  loop.RunOnce(0);
  EXPECT_EQ(posted, 1);
  EXPECT_FALSE(Readable(loop));

  Pipe p;
  int reads = 0;
  loop.WatchFd(p.fd[0], true, false, [&](bool readable, bool, bool) {
    if (readable && TakeByte(p.fd[0])) ++reads;
  });
  EXPECT_FALSE(Readable(loop));
  p.Put();
  EXPECT_TRUE(Readable(loop));
  loop.RunOnce(0);
  EXPECT_EQ(reads, 1);
  EXPECT_FALSE(Readable(loop));
  // Reading switched off: the byte waits, and so does the loop.
  loop.SetFdEvents(p.fd[0], false, false);
  p.Put();
  EXPECT_FALSE(Readable(loop));
  loop.SetFdEvents(p.fd[0], true, false);
  EXPECT_TRUE(Readable(loop));
  loop.RunOnce(0);
  EXPECT_EQ(reads, 2);
  loop.UnwatchFd(p.fd[0]);
  p.Put();
  EXPECT_FALSE(Readable(loop));
}

TEST(EpollLoop, AHangUpReachesTheHandlerWhateverItWatchesFor) {
  EpollLoop loop;
  Pipe p;
  std::vector<bool> hangups;
  loop.WatchFd(p.fd[0], false, false, [&](bool, bool, bool hangup) {
    hangups.push_back(hangup);
    loop.UnwatchFd(p.fd[0]);
  });
  p.CloseWriter();
  EXPECT_EQ(loop.RunOnce(0), 1);
  EXPECT_EQ(hangups, (std::vector<bool>{true}));
}

// A handler that unwatches another ready descriptor and watches it anew:
// the event taken for the old handler does not reach the new one.
TEST(EpollLoop, AnEventOfAnOldWatchDoesNotReachANewHandler) {
  EpollLoop loop;
  Pipe a, b;
  std::vector<std::string> ran;
  auto newB = [&](bool, bool, bool) {
    if (TakeByte(b.fd[0])) ran.push_back("new b");
  };
  auto oldB = [&](bool, bool, bool) {
    if (TakeByte(b.fd[0])) ran.push_back("old b");
  };
  loop.WatchFd(a.fd[0], true, false, [&](bool, bool, bool) {
    if (TakeByte(a.fd[0])) ran.push_back("a");
    loop.UnwatchFd(b.fd[0]);
    loop.WatchFd(b.fd[0], true, false, newB);
  });
  loop.WatchFd(b.fd[0], true, false, oldB);
  a.Put();
  b.Put();
  loop.RunOnce(0);
  // Whichever came first in the round, the old handler got nothing after a's.
  ASSERT_FALSE(ran.empty());
  if (ran.front() == "a") {
    EXPECT_EQ(ran, (std::vector<std::string>{"a"}));
    loop.RunOnce(0);
    EXPECT_EQ(ran, (std::vector<std::string>{"a", "new b"}));
  } else {
    EXPECT_EQ(ran, (std::vector<std::string>{"old b", "a"}));
  }
}

// Closed without an unwatch, its number given to a new descriptor: the new
// one is watched.
TEST(EpollLoop, ANumberClosedWithoutAnUnwatchCanBeWatchedAgain) {
  EpollLoop loop;
  auto* first = new Pipe;
  const int number = first->fd[0];
  loop.WatchFd(number, true, false, [](bool, bool, bool) {});
  delete first;
  Pipe second;
  ASSERT_EQ(second.fd[0], number);
  int reads = 0;
  loop.WatchFd(number, true, false, [&](bool readable, bool, bool) {
    if (readable && TakeByte(number)) ++reads;
  });
  second.Put();
  loop.RunOnce(0);
  EXPECT_EQ(reads, 1);
}

// As poll(2) has it: a regular file is always ready, and keeps the loop's
// descriptor readable while it is watched.
TEST(EpollLoop, ARegularFileIsAlwaysReady) {
  const std::string dir = MakeTempDir();
  const std::string name = dir + "/file";
  ASSERT_TRUE(WriteFile(name, "text"));
  const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  RemoveTree(dir);
  EpollLoop loop;
  int calls = 0;
  loop.WatchFd(fd, true, false, [&](bool readable, bool, bool) { calls += readable ? 1 : 0; });
  loop.Prepare();
  EXPECT_TRUE(Readable(loop));
  loop.RunOnce(-1);
  loop.RunOnce(-1);
  EXPECT_EQ(calls, 2);
  loop.UnwatchFd(fd);
  loop.RunOnce(0);
  EXPECT_FALSE(Readable(loop));
  close(fd);
}

// As poll(2) reports one with POLLNVAL: a number with no open descriptor
// hangs up, so that its owner hears of it.
TEST(EpollLoop, ANumberWithoutADescriptorHangsUp) {
  int number;
  {
    Pipe p;
    number = p.fd[0];
  }
  EpollLoop loop;
  std::vector<bool> hangups;
  loop.WatchFd(number, true, false, [&](bool readable, bool, bool hangup) {
    EXPECT_FALSE(readable);
    hangups.push_back(hangup);
    loop.UnwatchFd(number);
  });
  loop.Prepare();
  EXPECT_TRUE(Readable(loop));
  loop.RunOnce(-1);
  EXPECT_EQ(hangups, (std::vector<bool>{true}));
  loop.RunOnce(0);
  EXPECT_FALSE(Readable(loop));
}

TEST(EpollLoop, PrepareGivesTheSoonestDelayedWork) {
  EpollLoop loop;
  EXPECT_FALSE(loop.Prepare());
  const auto before = std::chrono::steady_clock::now();
  int ran = 0;
  const EventLoop::DelayToken later = loop.PostAfterCancellable(3600 * 1000, [&] { ran += 10; });
  loop.PostAfter(0, [&] { ++ran; });
  const auto soonest = loop.Prepare();
  ASSERT_TRUE(soonest);
  EXPECT_LT(*soonest, before + std::chrono::hours(1));
  // Due at once: a round without waiting runs it.
  loop.RunOnce(-1);
  EXPECT_EQ(ran, 1);
  const auto next = loop.Prepare();
  ASSERT_TRUE(next);
  EXPECT_GE(*next, before + std::chrono::hours(1));
  loop.Cancel(later);
  EXPECT_FALSE(loop.Prepare());
  EXPECT_EQ(loop.RunOnce(0), 0);
  EXPECT_EQ(ran, 1);
}

// A handler that runs rounds itself, as one that opens a box does: the inner
// rounds take the other descriptors and the posted work, and the outer round
// does not run them again.
TEST(EpollLoop, RoundsRunFromInsideAHandlerTakeWhatIsReadyThen) {
  EpollLoop loop;
  Pipe a, b;
  std::vector<std::string> ran;
  bool inBox = false;
  loop.WatchFd(a.fd[0], true, false, [&](bool, bool, bool) {
    if (!TakeByte(a.fd[0])) return;
    ran.push_back("a");
    loop.Post([&] { ran.push_back(inBox ? "posted in box" : "posted after box"); });
    inBox = true;
    b.Put();
    for (int i = 0; i < 3; ++i) loop.RunOnce(0);
    inBox = false;
  });
  loop.WatchFd(b.fd[0], true, false, [&](bool, bool, bool) {
    if (TakeByte(b.fd[0])) ran.push_back(inBox ? "b in box" : "b after box");
  });
  a.Put();
  loop.RunOnce(0);
  loop.RunOnce(0);
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "posted in box", "b in box"}));
}

}  // namespace
}  // namespace tolvane
