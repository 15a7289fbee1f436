// The trace ring: which sequence numbers it holds across the wrap, the order of its copies, and reset.
#include "base/trace_ring.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The record carries its own sequence number so a test can tell which push filled a slot. With
// value = seq * 3 + 1, even sequence 0 has a nonzero value, unlike a zeroed slot.
struct Rec {
  uint64_t seq;
  uint32_t value;
};

using Ring8 = TraceRing<Rec, 8>;

// A ring in static storage, as the large rings are kept: constant-initialised, nothing held.
TraceRing<Rec, 1u << 20> g_big;

void push_n(Ring8& ring, uint64_t n) {
  for (uint64_t i = 0; i < n; ++i) {
    // Read before push(), while total() is still the number the next record takes. Calls therefore
    // carry on from one another until a reset.
    const uint64_t seq = ring.total();
    Rec& r = ring.push();
    r.seq = seq;
    r.value = static_cast<uint32_t>(seq * 3 + 1);
  }
}

// With 8 slots, held is min(pushed, 8), oldest is pushed - held, and head, the next slot to write,
// is pushed mod 8: 20 pushed gives 8, 12 and 4.
struct HoldRow {
  uint64_t pushed;
  uint64_t held, oldest;
  uint32_t head;
};

TEST(TraceRing, CountsAcrossTheWrap) {
  constexpr HoldRow kRows[] = {
      {0, 0, 0, 0}, {1, 1, 0, 1}, {7, 7, 0, 7}, {8, 8, 0, 0}, {9, 8, 1, 1}, {20, 8, 12, 4}, {64, 8, 56, 0},
  };
  for (const HoldRow& row : kRows) {
    SCOPED_TRACE(row.pushed);
    Ring8 ring;
    push_n(ring, row.pushed);
    EXPECT_EQ(ring.total(), row.pushed);
    EXPECT_EQ(ring.held(), row.held);
    EXPECT_EQ(ring.oldest(), row.oldest);
    EXPECT_EQ(ring.head(), row.head);
    // Runs from the overwritten sequences through the held window to three not pushed yet, so both
    // edges are tested.
    for (uint64_t seq = 0; seq < row.pushed + 3; ++seq) {
      const bool held = seq >= row.oldest && seq < row.pushed;
      EXPECT_EQ(ring.holds(seq), held) << seq;
      const Rec* r = ring.at(seq);
      ASSERT_EQ(r != nullptr, held) << seq;
      if (r != nullptr) {
        EXPECT_EQ(r->seq, seq);
        EXPECT_EQ(r->value, seq * 3 + 1);
      }
    }
  }
}

TEST(TraceRing, OverwrittenSequenceIsNotHeldThoughItsSlotIsReused) {
  Ring8 ring;
  push_n(ring, 9);
  // Sequences 0 and 8 share slot 0, so at() has to judge by the held window, not by whether the
  // slot has data.
  EXPECT_EQ(ring.at(0), nullptr);
  EXPECT_EQ(ring.slot(0).seq, 8u);  // the raw slot now carries sequence 8
  ASSERT_NE(ring.at(8), nullptr);
  EXPECT_EQ(ring.at(8), &ring.slot(0));
}

// copied is min(want, held) and first is pushed - copied: 13 pushed and 100 wanted copy 8, from
// sequence 5.
struct CopyRow {
  uint64_t pushed, want;
  uint64_t first;  // sequence of the first record copied
  uint32_t copied;
};

TEST(TraceRing, CopiesTheNewestOldestFirst) {
  constexpr CopyRow kRows[] = {
      {0, 4, 0, 0},   {3, 0, 3, 0},    {3, 8, 0, 3},   {5, 2, 3, 2},   {8, 8, 0, 8},
      {11, 8, 3, 8},  {11, 5, 6, 5},   {13, 100, 5, 8}, {13, 3, 10, 3}, {1000, 7, 993, 7},
  };
  for (const CopyRow& row : kRows) {
    SCOPED_TRACE(::testing::Message() << row.pushed << " pushed, " << row.want << " wanted");
    Ring8 ring;
    push_n(ring, row.pushed);
    // Sixteen entries leave one to inspect after the fullest copy of 8, and no pushed record has
    // the sequence ~0.
    std::vector<Rec> out(16, Rec{~0ull, 0});
    ASSERT_EQ(ring.copy_newest(out.data(), row.want), row.copied);
    for (uint32_t k = 0; k < row.copied; ++k) {
      EXPECT_EQ(out[k].seq, row.first + k) << k;
      EXPECT_EQ(out[k].value, (row.first + k) * 3 + 1) << k;
    }
    EXPECT_EQ(out[row.copied].seq, ~0ull);  // nothing written past the count
  }
}

TEST(TraceRing, ResetForgetsAndClearZeroes) {
  Ring8 ring;
  push_n(ring, 11);
  ring.reset();
  EXPECT_EQ(ring.total(), 0u);
  EXPECT_EQ(ring.held(), 0u);
  EXPECT_EQ(ring.at(10), nullptr);
  Rec out[8];
  EXPECT_EQ(ring.copy_newest(out, 8), 0u);
  push_n(ring, 2);  // sequence numbers start again at zero
  ASSERT_NE(ring.at(1), nullptr);
  EXPECT_EQ(ring.at(1)->seq, 1u);
  EXPECT_EQ(ring.at(2), nullptr);
  // Of the 11 pushes the last, sequence 10, went to slot 2; the two after the reset reach only
  // slots 0 and 1.
  EXPECT_EQ(ring.slot(2).seq, 10u);  // reset keeps the stale bytes of slots not held

  ring.clear();
  EXPECT_EQ(ring.total(), 0u);
  for (uint32_t i = 0; i < Ring8::kCapacity; ++i) EXPECT_EQ(ring.data()[i].seq, 0u) << i;
}

TEST(TraceRing, StaticRingStartsEmptyAndWraps) {
  EXPECT_EQ(g_big.total(), 0u);
  EXPECT_EQ(g_big.data()[12345].seq, 0u);
  // Five more than the capacity, so sequences 0 to 4 are overwritten and 5 is the oldest.
  const uint64_t n = (1u << 20) + 5;
  for (uint64_t i = 0; i < n; ++i) g_big.push().seq = i;
  EXPECT_EQ(g_big.oldest(), 5u);
  EXPECT_EQ(g_big.at(4), nullptr);
  ASSERT_NE(g_big.at(5), nullptr);
  EXPECT_EQ(g_big.at(5)->seq, 5u);
  Rec tail[3];
  ASSERT_EQ(g_big.copy_newest(tail, 3), 3u);
  EXPECT_EQ(tail[0].seq, n - 3);
  EXPECT_EQ(tail[2].seq, n - 1);
  g_big.reset();
}

}  // namespace
