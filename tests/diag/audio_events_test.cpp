// Audio taps and the audio event ring.
#include <gtest/gtest.h>

#include <random>
#include <thread>
#include <vector>

#include "core/audio_taps.h"

namespace {

TEST(AudioTaps, LevelRules) {
  struct Case {
    const char* what;
    std::vector<int16_t> frames;  // stereo pairs
    uint64_t nonzero, audible;
    int32_t peak;
  };
  // A frame's level is the larger magnitude of its two samples, so (300, -5) counts once with
  // level 300. Audible means strictly above 256. The peak needs 32 bits because 32768 does not fit
  // in int16_t.
  const std::vector<Case> cases = {
      {"silence adds to frames only", {0, 0, 0, 0, 0, 0}, 0, 0, 0},
      {"(300, -5) is nonzero, audible, peak 300", {300, -5}, 1, 1, 300},
      {"256 is heard as nonzero only", {0, -256}, 1, 0, 256},
      {"257 is audible", {257, 0}, 1, 1, 257},
      {"-32768 reads as 32768", {-32768, 5}, 1, 1, 32768},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    audio_taps_reset();
    const int n = static_cast<int>(c.frames.size() / 2);
    audio_tap_levels(0, c.frames.data(), n);
    AudioStats s{};
    audio_stats_snapshot(&s);
    EXPECT_EQ(s.frames[0], static_cast<uint64_t>(n));
    EXPECT_EQ(s.nonzero[0], c.nonzero);
    EXPECT_EQ(s.audible[0], c.audible);
    EXPECT_EQ(s.peak[0], c.peak);
    // Levels are kept per tap: feeding tap 0 must leave tap 1 untouched.
    EXPECT_EQ(s.frames[1], 0u);
  }
}

// Runs of every length against the rules taken frame by frame, with the edge values mixed in.
TEST(AudioTaps, RandomRunsMatchTheFrameRules) {
  // The fixed seed makes each round repeatable, so the round number printed on failure is enough
  // to find the run again.
  std::mt19937 rng(77);
  const int16_t edges[] = {0, 1, -1, 256, -256, 257, -257, 32767, -32768};
  for (int round = 0; round < 300; ++round) {
    const int n = 1 + static_cast<int>(rng() % 70);
    std::vector<int16_t> frames(2 * n);
    for (int16_t& v : frames) {
      const uint32_t k = rng() % 4;
      // A quarter each of edge values, zeros, values 0 to 599 on both sides of the 256 threshold,
      // and the full 16-bit range, where the cast turns 65535 into -1.
      v = k == 0 ? edges[rng() % 9] : (k == 1 ? 0 : static_cast<int16_t>(rng() % (k == 2 ? 600 : 65536)));
    }
    uint64_t nonzero = 0, audible = 0;
    int32_t peak = 0;
    for (int i = 0; i < n; ++i) {
      // Widened before taking the magnitude, so that -32768 gives 32768.
      const int32_t m = std::max(std::abs(int32_t{frames[2 * i]}), std::abs(int32_t{frames[2 * i + 1]}));
      nonzero += m != 0;
      audible += m > 256;
      peak = std::max(peak, m);
    }
    audio_taps_reset();
    audio_tap_levels(1, frames.data(), n);
    AudioStats s{};
    audio_stats_snapshot(&s);
    ASSERT_EQ(s.frames[1], static_cast<uint64_t>(n)) << round;
    ASSERT_EQ(s.nonzero[1], nonzero) << round;
    ASSERT_EQ(s.audible[1], audible) << round;
    ASSERT_EQ(s.peak[1], peak) << round;
  }
}

TEST(AudioTaps, OutOfRangeTapsAndArguments) {
  audio_taps_reset();
  const int16_t f[2] = {1000, 1000};
  // None of these five calls may count a frame: two taps outside 0 to 3, a null buffer, then a
  // zero and a negative length.
  audio_tap_levels(4, f, 1);
  audio_tap_levels(-1, f, 1);
  audio_tap_levels(1, nullptr, 1);
  audio_tap_levels(1, f, 0);
  audio_tap_levels(1, f, -3);
  for (uint32_t t = 0; t < 4; ++t) EXPECT_EQ(audio_tap_frames(t), 0u);
  EXPECT_EQ(audio_tap_frames(4), 0u);
  // A tap out of range reads as 44100, and setting its rate changes nothing.
  EXPECT_EQ(audio_tap_rate(4), 44100u);
  audio_tap_set_rate(4, 22050);
  EXPECT_EQ(audio_tap_rate(4), 44100u);
  audio_tap_set_rate(2, 48000);
  audio_tap_set_rate(2, 0);  // ignored
  EXPECT_EQ(audio_tap_rate(2), 48000u);
  audio_taps_reset();
  EXPECT_EQ(audio_tap_rate(2), 48000u);  // rates stay
  EXPECT_EQ(audio_tap_dump_wav(0, "x.wav", 0, 10), -1);
  audio_stats_snapshot(nullptr);
}

TEST(AudioTaps, HostTapFromAnotherThreadLosesNothing) {
  audio_taps_reset();
  std::vector<int16_t> block(2 * 64, 0);
  // Index 10 is the left sample of frame 5, so each block adds 64 frames, of which exactly one is
  // nonzero and audible. Two threads with 2000 blocks each make 4000.
  block[10] = 400;
  std::thread device([&] {
    for (int i = 0; i < 2000; ++i) audio_tap_levels(2, block.data(), 64);
  });
  for (int i = 0; i < 2000; ++i) audio_tap_levels(2, block.data(), 64);
  // Joined before the snapshot, so that the device thread's blocks are all counted.
  device.join();
  AudioStats s{};
  audio_stats_snapshot(&s);
  EXPECT_EQ(s.frames[2], 4000u * 64);
  EXPECT_EQ(s.nonzero[2], 4000u);
  EXPECT_EQ(s.audible[2], 4000u);
  EXPECT_EQ(s.peak[2], 400);
}

TEST(AudioEvents, CountersNamesAndTheSampleClock) {
  // The reset returns the event frame set before it, which depends on what ran earlier in this
  // process, so only its sign is checked here.
  EXPECT_EQ(audio_taps_reset() >= 0, true);
  AudioStats s{};
  audio_stats_snapshot(&s);
  EXPECT_EQ(s.render_level_min, 0u);  // none yet
  const int16_t f[4] = {1, 1, 2, 2};
  // These two frames on tap 0 move the sample clock to 2, the `smp` expected in the first event.
  audio_tap_levels(0, f, 2);
  audio_events_set_frame(42);
  // The last argument of a render event is its level. Going from 5 down to 3 shows that the
  // maximum holds while the minimum falls, and that the 0 reported before the first render is not
  // taken as a minimum.
  audio_event_record(2, 100, 5);
  audio_event_record(2, 100, 3);
  audio_event_record(3, 0, 0);
  audio_event_record(4, 0, 0);
  audio_event_record(5, 0, 0);
  audio_event_record(6, 0, 0);
  audio_event_record(11, 9, 9);  // the DMA read path: stored and counted in the total only
  audio_stats_snapshot(&s);
  EXPECT_EQ(s.render_count, 2u);
  EXPECT_EQ(s.render_level_max, 5u);
  EXPECT_EQ(s.render_level_min, 3u);
  EXPECT_EQ(s.skip_count, 1u);
  EXPECT_EQ(s.underrun_count, 1u);
  EXPECT_EQ(s.mute_count, 1u);
  EXPECT_EQ(s.unmute_count, 1u);
  EXPECT_EQ(s.event_total, 7u);
  AudioEventRecord r[7];
  // The copy returns the number of events held, not the 100 asked for, with the oldest first: r[0]
  // is the first render and r[6] the kind 11 event.
  ASSERT_EQ(audio_events_copy(r, 100), 7u);
  EXPECT_EQ(r[0].smp, 2u);
  EXPECT_EQ(r[0].frame, 42u);
  EXPECT_EQ(r[6].kind, 11u);
  EXPECT_EQ(audio_events_copy(nullptr, 5), 0u);
  const char* names[] = {"?", "REG", "RENDER", "SKIP", "UNDERRUN", "MUTE", "UNMUTE", "CD_PUSH", "DMA", "XA_ZERO",
                         "SINK_DROP", "?"};
  // Kinds 1 to 10 have names. 0 and 11 give "?", although an event of kind 11 can be recorded.
  for (uint32_t i = 0; i < 12; ++i) EXPECT_STREQ(audio_event_name(i), names[i]);
  EXPECT_EQ(audio_taps_reset(), 42);  // the previous event frame
  audio_stats_snapshot(&s);
  EXPECT_EQ(s.event_total, 0u);
  EXPECT_EQ(s.render_level_min, 0u);
}

}  // namespace
