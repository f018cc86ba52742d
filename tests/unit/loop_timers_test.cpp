// The window timers over an event loop (the program without a window), on a
// virtual clock: periods, restarts, kills, and handlers that change their
// own timer.
#include "platform/loop_timers.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "app/app.h"
#include "platform/poll_loop.h"
#include "support/virtual_loop.h"

namespace tolvane {
namespace {

using test::VirtualLoop;
using Tick = std::pair<uint64_t, TimerId>;

// Records each tick as a pair of virtual time and timer id, then runs the test's own handler if
// one is set. The order of the members matters: timers is built from loop and its callback uses
// ticks and also, so it comes last and is destroyed first.
class LoopTimersTest : public ::testing::Test {
 protected:
  VirtualLoop loop;
  std::vector<Tick> ticks;
  std::function<void(TimerId)> also;
  LoopTimers timers{loop, [this](TimerId id) {
                      // Recorded before also runs, so a handler that looks at ticks.size() already
                      // counts the tick it is in.
                      ticks.emplace_back(loop.Now(), id);
                      if (also) also(id);
                    }};
};

TEST_F(LoopTimersTest, TicksEveryPeriodUntilKilled) {
  timers.SetTimer(TimerId::Poll, 500);
  // Stops between the third tick at 1500 and a fourth due at 2000.
  loop.Advance(1600);
  EXPECT_EQ(ticks, (std::vector<Tick>{{500, TimerId::Poll}, {1000, TimerId::Poll}, {1500, TimerId::Poll}}));
  EXPECT_TRUE(timers.IsRunning(TimerId::Poll));
  timers.KillTimer(TimerId::Poll);
  EXPECT_FALSE(timers.IsRunning(TimerId::Poll));
  loop.Advance(5000);
  EXPECT_EQ(ticks.size(), 3u);
}

// A timer killed or started again leaves no tick of its old time on the
// loop: the program without a window is not woken for a tick it would drop.
TEST_F(LoopTimersTest, AKilledOrRestartedTimerLeavesNothingOnTheLoop) {
  timers.SetTimer(TimerId::Poll, 500);
  timers.SetTimer(TimerId::CallSettle, 2000);
  EXPECT_EQ(loop.Pending(), 2u);
  timers.SetTimer(TimerId::Poll, 200);
  timers.SetTimer(TimerId::Poll, 300);
  EXPECT_EQ(loop.Pending(), 2u);
  loop.Advance(300);
  EXPECT_EQ(ticks, (std::vector<Tick>{{300, TimerId::Poll}}));
  EXPECT_EQ(loop.Pending(), 2u);  // the next tick and the settle
  timers.KillTimer(TimerId::Poll);
  timers.KillTimer(TimerId::CallSettle);
  EXPECT_EQ(loop.Pending(), 0u);
  timers.KillTimer(TimerId::CallSettle);
  EXPECT_EQ(loop.Pending(), 0u);
}

// The real loop drops cancelled work and runs the rest in its order.
TEST(PollLoopTest, CancelledDelayedWorkNeverRuns) {
  PollLoop loop;
  std::vector<int> ran;
  const EventLoop::DelayToken first = loop.PostAfterCancellable(0, [&] { ran.push_back(1); });
  loop.PostAfterCancellable(0, [&] { ran.push_back(2); });
  const EventLoop::DelayToken third = loop.PostAfterCancellable(0, [&] { ran.push_back(3); });
  loop.PostAfter(0, [&] { ran.push_back(4); });
  loop.Cancel(third);
  loop.Cancel(first);
  loop.Cancel(first);
  loop.Cancel(0);
  EXPECT_EQ(loop.RunOnce(100), 2);
  EXPECT_EQ(ran, (std::vector<int>{2, 4}));
  EXPECT_EQ(loop.RunOnce(0), 0);
}

TEST_F(LoopTimersTest, SetTimerOnARunningTimerRestartsItWithTheNewPeriod) {
  timers.SetTimer(TimerId::ModemReset, 3000);
  loop.Advance(2000);
  timers.SetTimer(TimerId::ModemReset, 3000);  // restarted: due at 5000, not 3000
  loop.Advance(2000);
  EXPECT_TRUE(ticks.empty());
  loop.Advance(1000);
  EXPECT_EQ(ticks, (std::vector<Tick>{{5000, TimerId::ModemReset}}));
  timers.SetTimer(TimerId::ModemReset, 100);
  // The restart at 5000 makes ticks due at 5100 and 5200, and the clock stops at 5250; with the
  // one from before that makes three.
  loop.Advance(250);
  EXPECT_EQ(ticks.size(), 3u);
  EXPECT_EQ(ticks.back(), (Tick{5200, TimerId::ModemReset}));
}

TEST_F(LoopTimersTest, AHandlerThatKillsItsOwnTimerGetsNoFurtherTick) {
  // The one-shot waits of the modem set-up kill their timer in their tick.
  also = [this](TimerId id) { timers.KillTimer(id); };
  timers.SetTimer(TimerId::ModemAnswer, 2000);
  // Room for five periods of 2000, so a timer armed again after its handler's kill would show up.
  loop.Advance(10000);
  EXPECT_EQ(ticks, (std::vector<Tick>{{2000, TimerId::ModemAnswer}}));
}

TEST_F(LoopTimersTest, AHandlerThatRestartsItsOwnTimerKeepsOneTickPerPeriod) {
  also = [this](TimerId id) {
    // True in the first tick only. The new period counts from there: 1000, then 1300 and 1600.
    // Were the timer also armed again after the handler returned, 1300 would appear twice.
    if (ticks.size() == 1) timers.SetTimer(id, 300);
  };
  timers.SetTimer(TimerId::ModemReopen, 1000);
  loop.Advance(1700);
  EXPECT_EQ(ticks,
            (std::vector<Tick>{
                {1000, TimerId::ModemReopen}, {1300, TimerId::ModemReopen}, {1600, TimerId::ModemReopen}}));
}

TEST_F(LoopTimersTest, TimersAreIndependentAndKillingAnUnstartedOneDoesNothing) {
  timers.KillTimer(TimerId::SendAnswer);
  timers.SetTimer(TimerId::Poll, 500);
  timers.SetTimer(TimerId::PageDelay, 1000);
  loop.Advance(1000);
  // Poll's next tick would be at 1500; its absence below shows the kill worked, while PageDelay
  // still reaches 2000.
  timers.KillTimer(TimerId::Poll);
  loop.Advance(1000);
  // At 1000 both are due: the one armed first (PageDelay, at 0) goes first.
  EXPECT_EQ(ticks, (std::vector<Tick>{{500, TimerId::Poll},
                                      {1000, TimerId::PageDelay},
                                      {1000, TimerId::Poll},
                                      {2000, TimerId::PageDelay}}));
}

TEST_F(LoopTimersTest, APeriodOfZeroTicksEveryMillisecondInsteadOfSpinning) {
  timers.SetTimer(TimerId::DialPacing, 0);
  loop.Advance(3);
  EXPECT_EQ(ticks.size(), 3u);
}

TEST(LoopTimersLifetimeTest, WorkLeftOnTheLoopAfterTheTimersAreGoneDoesNothing) {
  VirtualLoop loop;
  int ticks = 0;
  {
    // The inner scope destroys timers while loop and ticks live on, so the loop can still run what
    // was queued.
    LoopTimers timers(loop, [&](TimerId) { ++ticks; });
    timers.SetTimer(TimerId::Poll, 500);
  }
  // Destruction does not take the queued work off the loop. It still comes due at 500, inside the
  // Advance below, and must then neither call the handler nor touch the destroyed object.
  EXPECT_EQ(loop.Pending(), 1u);
  loop.Advance(1000);
  EXPECT_EQ(ticks, 0);
}

}  // namespace
}  // namespace tolvane
