// The render ring with fake callbacks: start refusals, reservations, record layout, fillers, frame boundaries and
// the throttle, and a million records of random sizes checked across the two threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "render_gl/threads/render_ring.h"
#include "render_ring/ring_fakes.h"
#include "wait_until.h"

namespace {

RenderThreadConfig plain_config(uint64_t size = kRenderRingMinSize, int32_t frames = 2) {
  return fake_ring_config(size, frames);
}

struct StartRow {
  const char* name;
  uint64_t size;
  bool exec, acquire;
  int32_t expected;
};

TEST(RenderRing, StartRefusesBadConfigurations) {
  EXPECT_EQ(render_ring_start(nullptr), 0);
  const StartRow rows[] = {
      {"below 1 MiB", kRenderRingMinSize / 2, true, true, 0},
      {"not a power of two", kRenderRingMinSize * 3, true, true, 0},
      {"no exec", kRenderRingMinSize, false, true, 0},
      {"no acquire", kRenderRingMinSize, true, false, 0},
      {"1 MiB", kRenderRingMinSize, true, true, 1},
  };
  for (const StartRow& r : rows) {
    RenderThreadConfig c = plain_config(r.size);
    if (!r.exec) c.exec = nullptr;
    if (!r.acquire) c.acquire = nullptr;
    EXPECT_EQ(render_ring_start(&c), r.expected) << r.name;
    if (r.expected == 1) {
      EXPECT_EQ(render_ring_start(&c), 0) << "a second start while running";
      render_ring_stop();
    }
  }
  EXPECT_EQ(render_ring_running(), 0);
}

TEST(RenderRing, ReservationsRefusedAndCounted) {
  EXPECT_EQ(render_ring_alloc(1, 0, 4), nullptr) << "stopped";
  RenderThreadConfig c = plain_config();
  ASSERT_EQ(render_ring_start(&c), 1);
  EXPECT_EQ(render_ring_alloc(0, 0, 4), nullptr) << "op 0";
  ASSERT_NE(render_ring_alloc(1, 0, 4), nullptr);
  EXPECT_EQ(render_ring_alloc(2, 0, 4), nullptr) << "a reservation is open";
  render_ring_commit();
  // Half the ring is the largest record: (length + 31) & ~15 bytes.
  EXPECT_EQ(render_ring_alloc(3, 0, kRenderRingMinSize / 2 - 15), nullptr);
  ASSERT_NE(render_ring_alloc(3, 0, kRenderRingMinSize / 2 - 16), nullptr);
  render_ring_commit();
  render_ring_drain();
  RenderThreadStats s{};
  render_thread_stats(&s);
  EXPECT_EQ(s.oversize, 1u);
  EXPECT_EQ(s.records, 2u);
  EXPECT_EQ(s.bytes, 32u + kRenderRingMinSize / 2);
  render_ring_stop();
}

// Records seen by the consumer: header fields and the buffer offset of the payload.
std::vector<RenderRecordHeader> g_seen;
std::vector<uintptr_t> g_payloads;

void log_exec(uint64_t, const RenderRecordHeader* h, const uint8_t* payload) {
  g_seen.push_back(*h);
  g_payloads.push_back(reinterpret_cast<uintptr_t>(payload));
}

TEST(RenderRing, RecordLayoutFillerAndSequence) {
  g_seen.clear();
  g_payloads.clear();
  RenderThreadConfig c = plain_config();
  c.exec = log_exec;
  ASSERT_EQ(render_ring_start(&c), 1);
  struct Row {
    uint32_t length, size;
  };
  const Row rows[] = {{0, 16}, {1, 32}, {16, 32}, {17, 48}, {80, 96}};
  for (const Row& r : rows) {
    uint8_t* p = render_ring_alloc(7, 5, r.length);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    render_ring_commit();
  }
  render_ring_frame_end();
  // Fill the ring to 48 bytes short of its end (two records: none may exceed half the ring): the next 64-byte
  // record needs a 48-byte filler and starts at offset 0.
  const uint64_t used = 16 + 32 + 32 + 48 + 96 + 16;
  const uint64_t half = kRenderRingMinSize / 2;
  const uint64_t rest = kRenderRingMinSize - used - 48 - half;
  ASSERT_NE(render_ring_alloc(8, 0, static_cast<uint32_t>(half - 16)), nullptr);
  render_ring_commit();
  ASSERT_NE(render_ring_alloc(8, 0, static_cast<uint32_t>(rest - 16)), nullptr);
  render_ring_commit();
  ASSERT_NE(render_ring_alloc(9, 0, 48), nullptr);
  render_ring_commit();
  render_ring_drain();
  ASSERT_EQ(g_seen.size(), 8u);
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(g_seen[i].size, rows[i].size) << i;
    EXPECT_EQ(g_seen[i].op, 7);
    EXPECT_EQ(g_seen[i].flags, 5);
    EXPECT_EQ(g_seen[i].payload_length, rows[i].length);
    EXPECT_EQ(g_seen[i].sequence, i);
  }
  EXPECT_EQ(g_seen[5].sequence, 6u) << "the frame boundary took sequence 5";
  EXPECT_EQ(g_seen[6].size, rest);
  EXPECT_EQ(g_seen[7].op, 9);
  EXPECT_EQ(g_seen[7].sequence, 8u) << "fillers take no sequence number";
  EXPECT_EQ(g_payloads[7], g_payloads[0]) << "the record after the filler starts at offset 0";
  RenderThreadStats s{};
  render_thread_stats(&s);
  EXPECT_EQ(s.frames_produced, 1u);
  EXPECT_EQ(s.frames_consumed, 1u);
  render_ring_stop();
}

TEST(RenderRing, MaxFramesBelowTwoIsOne) {
  for (int32_t frames : {-3, 0, 1, 2, 5}) {
    RenderThreadConfig c = plain_config(kRenderRingMinSize, frames);
    ASSERT_EQ(render_ring_start(&c), 1);
    RenderThreadStats s{};
    render_thread_stats(&s);
    EXPECT_EQ(s.max_frames, frames < 2 ? 1 : frames) << frames;
    EXPECT_EQ(s.running, 1);
    render_ring_stop();
  }
}

std::atomic<int> g_slow_ms{0};
void slow_exec(uint64_t, const RenderRecordHeader*, const uint8_t*) {
  std::this_thread::sleep_for(std::chrono::milliseconds(g_slow_ms.load()));
}

// Frames go on (four at least) until one has waited: a producer kept off the processor for longer than a
// record's 5 ms finds the frame before consumed already, so no fixed number of frames is sure to wait.
TEST(RenderRing, FramesBeyondTheLimitWait) {
  g_slow_ms = 5;
  RenderThreadConfig c = plain_config(kRenderRingMinSize, 1);
  c.exec = slow_exec;
  ASSERT_EQ(render_ring_start(&c), 1);
  RenderThreadStats s{};
  const auto end = cvtest::hang_guard_end();
  for (int f = 0; f < 4 || (s.backpressure_waits == 0 && std::chrono::steady_clock::now() < end); ++f) {
    ASSERT_NE(render_ring_alloc(1, 0, 4), nullptr);
    render_ring_commit();
    render_ring_frame_end();
    EXPECT_LE(render_ring_frames_in_flight(), 0) << "one frame in flight at most";
    render_thread_stats(&s);
  }
  render_thread_stats(&s);
  EXPECT_GE(s.backpressure_waits, 1u);
  EXPECT_GT(s.backpressure_ns, 0u);
  EXPECT_EQ(render_ring_stall_count(), s.backpressure_waits + s.ring_full_waits);
  render_ring_stop();
  g_slow_ms = 0;
}

// The first record holds the consumer for 300 ms, long enough for the producer to fill the ring behind it; the
// rest take 1 ms each. Records go on (six at least) until one has waited for room: a producer kept off the
// processor through the hold still outruns the consumer's 1 ms records.
std::atomic<int> g_held{0};
void held_exec(uint64_t, const RenderRecordHeader*, const uint8_t*) {
  std::this_thread::sleep_for(std::chrono::milliseconds(g_held.exchange(0) != 0 ? 300 : 1));
}

TEST(RenderRing, FullRingWaitsForTheConsumer) {
  g_held = 1;
  RenderThreadConfig c = plain_config(kRenderRingMinSize, 8);
  c.exec = held_exec;
  ASSERT_EQ(render_ring_start(&c), 1);
  RenderThreadStats s{};
  const auto end = cvtest::hang_guard_end();
  for (int i = 0; i < 6 || (s.ring_full_waits == 0 && std::chrono::steady_clock::now() < end); ++i) {
    ASSERT_NE(render_ring_alloc(1, 0, kRenderRingMinSize / 4), nullptr);
    render_ring_commit();
    render_thread_stats(&s);
  }
  render_thread_stats(&s);
  EXPECT_GE(s.ring_full_waits, 1u);
  EXPECT_LE(s.high_water, kRenderRingMinSize);
  render_ring_stop();
}

// Checksums of what the consumer saw, written only by the render thread and read after the stop.
uint64_t g_sum = 0, g_count = 0, g_bad = 0;
uint32_t g_next_sequence = 0;

uint64_t mix(uint64_t h, uint8_t b) { return (h ^ b) * 0x100000001b3ull; }

void checksum_exec(uint64_t, const RenderRecordHeader* h, const uint8_t* p) {
  uint64_t x = 0x14650fb0739d0383ull;
  for (uint32_t i = 0; i < h->payload_length; ++i) x = mix(x, p[i]);
  // The first payload byte repeats the low byte of the sequence: the records arrive whole and in order.
  if (h->payload_length > 0 && p[0] != static_cast<uint8_t>(h->sequence)) ++g_bad;
  if (h->sequence < g_next_sequence) ++g_bad;
  g_next_sequence = h->sequence;
  g_sum += x;
  ++g_count;
}

TEST(RenderRing, AMillionRandomRecordsArriveIntact) {
  g_sum = g_count = g_bad = 0;
  g_next_sequence = 0;
  RenderThreadConfig c = plain_config(kRenderRingMinSize, 2);
  c.exec = checksum_exec;
  ASSERT_EQ(render_ring_start(&c), 1);
  std::mt19937 rng(1234);
  uint64_t expected = 0;
  uint32_t sequence = 0;
  constexpr int kRecords = 1000000;
  for (int i = 0; i < kRecords; ++i) {
    const uint32_t length = rng() % 200 == 0 ? rng() % 20000 : rng() % 96;
    uint8_t* p = render_ring_alloc(static_cast<int16_t>(1 + i % 41), 0, length);
    ASSERT_NE(p, nullptr);
    uint64_t x = 0x14650fb0739d0383ull;
    for (uint32_t k = 0; k < length; ++k) {
      p[k] = k == 0 ? static_cast<uint8_t>(sequence) : static_cast<uint8_t>(rng());
      x = mix(x, p[k]);
    }
    expected += x;
    ++sequence;
    render_ring_commit();
    if (i % 1000 == 999) {
      render_ring_frame_end();
      ++sequence;
    }
  }
  render_ring_stop();
  EXPECT_EQ(g_count, static_cast<uint64_t>(kRecords));
  EXPECT_EQ(g_sum, expected);
  EXPECT_EQ(g_bad, 0u);
}

}  // namespace
