// The ring of bytes behind a port's queues, against a plain string as the
// model: every capacity, every position of the ring's seam.
#include "platform/byte_queue.h"

#include <gtest/gtest.h>
#include <sys/uio.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

#include "support/random_bytes.h"

namespace tolvane {
namespace {

// Asks for exactly size() bytes, so a full pop also leaves the queue empty for the caller.
std::string PopAll(ByteQueue& q) {
  std::string out(q.size(), '\0');
  EXPECT_EQ(q.Pop(out.data(), out.size()), out.size());
  return out;
}

TEST(ByteQueueTest, PushAndPopAcrossTheSeamKeepOrderAndBounds) {
  for (size_t capacity : {1u, 2u, 7u, 64u, 1024u}) {
    SCOPED_TRACE(capacity);
    ByteQueue q;
    q.Reset(capacity);
    std::string model;
    // Seeded by the capacity, so a failing run repeats with the same steps.
    std::mt19937 rng(static_cast<unsigned>(capacity));
    const std::string bytes = test::RandomBytes(20000, true, 3);
    size_t fed = 0;
    for (int step = 0; step < 2000; ++step) {
      if (rng() % 2) {
        // Up to two bytes more than the ring holds: capacity 1 draws 0, 1 or 2. Pushes beyond the
        // room and pops beyond the content must both be cut short, not refused.
        size_t want = rng() % (capacity + 3);
        want = std::min(want, bytes.size() - fed);
        size_t took = q.Push(bytes.data() + fed, want);
        EXPECT_EQ(took, std::min(want, capacity - model.size()));
        model.append(bytes, fed, took);
        fed += took;
        // Starts the source over. Without this, want would be cut to 0 from here on and no later
        // step would push anything.
        if (fed == bytes.size()) fed = 0;
      } else {
        char out[1100];
        size_t want = rng() % (capacity + 3);
        size_t took = q.Pop(out, want);
        ASSERT_EQ(took, std::min(want, model.size()));
        EXPECT_EQ(std::string(out, took), model.substr(0, took));
        model.erase(0, took);
      }
      ASSERT_EQ(q.size(), model.size());
      EXPECT_EQ(q.room(), capacity - model.size());
      EXPECT_EQ(q.full(), model.size() == capacity);
      EXPECT_EQ(q.CountInFront(q.size(), '\n'),
                static_cast<size_t>(std::count(model.begin(), model.end(), '\n')));
    }
    EXPECT_EQ(PopAll(q), model);
  }
}

TEST(ByteQueueTest, FreeSpaceTakesAReadInAtMostTwoPiecesAndCountsWhatCame) {
  struct Case {
    size_t capacity;
    size_t before;  // bytes taken from the front first: where the seam falls
    size_t queued;  // bytes waiting when the read comes
    size_t pieces;
  };
  // With 16/10/3 the queued bytes sit at 10 to 12, so the free space is 13 to 15 and then 0 to 9:
  // two pieces, 13 bytes. With 16/10/6 they reach the ring's end, which leaves 0 to 9 as one
  // piece. A full ring offers none.
  const Case cases[] = {
      {16, 0, 0, 1},  {16, 0, 5, 1},  {16, 10, 3, 2}, {16, 10, 6, 1}, {16, 12, 2, 2},
      {16, 4, 12, 1}, {16, 3, 13, 1}, {16, 15, 1, 1}, {16, 0, 16, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.capacity << "/" << c.before << "/" << c.queued);
    ByteQueue q;
    q.Reset(c.capacity);
    const std::string waiting(c.queued, 'w');
    const std::string first = std::string(c.before, 'f') + waiting;
    ASSERT_EQ(q.Push(first.data(), first.size()), first.size());
    char sink[64];
    q.Pop(sink, c.before);

    iovec pieces[2];
    int n = q.FreeSpace(pieces);
    ASSERT_EQ(static_cast<size_t>(n), c.pieces);
    size_t room = 0;
    std::string incoming;
    for (int i = 0; i < n; ++i) room += pieces[i].iov_len;
    EXPECT_EQ(room, c.capacity - c.queued);
    // What "the kernel" writes into the pieces is queued in order after the rest.
    for (size_t i = 0; i < room; ++i) incoming.push_back(i % 3 == 0 ? '\n' : static_cast<char>('a' + i % 26));
    size_t at = 0;
    for (int i = 0; i < n; ++i) {
      std::memcpy(pieces[i].iov_base, incoming.data() + at, pieces[i].iov_len);
      at += pieces[i].iov_len;
    }
    // Bytes written into the pieces count as queued only after Commit. The count below covers just
    // the newest room bytes: for 13 of them, the line feeds at 0, 3, 6, 9 and 12 make 5.
    q.Commit(room);
    EXPECT_EQ(q.CountInBack(room, '\n'),
              static_cast<size_t>(std::count(incoming.begin(), incoming.end(), '\n')));
    EXPECT_EQ(PopAll(q), waiting + incoming);
  }
}

TEST(ByteQueueTest, FrontDropClearAndRelease) {
  ByteQueue q;
  EXPECT_FALSE(q.full());  // no room at all is not "full"
  EXPECT_EQ(q.Front().second, 0u);
  q.Reset(8);
  q.Push("abcdef", 6);
  char out[8];
  q.Pop(out, 5);
  q.Push("ghijk", 5);  // "f" then "ghijk", across the seam
  // Front returns only the run up to the ring's end: "f" is at 5, "g" and "h" at 6 and 7, and
  // "ijk" has wrapped to 0. Dropping that run brings the rest to the front.
  auto [data, len] = q.Front();
  EXPECT_EQ(std::string(data, len), "fgh");
  q.Drop(len);
  EXPECT_EQ(PopAll(q), "ijk");
  q.Push("xy", 2);
  // Clear empties the ring but keeps its 8 bytes of room. Release gives the room up as well, so
  // the push after it takes nothing.
  q.Clear();
  EXPECT_EQ(q.size(), 0u);
  EXPECT_EQ(q.room(), 8u);
  q.Release();
  EXPECT_EQ(q.capacity(), 0u);
  EXPECT_EQ(q.Push("z", 1), 0u);
}

}  // namespace
}  // namespace tolvane
