// The Qt loop adapter's watches: made once per descriptor and switched, and
// work posted from a descriptor's handler run as soon as the handler returns.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/qt_event_loop.h"

namespace tolvane {
namespace {

bool ProcessUntil(const std::function<bool()>& pred, int timeoutMs = 10000) {
  QElapsedTimer t;
  t.start();
  while (!pred() && t.elapsed() < timeoutMs) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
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

}  // namespace
}  // namespace tolvane
