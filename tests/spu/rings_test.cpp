// The CD-audio input ring, its blob, and the SPU output ring with the suppress hook.
#include <gtest/gtest.h>

#include "spu/spu_ports.h"
#include "spu_test_util.h"

using namespace spu_test;

namespace {

// Frame i holds start + i on the left and its negative on the right, so a test can tell which
// frame it got back and that the channels kept their places. Values wrap at 16 bits, so numbers
// repeat every 65536 frames in a long run.
std::vector<int16_t> numbered(uint32_t n, int start) {
  std::vector<int16_t> v(2 * static_cast<size_t>(n));
  for (uint32_t i = 0; i < n; ++i) {
    v[2 * i] = static_cast<int16_t>(start + static_cast<int>(i));
    v[2 * i + 1] = static_cast<int16_t>(-(start + static_cast<int>(i)));
  }
  return v;
}

SpuStatusSnapshot status() {
  SpuStatusSnapshot s;
  spu_status_snapshot(&s);
  return s;
}

TEST(SpuCdRing, OversizedPushKeepsNewest) {
  fresh();
  const std::vector<int16_t> f = numbered(SPU_CD_RING_FRAMES + 1, 0);
  spu_cd_audio_push(f.data(), SPU_CD_RING_FRAMES + 1);
  // One frame more than the ring holds: frame 0 is discarded and counted as overflow, while the
  // push counter advances only by the frames kept. The next take therefore yields frame 1.
  EXPECT_EQ(status().cd_frames, SPU_CD_RING_FRAMES);
  EXPECT_EQ(status().cd_overflow_frames, 1u);
  EXPECT_EQ(status().cd_push_frames, SPU_CD_RING_FRAMES);
  int16_t l, r;
  ASSERT_TRUE(spu_cd_audio_take(&l, &r));
  EXPECT_EQ(l, 1);
  EXPECT_EQ(r, -1);
}

TEST(SpuCdRing, PushIntoFullRingDropsOldest) {
  fresh();
  const std::vector<int16_t> f = numbered(SPU_CD_RING_FRAMES, 0);
  spu_cd_audio_push(f.data(), SPU_CD_RING_FRAMES);
  const std::vector<int16_t> g = numbered(10, 20000);
  spu_cd_audio_push(g.data(), 10);
  EXPECT_EQ(status().cd_overflow_frames, 10u);
  EXPECT_EQ(status().cd_frames, SPU_CD_RING_FRAMES);
  int16_t l, r;
  ASSERT_TRUE(spu_cd_audio_take(&l, &r));
  // The ten new frames displaced frames 0 to 9, so frame 10 is now the oldest.
  EXPECT_EQ(l, 10);
  // A null pointer, a zero count and a negative count must each add nothing; the count is one
  // below full only because of the take above.
  spu_cd_audio_push(nullptr, 5);
  spu_cd_audio_push(g.data(), 0);
  spu_cd_audio_push(g.data(), -3);
  EXPECT_EQ(status().cd_frames, SPU_CD_RING_FRAMES - 1);
  spu_cd_audio_clear();
  EXPECT_EQ(status().cd_frames, 0u);
  EXPECT_EQ(status().cd_overflow_frames, 0u);
  EXPECT_EQ(status().cd_push_frames, 0u);
}

TEST(SpuCdRing, BlobCases) {
  fresh();
  const std::vector<int16_t> f = numbered(SPU_CD_RING_FRAMES, 0);
  spu_cd_audio_push(f.data(), SPU_CD_RING_FRAMES);
  int16_t l, r;
  for (int i = 0; i < 5; ++i) spu_cd_audio_take(&l, &r);  // make the ring wrap on save
  const std::vector<int16_t> g = numbered(5, 30000);
  // Frames 0 to 4 are gone, so these five refill the ring and the oldest frame is number 5, which
  // must come out first after the reload.
  spu_cd_audio_push(g.data(), 5);
  std::vector<uint8_t> blob(spu_cd_audio_state_size());
  ASSERT_EQ(blob.size(), 4u + 4u * SPU_CD_RING_FRAMES);
  spu_cd_audio_state_save(blob.data());
  spu_cd_audio_clear();
  ASSERT_EQ(spu_cd_audio_state_load(blob.data(), static_cast<uint32_t>(blob.size())), 1);
  EXPECT_EQ(status().cd_frames, SPU_CD_RING_FRAMES);
  ASSERT_TRUE(spu_cd_audio_take(&l, &r));
  EXPECT_EQ(l, 5);
  // Full ring restored: the write index is 0, so the next push lands in slot 0 after dropping the oldest.
  spu_cd_audio_push(g.data(), 1);
  std::vector<uint8_t> again(spu_cd_audio_state_size());
  spu_cd_audio_state_save(again.data());
  // The blob stores frames oldest first, four bytes each with the left sample's low byte leading,
  // so the newest frame starts four bytes from the end. 30000 is 0x7530, giving 0x30; the previous
  // newest frame, 30004, would give 0x34.
  EXPECT_EQ(again[again.size() - 4], static_cast<uint8_t>(30000 & 0xFF));

  struct Bad {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  std::vector<uint8_t> too_many = {0x21, 0x62, 0x05, 0x00};  // 352801 frames
  // The size is made to fit the count exactly, so only the limit on frames can refuse this blob.
  too_many.resize(4 + 4 * 352801u);
  const Bad bad[] = {
      {"short", {1, 0}},
      {"size is not 4 + 4n", {2, 0, 0, 0, 1, 2, 3, 4}},
      {"trailing bytes", {1, 0, 0, 0, 1, 2, 3, 4, 5}},
      {"too many frames", too_many},
  };
  const uint32_t count_before = status().cd_frames;
  for (const Bad& b : bad)
    EXPECT_EQ(spu_cd_audio_state_load(b.bytes.data(), static_cast<uint32_t>(b.bytes.size())), 0) << b.what;
  EXPECT_EQ(spu_cd_audio_state_load(nullptr, 4), 0);
  EXPECT_EQ(status().cd_frames, count_before) << "a refused blob leaves the ring untouched";
  // A count of zero with no frames after it is a valid blob, and loading it empties the ring.
  const uint8_t empty[4] = {0, 0, 0, 0};
  EXPECT_EQ(spu_cd_audio_state_load(empty, 4), 1);
  EXPECT_EQ(status().cd_frames, 0u);
}

TEST(SpuOutputRing, OverflowPopDropAndHook) {
  fresh();
  spu_output_reset();
  // Overflows are checked as a difference, so the test doesn't depend on the reset zeroing the
  // counter.
  const uint64_t base_overflows = spu_output_overflows();
  const std::vector<int16_t> f = numbered(SPU_OUTPUT_RING_FRAMES + 1, 0);
  spu_output_append(f.data(), SPU_OUTPUT_RING_FRAMES + 1);
  EXPECT_EQ(spu_output_available(), static_cast<int32_t>(SPU_OUTPUT_RING_FRAMES));
  EXPECT_EQ(spu_output_overflows() - base_overflows, 1u);
  uint32_t one;
  ASSERT_EQ(spu_output_pop(&one, 1), 1);
  EXPECT_EQ(one & 0xFFFF, 1u) << "read index 1: the oldest frame went";
  // One frame was popped, so dropping all but three of the capacity leaves two; the pop of 16
  // returns those two, and the next returns 0.
  spu_output_drop(SPU_OUTPUT_RING_FRAMES - 3);
  std::vector<uint32_t> buf(16);
  EXPECT_EQ(spu_output_pop(buf.data(), 16), 2);
  EXPECT_EQ(spu_output_pop(buf.data(), 16), 0);
  EXPECT_EQ(spu_output_available(), 0);

  // Static storage lets the captureless lambda read the flag, so changing it later takes effect
  // without reinstalling the hook.
  static int suppress = 1;
  spu_host = SpuHost{.output_suppressed = [] { return suppress; }};
  write(0x1AA, 0x8000);
  const uint64_t frames_before = status().render_frames;
  run(100);
  EXPECT_EQ(spu_output_available(), 0) << "suppressed: the ring stays as it was";
  EXPECT_EQ(status().render_frames, frames_before + 100) << "while the mixer still runs";
  suppress = 0;
  run(5);
  EXPECT_EQ(spu_output_available(), 5);
  spu_host = SpuHost{};
}

TEST(SpuEvents, RingWrapsAndCopiesNewest) {
  fresh();
  voice_write(0, 0x6, 0x100);
  // One key-on more than the ring holds: sequences run from 0 to 0x100000 and number 0 is
  // overwritten. The copy returns the rest oldest first, capped at the ring size although the
  // buffer has room for ten more.
  for (int i = 0; i < 0x100001; ++i) write(0x188, 1);
  EXPECT_EQ(spu_event_count(), 0x100001u);
  std::vector<SpuEvent> all(SPU_EVENT_RING_SIZE + 10);
  EXPECT_EQ(spu_events_copy(all.data(), static_cast<uint32_t>(all.size())), SPU_EVENT_RING_SIZE);
  EXPECT_EQ(all[0].sequence, 1u);
  EXPECT_EQ(all[SPU_EVENT_RING_SIZE - 1].sequence, 0x100000u);
  EXPECT_EQ(all[0].kind, SPU_EV_KEYON);
  // The start address register counts units of 8 bytes: 0x100 * 8 = 0x800.
  EXPECT_EQ(all[0].address, 0x800u);
  spu_event_ring_clear();
  write(0x188, 1);
  EXPECT_EQ(spu_events_copy(all.data(), 100), 1u) << "a request larger than the total returns the total";
  // Clearing also restarts the sequence numbers at 0.
  EXPECT_EQ(all[0].sequence, 0u);
  EXPECT_EQ(spu_events_copy(nullptr, 5), 0u);
}

}  // namespace
