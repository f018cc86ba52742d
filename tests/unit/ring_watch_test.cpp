// The end of a ringing as the outputs tell it, on a virtual clock: after a
// quiet spell, once, ports apart. (The rings of a ringing are counted where
// the modem's ring is read: modem_control_test.cpp.)
#include "outputs/ring_watch.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/virtual_loop.h"

namespace tolvane {
namespace {

using test::VirtualLoop;

RingRecord On(int port, const std::string& line = "") {
  RingRecord r;
  r.port = port;
  r.line = line;
  return r;
}

TEST(RingWatchTest, ARingingEndsOnceAfterTheQuietSpell) {
  VirtualLoop loop;
  std::vector<std::pair<uint64_t, int>> stopped;
  RingWatch watch(loop, [&](const RingRecord& r) { stopped.push_back({loop.Now(), r.port}); });
  // A call: the first ring, the Caller ID data, rings every 6 s.
  watch.Ring(On(2));
  loop.Advance(6000);
  watch.Ring(On(2));
  loop.Advance(6000);
  watch.Ring(On(2));
  EXPECT_TRUE(stopped.empty());
  loop.Advance(kRingStopMs - 1);
  EXPECT_TRUE(stopped.empty());  // 7.999 s of quiet is still ringing
  loop.Advance(1);
  ASSERT_EQ(stopped.size(), 1u);
  EXPECT_EQ(stopped[0], (std::pair<uint64_t, int>{12000 + kRingStopMs, 2}));
  // Once: the earlier rings' timers find a newer ring came after them.
  loop.Advance(60000);
  EXPECT_EQ(stopped.size(), 1u);
  // The next call's ringing ends in its turn.
  watch.Ring(On(2));
  loop.Advance(kRingStopMs);
  EXPECT_EQ(stopped.size(), 2u);
}

TEST(RingWatchTest, PortsRingApart) {
  VirtualLoop loop;
  std::vector<int> stopped;
  RingWatch watch(loop, [&](const RingRecord& r) { stopped.push_back(r.port); });
  watch.Ring(On(2));
  loop.Advance(3000);
  watch.Ring(On(4));
  watch.Ring(On(4));
  loop.Advance(kRingStopMs - 3000);
  EXPECT_EQ(stopped, (std::vector<int>{2}));
  loop.Advance(3000);
  EXPECT_EQ(stopped, (std::vector<int>{2, 4}));
}

// Client mode: every NCID server's line has port 0 and a label of its own.
TEST(RingWatchTest, ServerLinesRingApart) {
  VirtualLoop loop;
  std::vector<std::string> stopped;
  RingWatch watch(loop, [&](const RingRecord& r) { stopped.push_back(LineLabel(r)); });
  watch.Ring(On(0, "HOME"));
  watch.Ring(On(0, "OFFICE"));
  watch.Ring(On(0, "HOME"));
  loop.Advance(kRingStopMs);
  EXPECT_EQ(stopped, (std::vector<std::string>{"OFFICE", "HOME"}));
}

TEST(RingWatchTest, AWatchThatIsGoneLeavesHarmlessTimers) {
  VirtualLoop loop;
  int stopped = 0;
  auto watch = std::make_unique<RingWatch>(loop, [&](const RingRecord&) { ++stopped; });
  watch->Ring(On(2));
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
  RingWatch watch(loop, [&](const RingRecord&) { stopped.push_back(loop.Now()); });
  for (int i = 0; i < 5; ++i) {
    watch.Ring(On(2));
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
  RingWatch watch(loop, [&](const RingRecord&) { ++stopped; });
  watch.SetStopMs(100);
  watch.Ring(On(2));
  loop.Advance(100);
  EXPECT_EQ(stopped, 1);
}

}  // namespace
}  // namespace tolvane
