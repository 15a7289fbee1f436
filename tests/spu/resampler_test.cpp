// The host resampler: initialisation errors, ring sizing, start-up silence, overflow, the rate correction's
// dead band and limits, starvation fades, and the conversion quality measured with numpy.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "spu/audio_resampler.h"

namespace {

// Feeds generated frames to the resampler by push, takes converted ones by pull, and checks the
// output together with the counters and positions in the AudioResampler. Every resampler is set up
// by audio_resampler_init from startup_config, which fixes the input at 44.1 kHz, and is released
// by audio_resampler_destroy. Sound quality is judged outside the process: the pulled samples go
// to a temporary file, and a Python script prints their signal-to-noise ratio.
AudioResamplerConfig startup_config(double out_rate) {
  AudioResamplerConfig c;
  audio_resampler_default_config(&c);
  c.input_rate = 44100.0;
  c.output_rate = out_rate;
  return c;
}

TEST(AudioResampler, InitErrors) {
  AudioResampler r;
  AudioResamplerConfig c = startup_config(48000);
  EXPECT_EQ(audio_resampler_init(nullptr, &c), 1);
  EXPECT_EQ(audio_resampler_init(&r, nullptr), 1);
  struct Row {
    void (*change)(AudioResamplerConfig&);
    int error;
  };
  // Each row spoils one field of a good configuration, so the error code can come only from that
  // field. NaN has its own row because it fails every ordered comparison and would slip past a
  // plain "zero or less" check.
  const Row rows[] = {
      {[](AudioResamplerConfig& x) { x.channels = 3; }, 2},
      {[](AudioResamplerConfig& x) { x.channels = 0; }, 2},
      {[](AudioResamplerConfig& x) { x.taps = 31; }, 3},
      {[](AudioResamplerConfig& x) { x.taps = 2; }, 3},
      {[](AudioResamplerConfig& x) { x.phases = 15; }, 4},
      {[](AudioResamplerConfig& x) { x.input_rate = 0; }, 5},
      {[](AudioResamplerConfig& x) { x.output_rate = -48000; }, 5},
      {[](AudioResamplerConfig& x) { x.output_rate = NAN; }, 5},
  };
  for (const Row& row : rows) {
    AudioResamplerConfig bad = c;
    row.change(bad);
    EXPECT_EQ(audio_resampler_init(&r, &bad), row.error);
  }
  ASSERT_EQ(audio_resampler_init(&r, &c), 0);
  EXPECT_EQ(r.ring_frames, 12382);
  EXPECT_DOUBLE_EQ(r.read_pos, 15.0);
  // Every 37th filter phase is sampled. Its coefficients must add up to 1, or a steady input would
  // change level as the read position moves between phases.
  for (int p = 0; p < c.phases; p += 37) {
    double sum = 0;
    for (int k = 0; k < c.taps; ++k) sum += r.phase_table[p * c.taps + k];
    EXPECT_NEAR(sum, 1.0, 1e-5);
  }
  audio_resampler_destroy(&r);
}

// The phase is passed by reference and counts frames over all calls, so blocks generated one after
// another join without a jump. The right channel is the left one negated, which makes swapped or
// mixed channels visible.
std::vector<int16_t> sine(uint64_t& phase, int n, double freq, double rate, double amp) {
  std::vector<int16_t> v(2 * static_cast<size_t>(n));
  for (int i = 0; i < n; ++i, ++phase) {
    const double s = std::lrint(amp * std::sin(2.0 * M_PI * freq * static_cast<double>(phase) / rate));
    v[2 * i] = static_cast<int16_t>(s);
    v[2 * i + 1] = static_cast<int16_t>(-s);
  }
  return v;
}

// Keeps the ring just above the target (inside the dead band) before every pull, so the correction stays 0.
std::vector<int16_t> run_sine(AudioResampler& r, double out_rate, int blocks, int block) {
  uint64_t phase = 0;
  std::vector<int16_t> out;
  std::vector<int16_t> buf(2 * static_cast<size_t>(block));
  for (int b = 0; b < blocks; ++b) {
    // Frames go in one at a time, so the fill stops within one frame of 0.5 ms above the target.
    // Bigger pushes could overshoot the dead band, and the correction would then bend the tone's
    // pitch and spoil the measured ratio.
    while (audio_resampler_buffered_ms(&r) < r.config.target_latency_ms + 0.5) {
      const std::vector<int16_t> f = sine(phase, 1, 1000.0, 44100.0, 16384.0);
      audio_resampler_push(&r, f.data(), 1);
    }
    audio_resampler_pull(&r, buf.data(), block);
    EXPECT_EQ(r.stats.adjustment, 0.0);
    out.insert(out.end(), buf.begin(), buf.end());
  }
  (void)out_rate;
  return out;
}

// Returns the ratio in dB, or -1 when the script cannot be started, prints nothing or exits with
// an error. Since -1 is below the 70 dB limit, the calling test then fails instead of passing
// unmeasured.
double numpy_snr(const std::vector<int16_t>& samples, double rate, int skip) {
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("cv_spu_snr_" + std::to_string(::getpid()) + ".raw")).string();
  {
    // The inner scope closes the stream, so all samples are on disk before the script opens the
    // file.
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 2));
  }
  const std::string cmd = std::string(CV_PYTHON) + " " + CV_SPU_TEST_DIR + "/resampler_snr.py " + path + " " +
                          std::to_string(rate) + " 1000 " + std::to_string(skip);
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return -1;
  char line[64] = {};
  const bool got = std::fgets(line, sizeof line, p) != nullptr;
  const int rc = ::pclose(p);
  std::remove(path.c_str());
  if (!got || rc != 0) return -1;
  return std::atof(line);
}

TEST(AudioResampler, SineSnr44kTo48k) {
  AudioResampler r;
  AudioResamplerConfig c = startup_config(48000);
  ASSERT_EQ(audio_resampler_init(&r, &c), 0);
  // 200 blocks of 480 frames are two seconds of output. The skip of 4800 passed below keeps the
  // start-up ramp out of the measurement.
  const std::vector<int16_t> out = run_sine(r, 48000, 200, 480);
  EXPECT_EQ(r.stats.underruns, 0u);
  const double snr = numpy_snr(out, 48000.0, 4800);
  EXPECT_GE(snr, 70.0) << "SNR " << snr << " dB";
  std::printf("44.1 -> 48 kHz SNR: %.2f dB\n", snr);
  audio_resampler_destroy(&r);
}

TEST(AudioResampler, SineSnr44kTo44k) {
  AudioResampler r;
  AudioResamplerConfig c = startup_config(44100);
  ASSERT_EQ(audio_resampler_init(&r, &c), 0);
  const std::vector<int16_t> out = run_sine(r, 44100, 200, 441);
  const double snr = numpy_snr(out, 44100.0, 4410);
  EXPECT_GE(snr, 70.0) << "SNR " << snr << " dB";
  std::printf("44.1 -> 44.1 kHz SNR: %.2f dB\n", snr);
  audio_resampler_destroy(&r);
}

TEST(AudioResampler, SilentUntilTargetThenOverflowAndStarvationFades) {
  AudioResampler r;
  AudioResamplerConfig c = startup_config(48000);
  ASSERT_EQ(audio_resampler_init(&r, &c), 0);
  std::vector<int16_t> loud(2 * 4410, 20000);
  audio_resampler_push(&r, loud.data(), 4410);  // 100 ms: below the 180 ms target
  std::vector<int16_t> out(2 * 480);
  audio_resampler_pull(&r, out.data(), 480);
  for (int16_t s : out) EXPECT_EQ(s, 0);
  EXPECT_EQ(r.stats.underruns, 0u) << "not started yet: no underruns";
  // A burst larger than the ring drops the oldest frames; the read position keeps its fraction.
  r.read_pos += 0.25;
  std::vector<int16_t> burst(2 * 20000, 20000);
  audio_resampler_push(&r, burst.data(), 20000);
  // the first loss comes once write - read (from 15.25) reaches ring frames - 1
  EXPECT_EQ(r.stats.overflows, 4410u + 20000u - static_cast<uint64_t>(r.ring_frames - 1) - 16u);
  EXPECT_DOUBLE_EQ(r.read_pos - std::floor(r.read_pos), 0.25);
  // Pull everything: the output ramps in over 3 ms (144 frames at 48 kHz), then holds full level.
  std::vector<int16_t> all;
  while (static_cast<double>(r.write_pos) - r.read_pos > 40) {
    audio_resampler_pull(&r, out.data(), 480);
    all.insert(all.end(), out.begin(), out.end());
  }
  EXPECT_LT(std::abs(all[0]), 200);
  // Samples are interleaved, so 2 * 200 is the left channel of frame 200, well past the 144-frame
  // ramp.
  EXPECT_NEAR(all[2 * 200], 20000, 40);
  // Starving: the held last frame fades to silence within 3 ms, and underruns are counted.
  audio_resampler_pull(&r, out.data(), 480);
  EXPECT_GT(r.stats.underruns, 0u);
  EXPECT_EQ(out[2 * 479], 0);
  // At most 40 input frames were left, about 44 at the output rate. With the 144-frame fade,
  // silence is due before frame 190.
  EXPECT_EQ(out[2 * 300], 0) << "silent within 3 ms of running dry";
  // Once started it resumes as soon as frames around the read position arrive, fading in again.
  audio_resampler_push(&r, burst.data(), 100);
  audio_resampler_pull(&r, out.data(), 48);
  // 48 frames are a third of the 144-frame fade-in, so the last one must lie strictly between
  // silence and full level.
  EXPECT_GT(out[2 * 47], 0);
  EXPECT_LT(out[2 * 47], 20000);
  audio_resampler_destroy(&r);
}

TEST(AudioResampler, CorrectionIsBoundedAndSlewLimited) {
  AudioResampler r;
  AudioResamplerConfig c = startup_config(48000);
  ASSERT_EQ(audio_resampler_init(&r, &c), 0);
  std::vector<int16_t> f(2 * 12000, 100);
  audio_resampler_push(&r, f.data(), 12000);  // ~272 ms: far above the target
  std::vector<int16_t> out(2 * 480);
  double prev = 0;
  for (int i = 0; i < 400; ++i) {
    audio_resampler_pull(&r, out.data(), 480);
    const double adj = r.stats.adjustment;
    // A pull of 480 frames is 10 ms, so one pull may move the correction by at most 0.000075, and
    // reaching the 0.5 % cap takes 67 pulls or more.
    EXPECT_LE(std::fabs(adj - prev), 0.0075 * 0.010 + 1e-12) << "at most 0.75 % per second of output";
    EXPECT_LE(std::fabs(adj), 0.005 + 1e-12);
    prev = adj;
    // 441 frames in match the 10 ms taken out, so only the correction drains the surplus. At 0.5 %
    // it removes at most 20 ms in these four seconds, out of about 92 ms, so the ring is still too
    // full at the end.
    audio_resampler_push(&r, f.data(), 441);
  }
  EXPECT_GT(prev, 0.0) << "a full ring speeds playback up";
  audio_resampler_destroy(&r);
}

}  // namespace
