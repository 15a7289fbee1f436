// Every ring written past its capacity: the copies give the newest records, oldest first, with the first
// sequence number and count each ring promises.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <vector>

#include "app/startup/launch_timing.h"
#include "core/audio_taps.h"
#include "core/trace_rings.h"
#include "diag/present_images.h"

namespace {

// Reads every guest word as 0. A real function is needed here, because a parity record made with a
// null reader is dropped.
uint32_t zero_read(void*, uint32_t) { return 0; }

struct Span {
  uint64_t first = 0;
  uint64_t count = 0;
};

// The held span of a ring read by sequence number.
Span held_span(uint64_t total, const std::function<bool(uint64_t)>& get) {
  // Skips sequence numbers until the getter accepts one, then counts the unbroken run that
  // follows. A gap ends the run and so shows up as a short count; if nothing is held, first equals
  // total and count is 0.
  Span s;
  uint64_t seq = 0;
  while (seq < total && !get(seq)) ++seq;
  s.first = seq;
  while (seq < total && get(seq)) ++seq;
  s.count = seq - s.first;
  return s;
}

// One ring under test: write is called with 0 to writes - 1 after reset, then copy reads the ring
// back as a span to compare with expect.
struct RingCase {
  const char* name;
  uint64_t writes;
  std::function<void()> reset;
  std::function<void(uint64_t)> write;
  std::function<Span()> copy;
  Span expect;
};

TEST(RingCapacity, WritesPastCapacityKeepTheNewestRecords) {
  // One write more than the capacity loses just sequence 0, so the expected span starts at 1. The
  // cycle profiler gets two more writes and starts at 2; the card captures get 904 more and start
  // at 904.
  const std::vector<RingCase> cases = {
      {"parity", 0x20001,
       [] {
         // Filter, trigger and watch list are all zero or empty, so no record is skipped and no
         // trigger freezes the ring before it wraps.
         parity_trace_arm(0, 0, 0, 0, nullptr, 0);
         parity_trace_enable(1);
         parity_trace_reset();
       },
       [](uint64_t) { parity_trace_record(0, 0x80010000u, 0, 0, 0x80010000u, zero_read, nullptr); },
       [] {
         std::vector<ParityRecord> out(0x20000);
         const uint32_t n = parity_trace_copy(out.data(), 0x20000);
         // Numbering starts at 0, so the last of 0x20001 writes is 0x20000, and it comes last in
         // the copy.
         EXPECT_EQ(out[n - 1].seq, 0x20000u);
         return Span{out[0].seq, n};
       },
       {1, 0x20000}},
      {"devtrace", 0x100001,
       [] {
         devtrace_enable(1);
         devtrace_reset();
       },
       [](uint64_t i) { devtrace_record(static_cast<uint32_t>(i % 11), static_cast<uint32_t>(i)); },
       [] {
         // Asks for one record more than the ring holds, so the returned count shows the ring's
         // limit and not the caller's.
         std::vector<DevtraceRecord> out(0x100001);
         const uint32_t n = devtrace_copy(out.data(), 0x100001);
         // The detail is the write index: 1 here shows that the contents of record 0 are gone, not
         // only its number.
         EXPECT_EQ(out[0].detail, 1u);
         return Span{out[0].seq, n};
       },
       {1, 0x100000}},
      {"audio events", 0x80001, [] { audio_taps_reset(); },
       [](uint64_t i) { audio_event_record(1, static_cast<uint32_t>(i), 0); },
       [] {
         std::vector<AudioEventRecord> out(0x80000);
         const uint32_t n = audio_events_copy(out.data(), 0x80000);
         return Span{out[0].seq, n};
       },
       {1, 0x80000}},
      {"event ring", 65537, [] { event_ring_reset(); },
       [](uint64_t i) { event_ring_record(1, 0, static_cast<uint32_t>(i)); },
       [] { return held_span(event_ring_total(), [](uint64_t s) { return event_ring_get(s, nullptr); }); },
       {1, 65536}},
      {"cycle profiler", 0x80002, [] { gcp_reset(); }, [](uint64_t) { gcp_sample(0, 1); },
       [] {
         // With t at 0x80002, sequence 2 must be the oldest one held and sequence 1 must already
         // be refused.
         const uint64_t t = gcp_total();
         EXPECT_TRUE(gcp_get(t - 0x80000, nullptr));
         EXPECT_FALSE(gcp_get(t - 0x80001, nullptr));
         EXPECT_EQ(gcp_oldest(), t - 0x80000);
         return held_span(t, [](uint64_t s) { return gcp_get(s, nullptr); });
       },
       {2, 0x80000}},
      {"gpu timeline", 0x8001,
       [] {
         gpu_timeline_set_paused(false);
         gpu_timeline_reset();
       },
       [](uint64_t) { gpu_timeline_record(1, 0, 0); },
       [] { return held_span(gpu_timeline_total(), [](uint64_t s) { return gpu_timeline_get(s, nullptr); }); },
       {1, 0x8000}},
      {"card captures", 5000, [] { card_data_writes_clear(); },
       [](uint64_t) {
         card_data_write_arm(0x5A, 10, 3, 0);
         card_data_write_note(0x100, 0x5A, 1);
       },
       [] {
         const CardDataWrite* base = nullptr;
         uint64_t total = 0;
         uint32_t head = 0;
         const uint32_t n = card_data_writes_get(&base, &total, &head);
         EXPECT_EQ(total, 5000u);
         // 5000 & 0xFFF is 904: the slot the next capture will take, which in a full ring still
         // holds the oldest one, sequence 904.
         EXPECT_EQ(head, 5000u & 0xFFFu);
         // The oldest held capture sits at the head.
         return Span{base[head].seq, n};
       },
       {5000 - 4096, 4096}},
      {"dispatch misses", 65537, [] { dispatch_trace_reset(); },
       [](uint64_t i) { dispatch_miss_record(0x80001000u, 0x1000u, static_cast<uint32_t>(i), 0, 0); },
       [] {
         const uint64_t t = dispatch_miss_total();
         const DispatchMissEntry oldest = dispatch_miss_entry(static_cast<uint32_t>(t - DISPATCH_MISS_RING));
         // The count for each target keeps growing when the ring wraps, so it equals all 65537
         // misses and not the 65536 held.
         EXPECT_EQ(dispatch_miss_count(0x1000u), t);
         return Span{oldest.seq, t - oldest.seq};
       },
       {1, 65536}},
      {"latency", 4097, [] { latency_reset(); }, [](uint64_t i) { latency_record_stamps(i + 1, 0, 0, 0); },
       [] { return held_span(latency_total(), [](uint64_t s) { return latency_get(s, nullptr); }); },
       {1, 4096}},
      {"present images", 601, [] { present_image_reset(); },
       [](uint64_t i) {
         static std::vector<uint8_t> px(4 * 120, 0x80);
         present_image_push(static_cast<int32_t>(i), px.data(), 1, 4, false);
       },
       [] {
         int32_t lo = 0, hi = 0;
         const int32_t max_seq = present_image_seq_range(&lo, &hi);
         // These sequence numbers start at 1, unlike the rings above: push 601 has number 601 and
         // frame 600, number 1 is overwritten, and the range is 2 to 601.
         EXPECT_EQ(max_seq, 601);
         EXPECT_FALSE(present_image_by_seq(1, nullptr, nullptr, nullptr, nullptr));
         int32_t frame = -1;
         EXPECT_TRUE(present_image_by_seq(601, nullptr, nullptr, nullptr, &frame));
         EXPECT_EQ(frame, 600);  // the 601st push went to slot 0 again
         return Span{static_cast<uint64_t>(lo), static_cast<uint64_t>(hi - lo + 1)};
       },
       {2, 600}},
  };
  for (const RingCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The rings outlive a single test, so each is emptied first; otherwise the expected numbers
    // would depend on what ran before.
    c.reset();
    for (uint64_t i = 0; i < c.writes; ++i) c.write(i);
    const Span s = c.copy();
    EXPECT_EQ(s.first, c.expect.first);
    EXPECT_EQ(s.count, c.expect.count);
  }
  // The parity and device-event cases switched their recorders on, and they would stay on for
  // later tests in the same process.
  parity_trace_enable(0);
  devtrace_enable(0);
}

TEST(RingCapacity, LaunchTimingsCopyTheNewestScopes) {
  for (int i = 0; i < 300; ++i) {
    LaunchTimingScope scope(static_cast<uint32_t>(i % 16));
    // Labels and result are set while the scope is alive; it ends with the loop pass, before the
    // next one opens.
    scope.set_labels("pkg", "feature");
    scope.set_ok(true);
  }
  std::vector<LaunchTimingEntry> out(10);
  uint64_t total = 0, overwritten = 0;
  const uint32_t n = launch_timings_copy(out.data(), 10, &total, &overwritten);
  EXPECT_EQ(total, 300u);
  // 300 scopes less 44 overwritten leaves the 256 newest held.
  EXPECT_EQ(overwritten, 44u);
  ASSERT_EQ(n, 10u);
  // Numbers start at 1, so the newest ten of 300 are 291 to 300, oldest first.
  for (uint32_t i = 0; i < n; ++i) EXPECT_EQ(out[i].seq, 291u + i);
  // The last entry comes from i = 299, whose stage is 299 % 16 = 11.
  EXPECT_EQ(out[9].stage, 299u % 16);
  EXPECT_STREQ(out[9].label1, "pkg");
  EXPECT_STREQ(out[9].label2, "feature");
  EXPECT_EQ(out[9].ok, 1u);
  EXPECT_EQ(launch_timings_copy(nullptr, 10, &total, &overwritten), 0u);  // counts only
  EXPECT_EQ(total, 300u);
}

}  // namespace
