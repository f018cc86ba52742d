// Ringing as the outputs tell it, on a virtual clock: rings counted within a
// ringing, its end after a quiet spell, ports apart.
#include "outputs/ring_watch.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "support/virtual_loop.h"

namespace tolvane {
namespace {

using test::VirtualLoop;

TEST(RingWatchTest, CountsWithinARingingAndEndsAfterTheQuietSpell) {
  VirtualLoop loop;
  std::vector<std::pair<uint64_t, int>> stopped;
  RingWatch watch(loop, [&](int port) { stopped.push_back({loop.Now(), port}); });
  // A call: the first ring, the Caller ID data, rings every 6 s.
  EXPECT_EQ(watch.Ring(2), 1u);
  loop.Advance(6000);
  EXPECT_EQ(watch.Ring(2), 2u);
  loop.Advance(6000);
  EXPECT_EQ(watch.Ring(2), 3u);
  EXPECT_TRUE(stopped.empty());
  loop.Advance(kRingStopMs - 1);
  EXPECT_TRUE(stopped.empty());  // 7.999 s of quiet is still ringing
  loop.Advance(1);
  ASSERT_EQ(stopped.size(), 1u);
  EXPECT_EQ(stopped[0], (std::pair<uint64_t, int>{12000 + kRingStopMs, 2}));
  // Once: the earlier rings' timers find a newer ring came after them.
  loop.Advance(60000);
  EXPECT_EQ(stopped.size(), 1u);
  // The next call counts from 1 again.
  EXPECT_EQ(watch.Ring(2), 1u);
}

TEST(RingWatchTest, PortsRingApart) {
  VirtualLoop loop;
  std::vector<int> stopped;
  RingWatch watch(loop, [&](int port) { stopped.push_back(port); });
  EXPECT_EQ(watch.Ring(2), 1u);
  loop.Advance(3000);
  EXPECT_EQ(watch.Ring(4), 1u);
  EXPECT_EQ(watch.Ring(4), 2u);
  loop.Advance(kRingStopMs - 3000);
  EXPECT_EQ(stopped, (std::vector<int>{2}));
  loop.Advance(3000);
  EXPECT_EQ(stopped, (std::vector<int>{2, 4}));
}

TEST(RingWatchTest, AWatchThatIsGoneLeavesHarmlessTimers) {
  VirtualLoop loop;
  int stopped = 0;
  auto watch = std::make_unique<RingWatch>(loop, [&](int) { ++stopped; });
  watch->Ring(2);
  watch.reset();
  loop.Advance(kRingStopMs);
  EXPECT_EQ(stopped, 0);
  EXPECT_EQ(loop.Pending(), 0u);
}

// Each ring moves the end of the ringing: the end the ring before set is
// taken back, so a ringing leaves one timer on the loop, not one a ring.
TEST(RingWatchTest, ARingingKeepsOneTimerOnTheLoop) {
  VirtualLoop loop;
  std::vector<uint64_t> stopped;
  RingWatch watch(loop, [&](int) { stopped.push_back(loop.Now()); });
  for (int i = 0; i < 5; ++i) {
    watch.Ring(2);
    EXPECT_EQ(loop.Pending(), 1u);
    loop.Advance(6000);
  }
  loop.Advance(2000);
  EXPECT_EQ(stopped, std::vector<uint64_t>{4 * 6000 + kRingStopMs});
  EXPECT_EQ(loop.Pending(), 0u);
}

TEST(RingWatchTest, TheStopTimeCanBeShortened) {
  VirtualLoop loop;
  int stopped = 0;
  RingWatch watch(loop, [&](int) { ++stopped; });
  watch.SetStopMs(100);
  watch.Ring(2);
  loop.Advance(100);
  EXPECT_EQ(stopped, 1);
}

}  // namespace
}  // namespace tolvane
