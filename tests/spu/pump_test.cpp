// The audio pump's arithmetic into a fake sink (fade-in table, master volume, excess, drain, reset), and a
// smoke run of the real device path under SDL's dummy audio driver.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>

#include "spu/audio_output.h"
#include "spu_test_util.h"
#include "wait_until.h"

using namespace spu_test;

namespace {

struct FakeSink {
  std::vector<uint32_t> frames;
  std::vector<size_t> calls;
  AudioOutputSink sink{this, [](void* u, const uint32_t* f, int32_t n) {
                         auto* s = static_cast<FakeSink*>(u);
                         s->frames.insert(s->frames.end(), f, f + n);
                         s->calls.push_back(static_cast<size_t>(n));
                       }};
};

void fill(int32_t n, int16_t left, int16_t right) {
  std::vector<int16_t> f(2 * static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    f[2 * i] = left;
    f[2 * i + 1] = right;
  }
  spu_output_append(f.data(), n);
}

int16_t L(uint32_t f) { return static_cast<int16_t>(f & 0xFFFF); }
int16_t R(uint32_t f) { return static_cast<int16_t>(f >> 16); }

class Pump : public ::testing::Test {
 protected:
  void SetUp() override {
    fresh();
    master_volume_set(100);
    audio_output_fade_in(0);
    audio_output_set_sink(&sink_.sink);
  }
  void TearDown() override {
    audio_output_set_sink(nullptr);
    master_volume_set(100);
  }
  FakeSink sink_;
};

TEST_F(Pump, FadeInAcrossThreePumpsTable) {
  audio_output_fade_in(1764);
  for (int p = 0; p < 3; ++p) {
    fill(735, 12345, -12345);
    audio_output_pump(false);
  }
  ASSERT_EQ(sink_.frames.size(), 3u * 735u);
  EXPECT_EQ(audio_output_fade_left(), 0);
  struct Row {
    size_t frame;  // frames since the fade started
    int16_t left, right;
  };
  const Row rows[] = {
      {0, 0, 0},           {1, 6, -6},          {2, 13, -13},         {734, 5136, -5136}, {735, 5143, -5143},
      {1000, 6998, -6998}, {1469, 10280, -10280}, {1470, 10287, -10287}, {1763, 12338, -12338},
      {1764, 12345, -12345}, {2204, 12345, -12345},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(L(sink_.frames[r.frame]), r.left) << "frame " << r.frame;
    EXPECT_EQ(R(sink_.frames[r.frame]), r.right) << "frame " << r.frame;
  }
  // No step anywhere: every faded frame is within one of the exact ramp and never above it.
  for (size_t t = 0; t < 1764; ++t) {
    const double exact = 12345.0 * static_cast<double>(t) / 1764.0;
    EXPECT_LE(L(sink_.frames[t]), exact + 1e-9) << t;
    EXPECT_GE(L(sink_.frames[t]), exact - 1.0) << t;
    if (t) {
      EXPECT_GE(L(sink_.frames[t]), L(sink_.frames[t - 1])) << t;
    }
  }
}

TEST_F(Pump, MasterVolumeTable) {
  struct Row {
    int32_t volume;
    int16_t in, out;
  };
  const Row rows[] = {{100, 12345, 12345}, {100, -32768, -32768}, {0, 12345, 0},   {37, 12345, 4567},
                      {37, -12345, -4567}, {50, 1, 0},            {99, -32768, -32440}};
  for (const Row& r : rows) {
    sink_.frames.clear();
    master_volume_set(r.volume);
    fill(4, r.in, r.in);
    audio_output_pump(false);
    ASSERT_EQ(sink_.frames.size(), 4u);
    EXPECT_EQ(L(sink_.frames[3]), r.out) << r.volume << " " << r.in;
  }
  master_volume_set(150);
  EXPECT_EQ(master_volume(), 100);
  master_volume_adjust(-5);
  EXPECT_EQ(master_volume(), 95);
  master_volume_set(3);
  master_volume_adjust(-5);
  EXPECT_EQ(master_volume(), 0);
}

TEST_F(Pump, ExcessDrainAndReset) {
  std::vector<int16_t> f(2 * 3000);
  for (int i = 0; i < 3000; ++i) f[2 * i] = static_cast<int16_t>(i);
  spu_output_append(f.data(), 3000);
  audio_output_pump(false);
  ASSERT_EQ(sink_.frames.size(), 2048u);
  EXPECT_EQ(L(sink_.frames[0]), 952) << "the oldest excess went before popping";
  EXPECT_EQ(spu_output_available(), 0);

  fill(100, 5, 5);
  audio_output_pump(true);  // drain: popped and discarded
  EXPECT_EQ(sink_.frames.size(), 2048u);
  EXPECT_EQ(spu_output_available(), 0);

  fill(100, 5, 5);
  audio_output_request_reset();
  audio_output_pump(false);
  EXPECT_EQ(sink_.frames.size(), 2048u);
  EXPECT_EQ(spu_output_available(), 0);

  // The pump runs the SPU to now first.
  write(0x1AA, 0x0000);
  cycle_clock.cycle += 768 * 10;
  audio_output_pump(false);
  EXPECT_EQ(sink_.frames.size(), 2058u);
}

TEST(AudioDevice, DummyDriverPullsFrames) {
  fresh();
  // Headless: no audio hardware is assumed. Set before SDL's audio starts, while this thread is the only one.
  ::setenv("SDL_AUDIODRIVER", "dummy", 1);
  ASSERT_TRUE(audio_output_start(48000, 60.0)) << "SDL's dummy audio driver should open";
  AudioOutputStats st;
  audio_output_stats(&st);
  EXPECT_EQ(st.active, 1);
  EXPECT_EQ(st.legacy, 0);
  EXPECT_EQ(st.host_rate, 48000);
  write(0x1AA, 0x8000);
  // Until the device's own thread has pulled 200 ms of output, however late a loaded machine runs it.
  cvtest::wait_until(
      [] {
        if (audio_output_frames_pulled() >= 9600) return true;
        cycle_clock.cycle += 768 * 441;  // 10 ms of SPU output per pass
        audio_output_pump(false);
        return false;
      },
      std::chrono::milliseconds(10));
  EXPECT_GE(audio_output_frames_pulled(), 9600u);
  audio_output_stats(&st);
  EXPECT_GT(st.fill_ms, 0.0);
  audio_output_shutdown();
  audio_output_stats(&st);
  EXPECT_EQ(st.active, 0);
}

}  // namespace
