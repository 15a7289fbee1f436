// The float shadow mixer: its switch, the capture beside the exact mix, the judging of level streams (checked
// against numpy) and the report of a degrade.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <unistd.h>

#include "spu/shadow_mixer.h"
#include "spu_test_util.h"

using namespace spu_test;

namespace {

constexpr uint32_t kBlockFrames = SPU_SHADOW_HISTORY * SPU_SHADOW_DECIMATION;

// Restores PSX_AUDIO_SHADOW and the default when a test ends.
class ShadowSwitch : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* v = std::getenv("PSX_AUDIO_SHADOW");
    had_ = v != nullptr;
    if (had_) saved_ = v;
    ::unsetenv("PSX_AUDIO_SHADOW");
  }
  void TearDown() override {
    if (had_) ::setenv("PSX_AUDIO_SHADOW", saved_.c_str(), 1);
    else ::unsetenv("PSX_AUDIO_SHADOW");
    spu_set_shadow_default(false);
    spu_reset();
  }

 private:
  bool had_ = false;
  std::string saved_;
};

TEST_F(ShadowSwitch, FirstCharacterDecides) {
  struct Row {
    const char* value;  // null: unset
    bool fallback;
    bool on;
  };
  const Row rows[] = {
      {"1", false, true},  {"O", false, true},  {"T", false, true},     {"Y", false, true},      {"o", false, true},
      {"t", false, true},  {"y", false, true},  {"yes", false, true},   {"on", false, true},     {"0", true, false},
      {"n", true, false},  {"N", true, false},  {"false", true, false}, {"", true, false},       {"2", true, false},
      {" 1", true, false}, {"off", true, true}, {nullptr, true, true},  {nullptr, false, false},
  };
  for (const Row& r : rows) {
    if (r.value) ::setenv("PSX_AUDIO_SHADOW", r.value, 1);
    else ::unsetenv("PSX_AUDIO_SHADOW");
    spu_set_shadow_default(r.fallback);  // also forgets the answer read before
    EXPECT_EQ(spu_shadow_enabled(), r.on) << (r.value ? r.value : "(unset)") << " default " << r.fallback;
  }
}

// A voice playing a looping block of random nibbles from SPU RAM.
void start_voice() {
  uint8_t n[28];
  for (int i = 0; i < 28; ++i) n[i] = static_cast<uint8_t>((i * 7 + 3) & 0xF);
  std::vector<uint8_t> b = block(0x14, 0x04, n);
  const std::vector<uint8_t> end = block(0x23, 0x03, n);
  b.insert(b.end(), end.begin(), end.end());
  upload(0x2000, b);
  write(0x1AA, 0x8000);
  write(0x180, 0x3FFF);
  write(0x182, 0x3000);
  voice_write(0, 0x0, 0x3FFF);
  voice_write(0, 0x2, 0x2800);
  voice_write(0, 0x4, 0x0C80);
  voice_write(0, 0x6, 0x2000 / 8);
  voice_write(0, 0x8, 0x00FF);
  voice_write(0, 0xA, 0x1FC0);
  write(0x188, 1);
}

std::vector<int16_t> play(uint32_t samples) {
  std::vector<int16_t> out;
  for (uint32_t done = 0; done < samples; done += 2000) {
    run(2000);
    const std::vector<int16_t> part = drain();
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

TEST_F(ShadowSwitch, OffCapturesNothingAndOnMatchesUntilJudged) {
  spu_set_shadow_default(false);
  fresh();
  start_voice();
  const std::vector<int16_t> off = play(40000);
  EXPECT_EQ(spu_shadow_frame_count(), 0);
  SpuShadowStats st;
  spu_shadow_stats_copy(&st);
  EXPECT_EQ(st.enabled, 0u);

  // On: the exact mix comes out unchanged while the first block is still being judged.
  spu_set_shadow_default(true);
  fresh();
  start_voice();
  const std::vector<int16_t> on = play(40000);
  EXPECT_EQ(spu_shadow_frame_count(), 2000);
  EXPECT_EQ(on, off);
  const SpuShadowCapture& f = *spu_shadow_frames();
  EXPECT_EQ(f.trailer[0].enabled, 1u);
  EXPECT_EQ(f.trailer[0].main_l, 0x3FFF);
  EXPECT_EQ(f.trailer[0].main_r, 0x3000);
  EXPECT_EQ(spu_shadow_entry(f, 0, 0).valid, 1);
  EXPECT_EQ(spu_shadow_entry(f, 0, 0).vol_l, 0x3FFF);
  EXPECT_EQ(spu_shadow_entry(f, 0, 1).valid, 0);

  // A steady voice agrees with its cubic shadow: after a judged block the shadow mix is heard.
  const std::vector<int16_t> later = play(3 * kBlockFrames);
  spu_shadow_stats_copy(&st);
  EXPECT_EQ(st.enabled, 1u);
  EXPECT_EQ(st.active, 1u);
  EXPECT_GT(st.last_corr, 0.5f);
  EXPECT_NEAR(st.last_ratio, 1.0f, 0.1f);
}

// The shadow mix that the mixing formula gives for the capture of the chunk just mixed: per frame the left and
// right values (voices summed in voice order, then the main volume and the gain) and, as heard, those scaled and
// truncated toward zero.
struct ShadowMix {
  std::vector<float> values;  // left, right per frame
  std::vector<int16_t> heard;
};
ShadowMix shadow_mix_of_capture(float gain) {
  const SpuShadowCapture& c = *spu_shadow_frames();
  ShadowMix mix;
  for (int32_t j = 0; j < spu_shadow_frame_count(); ++j) {
    float l = 0.0f, r = 0.0f;
    for (int voice = 0; voice < SPU_SHADOW_VOICES; ++voice) {
      if (!c.used[voice]) continue;
      const SpuShadowVoice e = spu_shadow_entry(c, j, voice);
      if (!e.valid) continue;
      const float v = spu_shadow_cubic(e) / 32768.0f * e.level / 32768.0f;
      l += v * e.vol_l / 16384.0f;
      r += v * e.vol_r / 16384.0f;
    }
    const SpuShadowTrailer& t = c.trailer[j];
    l = t.enabled ? l * (t.main_l / 16384.0f) * gain : 0.0f;
    r = t.enabled ? r * (t.main_r / 16384.0f) * gain : 0.0f;
    for (float x : {l, r}) {
      mix.values.push_back(x);
      x *= 32768.0f;
      mix.heard.push_back(static_cast<int16_t>(x < -32768.0f ? -32768.0f : (x > 32767.0f ? 32767.0f : x)));
    }
  }
  return mix;
}

// Several voices at once: hardware voices at spread pitches (one with a moving volume, one on noise), bank voices
// with and without reverb, and, in `reverb_area`, a voice whose loop ends in the reverb work area, which the mix
// itself writes (that sends every chunk through the sample-by-sample mix).
void start_many_voices(bool reverb_area) {
  std::vector<uint8_t> sample;
  for (int b = 0; b < 16; ++b) {
    uint8_t n[28];
    for (int i = 0; i < 28; ++i) n[i] = static_cast<uint8_t>((i * (b + 3) + b) & 0xF);
    const std::vector<uint8_t> blk =
        block(static_cast<uint8_t>(((b % 4) << 4) | (3 + b % 6)), b == 0 ? 0x04 : (b == 15 ? 0x03 : 0x00), n);
    sample.insert(sample.end(), blk.begin(), blk.end());
  }
  upload(0x2000, sample);
  upload(0x7FF00, sample);  // its last block at 0x7FFF0, half inside a work area of 8 bytes
  write(0x1A2, 0xFFFF);
  write(0x1AA, 0x8000 | (6 << 10) | (1 << 8) | (reverb_area ? 0x80 : 0));
  write(0x180, 0x3FFF);
  write(0x182, 0x2C00);
  const uint16_t pitches[8] = {0x0400, 0x0800, 0x1000, 0x1555, 0x1800, 0x2000, 0x0C80, 0x3FFF};
  for (int v = 0; v < 8; ++v) {
    const uint16_t quiet = 0x0100;  // the noise voice, which the shadow mix replaces with its ADPCM samples
    voice_write(v, 0x0, v == 2 ? 0xC010 : (v == 5 ? quiet : 0x1000 + 0x300 * v));
    voice_write(v, 0x2, v == 5 ? quiet : 0x2000 - 0x200 * v);
    voice_write(v, 0x4, pitches[v]);
    voice_write(v, 0x6, (reverb_area && v == 6 ? 0x7FF00 : 0x2000) / 8);
    voice_write(v, 0x8, 0x0A4F);
    voice_write(v, 0xA, 0x1FC0);
  }
  write(0x194, 1u << 5);  // voice 5 plays the noise
  write(0x188, 0xFF);
  ASSERT_EQ(spu_register_sample_bank(1, sample.data(), static_cast<uint32_t>(sample.size())), 1);
  for (int v = 0; v < 6; ++v) {
    const SpuBankVoiceParams p{
        static_cast<int16_t>(0x0C00 + 0x200 * v), 0x1400, pitches[(v + 3) % 8], 0, 0x0A4F, 0x1FC0, 0, 0};
    ASSERT_EQ(spu_voice_play_bank(v, 1, &p, v & 2), 1);
  }
}

// The exact mix of `chunks` chunks of the many-voice run, with the shadow mixer off.
std::vector<std::vector<int16_t>> exact_chunks(bool reverb_area, int chunks) {
  spu_set_shadow_default(false);
  fresh();
  start_many_voices(reverb_area);
  std::vector<std::vector<int16_t>> exact;
  for (int c = 0; c < chunks; ++c) {
    run(SPU_CHUNK_SAMPLES_MAX);
    exact.push_back(drain());
  }
  return exact;
}

// Three blocks: the run's shadow mix agrees at the end of its first.
constexpr int kJudgedChunks = 3 * kBlockFrames / SPU_CHUNK_SAMPLES_MAX;

// Every chunk is judged as spu_shadow_check judges the exact mix (the same run with the switch off) against the
// formula's shadow mix, to the last bit of the correlation and the level ratio; once heard, the shadow mix is the
// formula's, value for value.
void judge_and_hear(bool reverb_area, const std::vector<std::vector<int16_t>>& exact) {
  spu_set_shadow_default(true);
  fresh();
  start_many_voices(reverb_area);
  const auto judge = std::make_unique<SpuShadowState>();
  spu_shadow_state_clear(judge.get());
  SpuShadowStats st{};
  int judged = 0;
  for (int c = 0; c < kJudgedChunks && !st.active; ++c) {
    run(SPU_CHUNK_SAMPLES_MAX);
    const std::vector<int16_t> out = drain();
    const ShadowMix mix = shadow_mix_of_capture(judge->gain);
    const std::vector<int16_t>& e = exact[c];
    ASSERT_EQ(e.size(), mix.values.size());
    for (size_t i = 0; i < e.size(); i += 2) {
      spu_shadow_check(judge.get(), e[i] / 32768.0f, e[i + 1] / 32768.0f, mix.values[i], mix.values[i + 1]);
    }
    spu_shadow_stats_copy(&st);
    ASSERT_EQ(st.last_corr, judge->last_corr) << "chunk " << c;
    ASSERT_EQ(st.last_ratio, judge->last_ratio);
    ASSERT_EQ(st.gain, judge->gain);
    ASSERT_EQ(st.active, judge->active);
    EXPECT_EQ(out, st.active ? mix.heard : e);
    if (judge->last_ratio != 0.0f) ++judged;
  }
  ASSERT_EQ(st.active, 1u) << "correlation " << st.last_corr << ", ratio " << st.last_ratio;
  EXPECT_GT(judged, 0);
  for (int chunk = 0; chunk < 3; ++chunk) {
    run(SPU_CHUNK_SAMPLES_MAX);
    ASSERT_EQ(spu_shadow_frame_count(), SPU_CHUNK_SAMPLES_MAX);
    spu_shadow_stats_copy(&st);
    ASSERT_EQ(st.active, 1u);
    const std::vector<int16_t> heard = drain();
    const std::vector<int16_t> want = shadow_mix_of_capture(st.gain).heard;
    ASSERT_EQ(heard.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(heard[i], want[i]) << "chunk " << chunk << " value " << i;
  }
}

// Each form of the mix's inner loop that this processor has, through the voice pass and the sample-by-sample mix.
TEST_F(ShadowSwitch, HeardShadowMixIsTheCubicFormulaOfTheCapture) {
  struct Form {
    SpuShadowMixForm form;
    const char* name;
  };
  const Form forms[] = {
      {SPU_SHADOW_MIX_SCALAR, "scalar"}, {SPU_SHADOW_MIX_SSE2, "SSE2"}, {SPU_SHADOW_MIX_AVX2, "AVX2"}};
  for (const bool reverb_area : {false, true}) {
    const std::vector<std::vector<int16_t>> exact = exact_chunks(reverb_area, kJudgedChunks);
    for (const Form& f : forms) {
      if (!spu_shadow_mix_form(f.form)) continue;
      SCOPED_TRACE(std::string(f.name) + (reverb_area ? ", sample by sample" : ", voice pass"));
      judge_and_hear(reverb_area, exact);
    }
  }
  spu_shadow_mix_form(SPU_SHADOW_MIX_FASTEST);
}

std::string run_judge(const std::string& kind, const std::string& path) {
  const std::string cmd = std::string(CV_PYTHON) + " " + CV_SPU_TEST_DIR + "/shadow_judge.py " + kind + " " + path;
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  EXPECT_EQ(::pclose(p), 0) << cmd;
  return out;
}

std::string temp_path(const char* name) {
  return (std::filesystem::temp_directory_path() /
          (std::string("cv_shadow_") + name + "_" + std::to_string(::getpid())))
      .string();
}

TEST_F(ShadowSwitch, CubicOfCapturedFramesMatchesNumpy) {
  spu_set_shadow_default(true);
  fresh();
  start_voice();
  play(2000);
  const int32_t n = spu_shadow_frame_count();
  ASSERT_EQ(n, 2000);
  const std::string path = temp_path("cubic");
  std::vector<float> mine;
  {
    std::ofstream f(path, std::ios::binary);
    for (int32_t j = 0; j < n; ++j) {
      const SpuShadowVoice v = spu_shadow_entry(*spu_shadow_frames(), j, 0);
      ASSERT_EQ(v.valid, 1);
      f.write(reinterpret_cast<const char*>(v.y), sizeof v.y);
      f.write(reinterpret_cast<const char*>(&v.t), sizeof v.t);
      mine.push_back(spu_shadow_cubic(v));
    }
  }
  std::istringstream judge(run_judge("cubic", path));
  std::filesystem::remove(path);
  int32_t checked = 0;
  for (double want; judge >> want; ++checked) {
    ASSERT_LT(checked, n);
    EXPECT_NEAR(mine[checked], want, 1e-6 * 32768) << "frame " << checked;
  }
  EXPECT_EQ(checked, n);
}

// Level streams: each frame's sample has the magnitude of an envelope and alternating sign, so the smoothed
// level follows the envelope.
enum class Shadow { kSame, kScaled, kAntiPhase, kLagged, kSilent };

float envelope(uint64_t frame) {
  return 0.2f + 0.15f * std::sin(static_cast<float>(frame) * 2.0f * 3.14159265f / 24000.0f);
}

struct Stream {
  uint64_t frame = 0;
};

// Feeds one block of frames; `scale` multiplies the shadow as the shadow mixer's gain would. Returns the
// histories the block was judged on (exact left, right, shadow left, right per entry).
std::vector<float> feed_block(SpuShadowState& s, Stream& st, Shadow kind, float level, float scale, bool flat) {
  auto sample = [&](uint64_t f) {
    const float e = flat ? level : envelope(f) * level / 0.2f;
    float h = e;
    if (kind == Shadow::kAntiPhase) h = (flat ? level : (0.4f - envelope(f)) * level / 0.2f);
    // The lag search pairs each exact entry with a shadow entry taken earlier: a shadow that runs ahead.
    if (kind == Shadow::kLagged) h = flat ? level : envelope(f + 20 * SPU_SHADOW_DECIMATION) * level / 0.2f;
    if (kind == Shadow::kSilent) h = 0;
    const float sign = (f & 1) ? -1.0f : 1.0f;
    return std::pair<float, float>(e * sign, h * sign * scale);
  };
  for (uint32_t i = 0; i + 1 < kBlockFrames; ++i, ++st.frame) {
    const auto [e, h] = sample(st.frame);
    spu_shadow_check(&s, e, e, h, h);
  }
  const auto copy = std::make_unique<SpuShadowState>(s);
  const auto [e, h] = sample(st.frame++);
  spu_shadow_check(&s, e, e, h, h);
  std::vector<float> hist;
  for (int i = 0; i < SPU_SHADOW_HISTORY; ++i) {
    const bool last = i == SPU_SHADOW_HISTORY - 1;
    hist.push_back(last ? s.smooth[0] : copy->hist_exact[i][0]);
    hist.push_back(last ? s.smooth[1] : copy->hist_exact[i][1]);
    hist.push_back(last ? s.smooth[2] : copy->hist_shadow[i][0]);
    hist.push_back(last ? s.smooth[3] : copy->hist_shadow[i][1]);
  }
  return hist;
}

struct Step {
  Shadow kind;
  int blocks;
};

struct JudgeRow {
  const char* name;
  float level;  // the exact mix's mean level
  bool flat;    // a steady tone
  std::vector<Step> steps;
  uint8_t active;
  uint8_t calibrated;
  float gain;
  uint32_t required;
  uint64_t degrades;
  uint32_t agreements;
  uint8_t low_corr;
  float last_corr;  // NAN: not checked
};

TEST(ShadowJudge, LevelStreams) {
  const float nan = std::nanf("");
  const JudgeRow rows[] = {
      {"silence never activates", 0.001f, false, {{Shadow::kSame, 3}}, 0, 0, 1.0f, 1, 0, 0, 0, 0.0f},
      {"silence never degrades", 0.001f, false, {{Shadow::kAntiPhase, 4}}, 0, 0, 1.0f, 1, 0, 0, 0, 0.0f},
      {"steady tone is correlation 1", 0.2f, true, {{Shadow::kSame, 2}}, 1, 0, 1.0f, 1, 0, 1, 0, 1.0f},
      {"steady tone against a silent shadow", 0.2f, true, {{Shadow::kSilent, 2}}, 0, 0, 1.0f, 1, 0, 0, 0, 1.0f},
      {"same envelope agrees at once", 0.2f, false, {{Shadow::kSame, 1}}, 1, 0, 1.0f, 1, 0, 1, 0, nan},
      {"a lagged shadow is found at its lag", 0.2f, false, {{Shadow::kLagged, 1}}, 1, 0, 1.0f, 1, 0, 1, 0, nan},
      {"30 % too quiet calibrates after three blocks",
       0.2f,
       false,
       {{Shadow::kScaled, 3}},
       0,
       1,
       1.0f / 0.7f,
       1,
       0,
       0,
       0,
       nan},
      {"then the calibrated shadow agrees", 0.2f, false, {{Shadow::kScaled, 4}}, 1, 1, 1.0f / 0.7f, 1, 0, 1, 0, nan},
      {"an opposite envelope is low correlation at a good level",
       0.2f,
       false,
       {{Shadow::kAntiPhase, 2}},
       0,
       0,
       1.0f,
       1,
       0,
       0,
       1,
       nan},
      {"three disagreeing blocks degrade",
       0.2f,
       false,
       {{Shadow::kSame, 1}, {Shadow::kAntiPhase, 3}},
       0,
       0,
       1.0f,
       2,
       1,
       0,
       1,
       nan},
      {"each degrade doubles the agreements needed, up to 16",
       0.2f,
       false,
       {{Shadow::kSame, 1},
        {Shadow::kAntiPhase, 3},
        {Shadow::kSame, 2},
        {Shadow::kAntiPhase, 3},
        {Shadow::kSame, 4},
        {Shadow::kAntiPhase, 3},
        {Shadow::kSame, 8},
        {Shadow::kAntiPhase, 3},
        {Shadow::kSame, 16},
        {Shadow::kAntiPhase, 3},
        {Shadow::kSame, 15}},
       0,
       0,
       1.0f,
       16,
       5,
       15,
       0,
       nan},
  };
  const std::string path = temp_path("blocks");
  std::ofstream file(path, std::ios::binary);
  std::vector<std::pair<float, float>> mine;  // the judged blocks' correlation and ratio, in file order
  for (const JudgeRow& r : rows) {
    SCOPED_TRACE(r.name);
    const auto s = std::make_unique<SpuShadowState>();
    spu_shadow_state_clear(s.get());
    Stream st;
    for (const Step& step : r.steps) {
      for (int b = 0; b < step.blocks; ++b) {
        const float scale = step.kind == Shadow::kScaled ? 0.7f * s->gain : 1.0f;
        const float corr_before = s->last_corr, ratio_before = s->last_ratio;
        const uint64_t degrades_before = s->degrade_count;
        const std::vector<float> hist = feed_block(*s, st, step.kind, r.level, scale, r.flat);
        if (r.level >= 0.01f) {
          file.write(reinterpret_cast<const char*>(hist.data()), static_cast<std::streamsize>(hist.size() * 4));
          mine.emplace_back(s->last_corr, s->last_ratio);
        } else {
          EXPECT_EQ(s->last_corr, corr_before);  // below the level floor no block is judged
          EXPECT_EQ(s->last_ratio, ratio_before);
        }
        if (step.kind == Shadow::kLagged) {
          EXPECT_GT(s->last_corr, 0.999f);
        }
        if (s->degrade_count != degrades_before) {
          char want[160];
          std::snprintf(want, sizeof want,
                        "shadow/canon correlation %.2f, level ratio %.2f (driver variant or unsupported feature)",
                        s->last_corr, s->last_ratio);
          EXPECT_STREQ(s->pending_reason, want);
        }
      }
    }
    EXPECT_EQ(s->active, r.active);
    EXPECT_EQ(s->calibrated, r.calibrated);
    EXPECT_NEAR(s->gain, r.gain, 2e-3f);
    EXPECT_EQ(s->required, r.required);
    EXPECT_EQ(s->degrade_count, r.degrades);
    EXPECT_EQ(s->agreements, r.agreements);
    EXPECT_EQ(s->low_corr_level_ok, r.low_corr);
    if (!std::isnan(r.last_corr)) {
      EXPECT_EQ(s->last_corr, r.last_corr);
    }
  }
  file.close();
  std::istringstream judge(run_judge("blocks", path));
  std::filesystem::remove(path);
  size_t i = 0;
  for (double corr, ratio; judge >> corr >> ratio; ++i) {
    ASSERT_LT(i, mine.size());
    EXPECT_NEAR(mine[i].first, corr, 1e-6) << "block " << i;
    EXPECT_NEAR(mine[i].second, ratio, 1e-6) << "block " << i;
  }
  EXPECT_EQ(i, mine.size());
  EXPECT_GT(mine.size(), 50u);
}

TEST(ShadowJudge, DegradeIsReportedOnce) {
  const auto s = std::make_unique<SpuShadowState>();
  spu_shadow_state_clear(s.get());
  std::snprintf(s->pending_reason, sizeof s->pending_reason,
                "shadow/canon correlation %.2f, level ratio %.2f (driver variant or unsupported feature)", -0.98, 1.02);
  s->degrade_count = 1;
  testing::internal::CaptureStderr();
  spu_shadow_publish(s.get(), true);
  spu_shadow_publish(s.get(), true);  // nothing pending any more
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "[spu_shadow] DEGRADED: reverting to canon SPU mix \xE2\x80\x94 shadow/canon correlation -0.98, level "
            "ratio 1.02 (driver variant or unsupported feature)\n");
  SpuShadowStats st;
  spu_shadow_stats_copy(&st);
  EXPECT_STREQ(st.last_reason,
               "shadow/canon correlation -0.98, level ratio 1.02 (driver variant or unsupported feature)");
  EXPECT_EQ(st.degrade_count, 1u);
  spu_reset();
}

}  // namespace
