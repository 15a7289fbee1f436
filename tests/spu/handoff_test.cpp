// The per-frame loading boost, FMV skip and audio hand-off, driven with given observations into a fake sink.
#include <gtest/gtest.h>

#include "app/frame/audio_handoff.h"
#include "spu/audio_output.h"
#include "spu_test_util.h"

using namespace spu_test;

namespace {

// Drives frame_handoff_run one host frame at a time with chosen inputs, then checks the flags it
// returns, the actions it fills in and the samples that reach a collecting sink. Time moves only
// when a test adds to cycle_clock, at 768 cycles per sample, so 768 * 735 is one 60 Hz frame of
// 44.1 kHz sound. The hand-off, pump, volume and SPU are reached through free functions and not
// owned by the fixture, so the fixture sets each to a known state before every test.
struct Sink {
  std::vector<uint32_t> frames;
  int calls = 0;
  AudioOutputSink sink{this, [](void* u, const uint32_t* f, int32_t n) {
                         auto* s = static_cast<Sink*>(u);
                         s->frames.insert(s->frames.end(), f, f + n);
                         ++s->calls;
                       }};
};

class Handoff : public ::testing::Test {
 protected:
  void SetUp() override {
    fresh();
    master_volume_set(100);
    // A length of 0 cancels a fade left running by an earlier test, which would otherwise scale
    // the first samples here.
    audio_output_fade_in(0);
    audio_output_set_sink(&sink_.sink);
    FrameHandoffSettings s = frame_handoff_default_settings();
    s.turbo_loads = true;
    s.turbo_mode = 2;
    s.skip_fmvs = true;
    frame_handoff_configure(s);
    frame_handoff_reset();
  }
  // The sink is a member of the fixture, so the pump must let go of its address before the fixture
  // is destroyed.
  void TearDown() override { audio_output_set_sink(nullptr); }

  // One flag drives both data inputs, so read and loading flip in the same frame and are logged as
  // a single transition.
  FrameHandoffFlags frame(bool loading, uint32_t decodes = 0, bool xa = false) {
    FrameHandoffInputs in{};
    in.entry_reached = true;
    in.data_loading = loading;
    in.data_read_active = loading;
    in.mdec_decode_count = decodes;
    in.xa_stream_active = xa;
    in.host_frame = ++frame_no_;
    return frame_handoff_run(in, &actions_);
  }
  Sink sink_;
  FrameHandoffActions actions_{};
  uint64_t frame_no_ = 0;
};

TEST_F(Handoff, BoostFromFourthLoadingFrameAndHold) {
  const bool want[] = {false, false, false, true, true};
  for (bool w : want) EXPECT_EQ(frame(true).fast_loading, w);
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(frame(false).fast_loading) << "hold frame " << i;
  EXPECT_FALSE(frame(false).fast_loading);
  // During a running hold a loading frame boosts at once and re-arms the hold.
  for (int i = 0; i < 4; ++i) frame(true);
  // These use up three of the six hold frames. The next loading frame is the first of its streak,
  // so the four-frame rule alone would not boost it.
  for (int i = 0; i < 3; ++i) frame(false);
  EXPECT_TRUE(frame(true).fast_loading);
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(frame(false).fast_loading);
  EXPECT_FALSE(frame(false).fast_loading);
}

TEST_F(Handoff, LoadTransitionsOnlyOnChange) {
  // The count is taken as a baseline, and entries are looked up by running number: the first new
  // one is base, the second base + 1, and base + 2 does not exist yet.
  const uint64_t base = load_transition_count();
  frame(false);
  EXPECT_EQ(load_transition_count(), base);
  frame(true);  // read and loading change
  EXPECT_EQ(load_transition_count(), base + 1);
  frame(true);
  frame(true);
  EXPECT_EQ(load_transition_count(), base + 1);
  frame(true);  // boost starts: fast changes
  EXPECT_EQ(load_transition_count(), base + 2);
  LoadTransition t;
  ASSERT_TRUE(load_transition_get(base + 1, &t));
  EXPECT_EQ(t.fast_loading, 1);
  EXPECT_EQ(t.loading_frames, 4);
  EXPECT_FALSE(load_transition_get(base + 2, &t));
}

TEST_F(Handoff, SilentBoostDiscardsAudioAndFadesBackIn) {
  // With its control word at zero the SPU still produces samples, all silent, so delivered frames
  // can be counted without setting up a sound.
  write(0x1AA, 0x0000);
  for (int i = 0; i < 4; ++i) {
    cycle_clock.cycle += 768 * 735;
    frame(true);
  }
  EXPECT_EQ(audio_handoff_output_mode(), 2);
  const size_t delivered = sink_.frames.size();
  EXPECT_EQ(delivered, 3u * 735u) << "only the three frames before the boost reached the host";
  for (int i = 0; i < 7; ++i) {
    cycle_clock.cycle += 768 * 735;
    frame(false);
  }
  EXPECT_EQ(audio_handoff_output_mode(), 0);
  // Six idle frames are the hold; the seventh ends the episode and pumps 735 frames, leaving 1029
  // of the 1764-frame (40 ms) fade.
  EXPECT_EQ(audio_output_fade_left(), 1764 - 735) << "the episode's end starts a fade-in, used by this pump";
}

TEST_F(Handoff, FmvSkipFadesOutMutesAndComesBack) {
  // Steady CD audio as the sound, so every output frame has the same value.
  write(0x180, 0x3FFF);
  write(0x182, 0x3FFF);
  write(0x1B0, 0x7FFF);
  write(0x1B2, 0x7FFF);
  write(0x1AA, 0x8001);
  // One second of interleaved stereo, far more than the 2535 frames this test runs, so the level
  // never drops from lack of input.
  std::vector<int16_t> cd(2 * 44100, 10000);
  spu_cd_audio_push(cd.data(), 44100);
  cycle_clock.cycle += 768 * 1000;
  frame(false, 0, true);
  ASSERT_EQ(sink_.frames.size(), 1000u);
  const int16_t level = static_cast<int16_t>(sink_.frames.back() & 0xFFFF);
  cycle_clock.cycle += 768 * 800;
  const FrameHandoffFlags f = frame(false, 1, true);  // a decode while XA plays: skip
  EXPECT_TRUE(f.fmv_skip_frame);
  EXPECT_TRUE(actions_.press_skip);
  EXPECT_EQ(audio_handoff_output_mode(), 1);
  ASSERT_EQ(sink_.frames.size(), 1800u) << "one block of the pending 800 frames, faded out";
  EXPECT_EQ(static_cast<int16_t>(sink_.frames[1000] & 0xFFFF), level);
  // The gain falls linearly from 1 to 0 across the block, (799 - i) / 799 for its frame i. Index
  // 1400 is i = 400, hence 399 / 799, and the cast drops the fraction.
  EXPECT_EQ(static_cast<int16_t>(sink_.frames[1400] & 0xFFFF), static_cast<int16_t>(level * (399.0 / 799.0)));
  EXPECT_EQ(sink_.frames[1799], 0u);
  EXPECT_EQ(audio_handoff_suppress_output(), 1);
  // The countdown (4 while XA plays) keeps skipping without new decodes; the output stays muted.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(frame(false, 1, true).fmv_skip_frame);
  // The decode count stays at 1, so nothing re-arms the countdown: the triggering frame and three
  // more skip, and this one is already the first of the eight muted normal frames.
  EXPECT_FALSE(frame(false, 1, true).fmv_skip_frame);
  // Eight muted normal frames pump nothing; the ninth unmutes with a 1764-frame fade-in.
  for (int i = 0; i < 7; ++i) {
    frame(false, 1, false);
    EXPECT_EQ(audio_handoff_output_mode(), 1) << i;
  }
  EXPECT_EQ(sink_.frames.size(), 1800u);
  cycle_clock.cycle += 768 * 735;
  frame(false, 1, false);
  EXPECT_EQ(audio_handoff_output_mode(), 0);
  EXPECT_EQ(sink_.frames.size(), 1800u + 735u);
  EXPECT_EQ(sink_.frames[1800], 0u) << "the fade-in starts from silence";
  EXPECT_EQ(audio_output_fade_left(), 1764 - 735);
}

}  // namespace
