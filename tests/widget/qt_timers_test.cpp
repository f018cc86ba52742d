// The window timers over Qt: restarts, kills from a tick, and ticks that keep
// coming while their own handler waits in a modal box.
#include "platform/ui/qt_timers.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <map>
#include <string>

#include "app/app.h"
#include "app/poll_sleep.h"
#include "calllog/call_log.h"
#include "cycle/call_cycle.h"
#include "support/fakes.h"
#include "support/harness.h"
#include "support/qt_wait.h"
#include "window/ui/main_window.h"

namespace tolvane {
namespace {

using test::SpinUntil;

TEST(QtTimersTest, StartingARunningTimerRestartsItWithTheNewPeriod) {
  std::map<TimerId, int> ticks;
  QtTimers t([&](TimerId id) { ++ticks[id]; });
  t.SetTimer(TimerId{4}, 3000);
  EXPECT_TRUE(t.IsRunning(TimerId{4}));
  EXPECT_EQ(t.PeriodMs(TimerId{4}), 3000);
  t.SetTimer(TimerId{4}, 1);
  EXPECT_EQ(t.PeriodMs(TimerId{4}), 1);
  ASSERT_TRUE(SpinUntil([&] { return ticks[TimerId{4}] >= 2; }));
  t.KillTimer(TimerId{4});
  EXPECT_FALSE(t.IsRunning(TimerId{4}));
  t.KillTimer(TimerId{99});  // never started: nothing happens
  EXPECT_EQ(t.PeriodMs(TimerId{99}), -1);
}

TEST(QtTimersTest, ATimerKilledFromItsOwnTickTicksOnce) {
  std::map<TimerId, int> ticks;
  QtTimers* self = nullptr;
  QtTimers t([&](TimerId id) {
    ++ticks[id];
    self->KillTimer(id);  // the one-shot waits of the modem set-up do this
  });
  self = &t;
  t.SetTimer(TimerId{5}, 1);
  ASSERT_TRUE(SpinUntil([&] { return ticks[TimerId{5}] == 1; }));
  // Something later to wait for: once it ticked, 5 had many chances to tick again.
  t.SetTimer(TimerId{6}, 50);
  ASSERT_TRUE(SpinUntil([&] { return ticks[TimerId{6}] == 1; }));
  EXPECT_EQ(ticks[TimerId{5}], 1);
  EXPECT_FALSE(t.IsRunning(TimerId{5}));
}

// A nested loop, as a modal box runs, until ticks (counted by the timer's
// handler meanwhile) reaches 3, or for at most 10 s.
void WaitInABoxForThreeTicks(const int& ticks) {
  QEventLoop box;
  QTimer check;
  QElapsedTimer since;
  since.start();
  QObject::connect(&check, &QTimer::timeout, [&] {
    if (ticks >= 3 || since.elapsed() > 10000) box.quit();
  });
  check.start(5);
  box.exec();
}

// A handler that waits in a nested loop, as a modal box does, still gets the
// next ticks of its own timer.
TEST(QtTimersTest, ATimerKeepsTickingWhileItsOwnHandlerWaitsInABox) {
  int ticks = 0;
  int ticksInsideTheBox = 0;
  bool inBox = false;
  QtTimers t([&](TimerId) {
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
  t.SetTimer(TimerId{1}, 5);
  ASSERT_TRUE(SpinUntil([&] { return ticks >= 1 && !inBox; }));
  EXPECT_GE(ticksInsideTheBox, 3);
}

// A handler that starts its own timer again before it waits in its box, or
// leaves it as it is, gets the ticks inside the box at the period it set, and
// the timer keeps that period once the box has closed.
TEST(QtTimersTest, ATimerTicksInsideItsHandlersBoxAtThePeriodLastSet) {
  struct Case {
    int setInHandlerMs;  // 0: the handler leaves its timer alone
    int periodMs;        // the period then
  };
  for (const Case& c : {Case{0, 5}, Case{7, 7}}) {
    SCOPED_TRACE(c.setInHandlerMs);
    int ticks = 0;
    int ticksInsideTheBox = 0;
    bool inBox = false;
    int periodInsideTheBox = -1;
    QtTimers* self = nullptr;
    QtTimers t([&](TimerId id) {
      ++ticks;
      if (inBox) {
        ++ticksInsideTheBox;
        periodInsideTheBox = self->PeriodMs(id);
        return;
      }
      if (ticks > 1) return;
      if (c.setInHandlerMs > 0) self->SetTimer(id, static_cast<uint32_t>(c.setInHandlerMs));
      inBox = true;
      WaitInABoxForThreeTicks(ticksInsideTheBox);
      inBox = false;
    });
    self = &t;
    t.SetTimer(TimerId{2}, 5);
    ASSERT_TRUE(SpinUntil([&] { return ticks >= 1 && !inBox; }));
    EXPECT_GE(ticksInsideTheBox, 3);
    EXPECT_EQ(periodInsideTheBox, c.periodMs);
    const int after = ticks;
    ASSERT_TRUE(SpinUntil([&] { return ticks >= after + 2; }));
    EXPECT_TRUE(t.IsRunning(TimerId{2}));
    EXPECT_EQ(t.PeriodMs(TimerId{2}), c.periodMs);
    t.KillTimer(TimerId{2});
  }
}

// The poll's own "Enumeration Error!" box stays open while two more calls
// come in: both are taken and logged behind it, and the call whose box it is
// is logged once it is answered.
TEST(QtTimersTest, CallsArrivingBehindThePollsOwnBoxAreAllLogged) {
  test::TempDir tmp("tolvane-timers");
  const std::string& dir = tmp.path();
  ASSERT_FALSE(dir.empty());
  test::FakeComm comm;
  test::FakePrograms programs;
  programs.enumFails = true;
  MainWindow window;
  App* running = nullptr;
  QtTimers timers([&running](TimerId id) { OnTimer(*running, id); });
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
