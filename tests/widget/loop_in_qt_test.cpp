// The program's loop inside Qt's, as the window runs it: descriptors, posted
// and delayed work inside Qt's loop and a modal box's, and the window timers
// over it (restarts, kills from a tick, ticks that keep coming while their
// own handler waits in a box, calls taken behind the poll's own box).
#include "platform/ui/loop_in_qt.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <map>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/poll_sleep.h"
#include "calllog/call_log.h"
#include "cycle/call_cycle.h"
#include "platform/epoll_loop.h"
#include "platform/loop_timers.h"
#include "support/fakes.h"
#include "support/harness.h"
#include "window/ui/main_window.h"

namespace tolvane {
namespace {

// The program's loop inside Qt's, and the window timers over it, as the
// window makes them.
struct LoopTimersInQt {
  explicit LoopTimersInQt(std::function<void(TimerId)> onTick) : timers(loop, std::move(onTick)) {}
  EpollLoop loop;
  LoopInQt inQt{loop};
  LoopTimers timers;
};

// Qt's loop as the window runs it, one that waits (a box's is one), until
// done() or for at most timeoutMs; whether done() holds. The program's loop
// runs in a loop that waits: Qt tells it when it is about to.
bool SpinUntil(const std::function<bool()>& done, int timeoutMs = 10000) {
  QEventLoop box;
  QTimer check;
  QElapsedTimer since;
  since.start();
  QObject::connect(&check, &QTimer::timeout, [&] {
    if (done() || since.elapsed() > timeoutMs) box.quit();
  });
  check.start(5);
  box.exec();
  return done();
}

// Descriptors, posted work and delayed work all run inside Qt's loop, and
// inside a box that delayed work opens.
TEST(LoopInQtTest, DescriptorsAndWorkRunInsideQtsLoopAndABoxs) {
  EpollLoop loop;
  LoopInQt inQt(loop);
  std::vector<int> order;
  for (int i = 0; i < 3; ++i) loop.Post([&order, i] { order.push_back(i); });
  ASSERT_TRUE(SpinUntil([&] { return order.size() == 3; }));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  int reads = 0;
  loop.WatchFd(fds[0], true, false, [&](bool readable, bool, bool) {
    char buf[16];
    if (readable && ::read(fds[0], buf, sizeof buf) > 0) ++reads;
  });
  ASSERT_EQ(::write(fds[1], "x", 1), 1);
  ASSERT_TRUE(SpinUntil([&] { return reads == 1; }));

  // Delayed work opens a box; inside it the descriptor is read, posted work
  // runs and later delayed work comes.
  bool boxDone = false;
  bool postedInBox = false;
  bool delayedInBox = false;
  loop.PostAfter(5, [&] {
    ASSERT_EQ(::write(fds[1], "y", 1), 1);
    loop.Post([&] { postedInBox = true; });
    loop.PostAfter(20, [&] { delayedInBox = true; });
    SpinUntil([&] { return reads == 2 && postedInBox && delayedInBox; });
    boxDone = true;
  });
  ASSERT_TRUE(SpinUntil([&] { return boxDone; }));
  EXPECT_EQ(reads, 2);
  EXPECT_TRUE(postedInBox);
  EXPECT_TRUE(delayedInBox);

  // Taken back, delayed work never runs.
  bool cancelled = false;
  bool after = false;
  loop.Cancel(loop.PostAfterCancellable(5, [&] { cancelled = true; }));
  loop.PostAfter(30, [&] { after = true; });
  ASSERT_TRUE(SpinUntil([&] { return after; }));
  EXPECT_FALSE(cancelled);
  loop.UnwatchFd(fds[0]);
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(LoopTimersInQtTest, StartingARunningTimerRestartsItWithTheNewPeriod) {
  std::map<TimerId, int> ticks;
  LoopTimersInQt q([&](TimerId id) { ++ticks[id]; });
  LoopTimers& t = q.timers;
  t.SetTimer(TimerId{4}, 3000);
  EXPECT_TRUE(t.IsRunning(TimerId{4}));
  t.SetTimer(TimerId{4}, 1);
  ASSERT_TRUE(SpinUntil([&] { return ticks[TimerId{4}] >= 2; }));
  t.KillTimer(TimerId{4});
  EXPECT_FALSE(t.IsRunning(TimerId{4}));
  t.KillTimer(TimerId{99});  // never started: nothing happens
  EXPECT_FALSE(t.IsRunning(TimerId{99}));
}

TEST(LoopTimersInQtTest, ATimerKilledFromItsOwnTickTicksOnce) {
  std::map<TimerId, int> ticks;
  LoopTimers* self = nullptr;
  LoopTimersInQt q([&](TimerId id) {
    ++ticks[id];
    self->KillTimer(id);  // the one-shot waits of the modem set-up do this
  });
  LoopTimers& t = q.timers;
  self = &t;
  t.SetTimer(TimerId{5}, 1);
  ASSERT_TRUE(SpinUntil([&] { return ticks[TimerId{5}] == 1; }));
  // Something later to wait for: once it ticked, 5 had many chances to tick again.
  t.SetTimer(TimerId{6}, 50);
  ASSERT_TRUE(SpinUntil([&] { return ticks[TimerId{6}] == 1; }));
  EXPECT_EQ(ticks[TimerId{5}], 1);
  EXPECT_FALSE(t.IsRunning(TimerId{5}));
}

void WaitInABoxForThreeTicks(const int& ticks) {
  SpinUntil([&] { return ticks >= 3; });
}

// A handler that waits in a nested loop, as a modal box does, still gets the
// next ticks of its own timer.
TEST(LoopTimersInQtTest, ATimerKeepsTickingWhileItsOwnHandlerWaitsInABox) {
  int ticks = 0;
  int ticksInsideTheBox = 0;
  bool inBox = false;
  LoopTimersInQt q([&](TimerId) {
    ++ticks;
    if (inBox) {
      ++ticksInsideTheBox;
      return;
    }
    if (ticks > 1) return;
    inBox = true;
    WaitInABoxForThreeTicks(ticksInsideTheBox);
    inBox = false;
  });
  q.timers.SetTimer(TimerId{1}, 5);
  ASSERT_TRUE(SpinUntil([&] { return ticks >= 1 && !inBox; }));
  EXPECT_GE(ticksInsideTheBox, 3);
}

// A handler that starts its own timer again before it waits in its box, or
// leaves it as it is, gets the ticks inside the box, and the timer keeps
// ticking once the box has closed.
TEST(LoopTimersInQtTest, ATimerTicksInsideItsHandlersBoxAndAfterIt) {
  for (const int setInHandlerMs : {0, 7}) {  // 0: the handler leaves its timer alone
    SCOPED_TRACE(setInHandlerMs);
    int ticks = 0;
    int ticksInsideTheBox = 0;
    bool inBox = false;
    LoopTimers* self = nullptr;
    LoopTimersInQt q([&](TimerId id) {
      ++ticks;
      if (inBox) {
        ++ticksInsideTheBox;
        return;
      }
      if (ticks > 1) return;
      if (setInHandlerMs > 0) self->SetTimer(id, static_cast<uint32_t>(setInHandlerMs));
      inBox = true;
      WaitInABoxForThreeTicks(ticksInsideTheBox);
      inBox = false;
    });
    LoopTimers& t = q.timers;
    self = &t;
    t.SetTimer(TimerId{2}, 5);
    ASSERT_TRUE(SpinUntil([&] { return ticks >= 1 && !inBox; }));
    EXPECT_GE(ticksInsideTheBox, 3);
    const int after = ticks;
    ASSERT_TRUE(SpinUntil([&] { return ticks >= after + 2; }));
    EXPECT_TRUE(t.IsRunning(TimerId{2}));
    t.KillTimer(TimerId{2});
  }
}

// The poll's own "Enumeration Error!" box stays open while two more calls
// come in: both are taken and logged behind it, and the call whose box it is
// is logged once it is answered.
TEST(LoopTimersInQtTest, CallsArrivingBehindThePollsOwnBoxAreAllLogged) {
  test::TempDir tmp("tolvane-timers");
  const std::string& dir = tmp.path();
  ASSERT_FALSE(dir.empty());
  test::FakeComm comm;
  test::FakePrograms programs;
  programs.enumFails = true;
  MainWindow window;
  App* running = nullptr;
  LoopTimersInQt q([&running](TimerId id) { OnTimer(*running, id); });
  LoopTimers& timers = q.timers;
  App app(comm, timers, window, programs);
  running = &app;
  window.Attach(app);
  app.profileDir = dir;
  app.stateDir = dir;
  app.settings.Paging = true;
  app.settings.SharePageModem = true;
  app.settings.SharedEXEFileName = "TOLVANE-STANDIN-PROGRAM";
  app.settings.PageWait = 30000;  // no dial within the test
  app.modem.callerIdPort = comm.OpenComm(2, 1024, 128);
  ASSERT_GE(app.modem.callerIdPort, 0);

  auto call = [&app](const char* time, const char* name) {
    app.call = {"0321\r\n", std::string(time) + "\r\n", "1234567890\r\n", std::string(name) + "\r\n", 1};
    StirPoll(app);  // as the notification that brings it does
  };
  auto logLines = [&dir] {
    const std::string log = e2e::ReadFile(CallLogPath(dir)).value_or("");
    int n = 0;
    for (char c : log) n += c == '\n';
    return n;
  };
  call("1405", "ALICE");
  int behind = 0;
  QElapsedTimer since;
  since.start();
  QTimer feeder;
  QObject::connect(&feeder, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    if (since.elapsed() > 10000) {  // the calls are not being taken: give up
      box->button(QMessageBox::Ok)->click();
      return;
    }
    if (app.call.callReady) return;
    if (behind == 0) {
      call("1410", "BOB");
      ++behind;
    } else if (behind == 1) {
      call("1415", "CAROL");
      ++behind;
    } else if (logLines() == 2) {
      box->button(QMessageBox::Ok)->click();
    }
  });
  feeder.start(5);
  timers.SetTimer(TimerId::Poll, 10);
  ASSERT_TRUE(SpinUntil([&] { return logLines() == 3; }, 20000)) << logLines() << " lines logged";
  const std::string log = e2e::ReadFile(CallLogPath(dir)).value_or("");
  EXPECT_NE(log.find("02:10 pm  (123) 456-7890  BOB\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("02:15 pm  (123) 456-7890  CAROL\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("02:05 pm  (123) 456-7890  ALICE\r\n"), std::string::npos) << log;
  timers.KillTimer(TimerId::Poll);
  timers.KillTimer(TimerId::PageDelay);
}

}  // namespace
}  // namespace tolvane
