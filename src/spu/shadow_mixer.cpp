// The float shadow mixer (see shadow_mixer.h). Off unless PSX_AUDIO_SHADOW or the start-up default turns it on;
// off, nothing is captured and the exact mix is what is heard.
#include "spu/shadow_mixer.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/env_switch.h"
#include "spu/spu_internal.h"

namespace {

bool g_default = false;
int g_switch = -1;  // -1 not read yet

static_assert(SPU_CHUNK_SAMPLES_MAX == SPU_CHUNK_FRAMES);
SpuShadowCapture g_capture;
// The voices' sums of the chunk being captured, then the shadow mix through the main volume and the gain.
float g_sum_l[SPU_CHUNK_FRAMES], g_sum_r[SPU_CHUNK_FRAMES];
float g_shadow_l[SPU_CHUNK_FRAMES], g_shadow_r[SPU_CHUNK_FRAMES];

SpuShadowState g_state;
SpuShadowStats g_stats;

constexpr uint32_t kWindow = 968;
constexpr uint32_t kMaxLag = 56;
constexpr char kReasonFormat[] =
    "shadow/canon correlation %.2f, level ratio %.2f (driver variant or unsupported feature)";

// Pearson correlation of one channel over the window, shadow taken `lag` entries earlier; false when either side
// is flat.
bool channel_correlation(const SpuShadowState& s, int ch, uint32_t lag, double* out) {
  const uint32_t first = SPU_SHADOW_HISTORY - kWindow;
  double me = 0, ms = 0;
  for (uint32_t i = 0; i < kWindow; ++i) {
    me += s.hist_exact[first + i][ch];
    ms += s.hist_shadow[first + i - lag][ch];
  }
  me /= kWindow;
  ms /= kWindow;
  double see = 0, sss = 0, ses = 0;
  for (uint32_t i = 0; i < kWindow; ++i) {
    const double e = s.hist_exact[first + i][ch] - me;
    const double h = s.hist_shadow[first + i - lag][ch] - ms;
    see += e * e;
    sss += h * h;
    ses += e * h;
  }
  if (see / kWindow <= 1e-12 || sss / kWindow <= 1e-12) return false;
  *out = ses / std::sqrt(see * sss);
  return true;
}

float block_correlation(const SpuShadowState& s) {
  double mean[2] = {0, 0};
  for (uint32_t i = 0; i < SPU_SHADOW_HISTORY; ++i) {
    mean[0] += s.hist_exact[i][0];
    mean[1] += s.hist_exact[i][1];
  }
  mean[0] /= SPU_SHADOW_HISTORY;
  mean[1] /= SPU_SHADOW_HISTORY;
  double squares = 0;
  for (uint32_t i = 0; i < SPU_SHADOW_HISTORY; ++i) {
    const double l = s.hist_exact[i][0] - mean[0], r = s.hist_exact[i][1] - mean[1];
    squares += l * l + r * r;
  }
  if (squares / SPU_SHADOW_HISTORY <= 1e-10) return 1.0f;  // a flat envelope: nothing to disagree about
  bool any = false;
  double best = 0;
  for (uint32_t lag = 0; lag <= kMaxLag; lag += 2) {
    double sum = 0;
    int counted = 0;
    for (int ch = 0; ch < 2; ++ch) {
      double c;
      if (channel_correlation(s, ch, lag, &c)) {
        sum += c;
        ++counted;
      }
    }
    if (counted == 0) continue;
    const double value = sum / counted;
    if (!any || value > best) best = value;
    any = true;
  }
  return any ? static_cast<float>(best) : 0.0f;
}

void evaluate_block(SpuShadowState& s) {
  double exact = 0, shadow = 0;
  for (uint32_t i = 0; i < SPU_SHADOW_HISTORY; ++i) {
    exact += s.hist_exact[i][0] + s.hist_exact[i][1];
    shadow += s.hist_shadow[i][0] + s.hist_shadow[i][1];
  }
  exact /= 2.0 * SPU_SHADOW_HISTORY;
  shadow /= 2.0 * SPU_SHADOW_HISTORY;
  if (exact < 0.002) return;  // too quiet to judge
  const float ratio = static_cast<float>(shadow / exact);
  const float corr = block_correlation(s);
  s.last_corr = corr;
  s.last_ratio = ratio;

  if (!s.calibrated && corr >= 0.7f && ratio >= 0.2f && ratio <= 5.0f && (ratio < 0.85f || ratio > 1.15f) &&
      s.ratio_count <= 5) {
    s.ratio_samples[s.ratio_count < 3 ? s.ratio_count : s.ratio_count - 3] = ratio;
    ++s.ratio_count;
    if (s.ratio_count >= 3) {
      const float m = (s.ratio_samples[0] + s.ratio_samples[1] + s.ratio_samples[2]) / 3.0f;
      bool consistent = true;
      for (float r : s.ratio_samples) consistent = consistent && std::fabs(r - m) <= 0.1f * m;
      if (consistent) {
        float g = s.gain / m;
        s.gain = g < 0.25f ? 0.25f : (g > 4.0f ? 4.0f : g);
        s.calibrated = 1;
        s.mismatches = 0;
      }
    }
    return;
  }

  const bool level_ok = ratio >= 0.55f && ratio <= 1.6f;
  const bool agree = corr >= 0.5f && level_ok;
  if (s.active) {
    if (!agree) {
      if (++s.mismatches >= 3) {
        std::snprintf(s.pending_reason, sizeof s.pending_reason, kReasonFormat, corr, ratio);
        s.active = 0;
        s.agreements = 0;
        s.mismatches = 0;
        s.required = s.required * 2 > 16 ? 16 : s.required * 2;
        ++s.degrade_count;
      }
    } else if (s.mismatches > 0) {
      --s.mismatches;
    }
  } else if (!agree) {
    s.agreements = 0;
  } else if (++s.agreements >= s.required) {
    s.active = 1;
    s.mismatches = 0;
  }
  s.low_corr_level_ok = corr < 0.5f && level_ok;
}

// Adds one voice's lane into the voice sums of the first `k` samples. The mix's product
//   cubic / 32768 * level / 32768 * volume / 16384
// is taken as (cubic * level) * (volume / 2^44): the divisions are exact scalings by powers of two, which commute
// with rounding (no value here comes near the subnormal or overflow range), so only the two products round and
// every form gives the same floats as the formula taken step by step. A sample the voice did not play has level
// 0 and adds nothing.
//
// The cubic's three coefficients are sums of 16-bit samples times halves: below 2^18 in size, so exact in a float
// whatever the order of the sums. The vector forms take them twice over in integers, from the sample pairs
// (y0, y1) and (y2, y3) with one multiply-add each, and halve them as floats; the Horner steps in t then round
// exactly as the one-sample form does.
constexpr float kVolumeScale = 1.0f / 17592186044416.0f;  // 2^-44

void add_lane_scalar(const SpuShadowLane& lane, int32_t j, int32_t k) {
  for (; j < k; ++j) {
    const uint16_t* m = lane.meta[j];
    const SpuShadowVoice e{{lane.y[j][0], lane.y[j][1], lane.y[j][2], lane.y[j][3]},
                           static_cast<float>(lane.phase[j]) * (1.0f / 4096.0f),
                           0,
                           0,
                           0,
                           0};
    const float p = spu_shadow_cubic(e) * static_cast<float>(m[SPU_SHADOW_LEVEL]);
    g_sum_l[j] += p * (static_cast<float>(static_cast<int16_t>(m[SPU_SHADOW_VOL_L])) * kVolumeScale);
    g_sum_r[j] += p * (static_cast<float>(static_cast<int16_t>(m[SPU_SHADOW_VOL_R])) * kVolumeScale);
  }
}

// Twice the coefficients as 16-bit multiplier pairs for (y0, y1) and (y2, y3): 2a = -y0 + 3 y1 - 3 y2 + y3,
// 2b = 2 y0 - 5 y1 + 4 y2 - y3, 2c = -y0 + y2.
constexpr int32_t pair(int lo, int hi) {
  return static_cast<int32_t>((static_cast<uint32_t>(hi) << 16) | (lo & 0xFFFF));
}
constexpr int32_t kA01 = pair(-1, 3), kA23 = pair(-3, 1), kB01 = pair(2, -5), kB23 = pair(4, -1), kC01 = pair(-1, 0),
                  kC23 = pair(1, 0);

#if defined(__SSE2__)
// Four samples at a time.
void add_lane_sse2(const SpuShadowLane& lane, int32_t j, int32_t k) {
  const __m128i a01 = _mm_set1_epi32(kA01), a23 = _mm_set1_epi32(kA23), b01 = _mm_set1_epi32(kB01);
  const __m128i b23 = _mm_set1_epi32(kB23), c01 = _mm_set1_epi32(kC01), c23 = _mm_set1_epi32(kC23);
  const __m128i low = _mm_set1_epi32(0xFFFF);
  const __m128 half = _mm_set1_ps(0.5f), scale = _mm_set1_ps(kVolumeScale), tick = _mm_set1_ps(1.0f / 4096.0f);
  // The first and second 32-bit halves of four samples' 64-bit groups.
  auto halves = [](const void* p, __m128i* h01, __m128i* h23) {
    const __m128 r0 = _mm_loadu_ps(static_cast<const float*>(p)), r1 = _mm_loadu_ps(static_cast<const float*>(p) + 4);
    *h01 = _mm_castps_si128(_mm_shuffle_ps(r0, r1, _MM_SHUFFLE(2, 0, 2, 0)));
    *h23 = _mm_castps_si128(_mm_shuffle_ps(r0, r1, _MM_SHUFFLE(3, 1, 3, 1)));
  };
  auto twice = [](__m128i y01, __m128i y23, __m128i k01, __m128i k23) {
    return _mm_cvtepi32_ps(_mm_add_epi32(_mm_madd_epi16(y01, k01), _mm_madd_epi16(y23, k23)));
  };
  for (; j + 4 <= k; j += 4) {
    __m128i y01, y23, m01, m23;
    halves(lane.y[j], &y01, &y23);
    halves(lane.meta[j], &m01, &m23);
    const __m128 a = _mm_mul_ps(twice(y01, y23, a01, a23), half);
    const __m128 b = _mm_mul_ps(twice(y01, y23, b01, b23), half);
    const __m128 c = _mm_mul_ps(twice(y01, y23, c01, c23), half);
    const __m128 y1 = _mm_cvtepi32_ps(_mm_srai_epi32(y01, 16));
    // The phase as a float, rounded once as the scalar conversion does (a phase from 2^31 up converts in halves).
    const __m128i ph = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lane.phase + j));
    __m128 phase = _mm_cvtepi32_ps(ph);
    if (_mm_movemask_ps(_mm_castsi128_ps(ph)) != 0) {
      phase = _mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(_mm_srli_epi32(ph, 16)), _mm_set1_ps(65536.0f)),
                         _mm_cvtepi32_ps(_mm_and_si128(ph, low)));
    }
    const __m128 t = _mm_mul_ps(phase, tick);
    const __m128 cubic = _mm_add_ps(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(a, t), b), t), c), t), y1);
    const __m128 p = _mm_mul_ps(cubic, _mm_cvtepi32_ps(_mm_and_si128(m01, low)));
    const __m128 l = _mm_mul_ps(p, _mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(m01, 16)), scale));
    const __m128 r = _mm_mul_ps(p, _mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(_mm_slli_epi32(m23, 16), 16)), scale));
    _mm_storeu_ps(g_sum_l + j, _mm_add_ps(_mm_loadu_ps(g_sum_l + j), l));
    _mm_storeu_ps(g_sum_r + j, _mm_add_ps(_mm_loadu_ps(g_sum_r + j), r));
  }
  add_lane_scalar(lane, j, k);
}
#endif

#if defined(__x86_64__)
// Eight samples at a time, where the processor has AVX2 (asked at run time; the build targets plain x86-64): the
// same steps as the four-sample form.
#define CV_AVX2 __attribute__((target("avx2")))
// The first and second 32-bit halves of eight samples' 64-bit groups, in sample order.
CV_AVX2 inline void halves8(const void* p, __m256i* h01, __m256i* h23) {
  const __m256 a = _mm256_loadu_ps(static_cast<const float*>(p)), b = _mm256_loadu_ps(static_cast<const float*>(p) + 8);
  const __m256 r0 = _mm256_permute2f128_ps(a, b, 0x20), r1 = _mm256_permute2f128_ps(a, b, 0x31);
  *h01 = _mm256_castps_si256(_mm256_shuffle_ps(r0, r1, _MM_SHUFFLE(2, 0, 2, 0)));
  *h23 = _mm256_castps_si256(_mm256_shuffle_ps(r0, r1, _MM_SHUFFLE(3, 1, 3, 1)));
}
CV_AVX2 inline __m256 twice8(__m256i y01, __m256i y23, int32_t k01, int32_t k23) {
  return _mm256_cvtepi32_ps(
      _mm256_add_epi32(_mm256_madd_epi16(y01, _mm256_set1_epi32(k01)), _mm256_madd_epi16(y23, _mm256_set1_epi32(k23))));
}

CV_AVX2 void add_lane_avx2(const SpuShadowLane& lane, int32_t j, int32_t k) {
  const __m256i low = _mm256_set1_epi32(0xFFFF);
  const __m256 half = _mm256_set1_ps(0.5f), scale = _mm256_set1_ps(kVolumeScale);
  const __m256 tick = _mm256_set1_ps(1.0f / 4096.0f);
  for (; j + 8 <= k; j += 8) {
    __m256i y01, y23, m01, m23;
    halves8(lane.y[j], &y01, &y23);
    halves8(lane.meta[j], &m01, &m23);
    const __m256 a = _mm256_mul_ps(twice8(y01, y23, kA01, kA23), half);
    const __m256 b = _mm256_mul_ps(twice8(y01, y23, kB01, kB23), half);
    const __m256 c = _mm256_mul_ps(twice8(y01, y23, kC01, kC23), half);
    const __m256 y1 = _mm256_cvtepi32_ps(_mm256_srai_epi32(y01, 16));
    const __m256i ph = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lane.phase + j));
    __m256 phase = _mm256_cvtepi32_ps(ph);
    if (_mm256_movemask_ps(_mm256_castsi256_ps(ph)) != 0) {
      phase = _mm256_add_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_srli_epi32(ph, 16)), _mm256_set1_ps(65536.0f)),
                            _mm256_cvtepi32_ps(_mm256_and_si256(ph, low)));
    }
    const __m256 t = _mm256_mul_ps(phase, tick);
    const __m256 cubic =
        _mm256_add_ps(_mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(a, t), b), t), c), t), y1);
    const __m256 p = _mm256_mul_ps(cubic, _mm256_cvtepi32_ps(_mm256_and_si256(m01, low)));
    const __m256 l = _mm256_mul_ps(p, _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_srai_epi32(m01, 16)), scale));
    const __m256 r =
        _mm256_mul_ps(p, _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_srai_epi32(_mm256_slli_epi32(m23, 16), 16)), scale));
    _mm256_storeu_ps(g_sum_l + j, _mm256_add_ps(_mm256_loadu_ps(g_sum_l + j), l));
    _mm256_storeu_ps(g_sum_r + j, _mm256_add_ps(_mm256_loadu_ps(g_sum_r + j), r));
  }
  add_lane_scalar(lane, j, k);
}
#undef CV_AVX2
#endif

using AddLane = void (*)(const SpuShadowLane&, int32_t, int32_t);
AddLane lane_form(SpuShadowMixForm form) {
  switch (form) {
    case SPU_SHADOW_MIX_FASTEST:
#if defined(__x86_64__)
      if (__builtin_cpu_supports("avx2")) return add_lane_avx2;
#endif
#if defined(__SSE2__)
      return add_lane_sse2;
#else
      return add_lane_scalar;
#endif
    case SPU_SHADOW_MIX_SCALAR: return add_lane_scalar;
    case SPU_SHADOW_MIX_SSE2:
#if defined(__SSE2__)
      return add_lane_sse2;
#else
      return nullptr;
#endif
    case SPU_SHADOW_MIX_AVX2:
#if defined(__x86_64__)
      if (__builtin_cpu_supports("avx2")) return add_lane_avx2;
#endif
      return nullptr;
  }
  return nullptr;
}
AddLane add_lane = lane_form(SPU_SHADOW_MIX_FASTEST);

// Adds the used lanes of voices [from, to) to the voice sums, in voice order.
void sum_lanes(SpuShadowCapture& c, int from, int to) {
  for (int voice = from; voice < to; ++voice) {
    if (c.used[voice]) add_lane(c.voices[voice], 0, c.count);
  }
}

// Every 64th frame: the smoothed levels go into the histories, and a full history is judged.
void record_levels(SpuShadowState& s) {
  s.decimation = 0;
  s.hist_exact[s.hist_count][0] = s.smooth[0];
  s.hist_exact[s.hist_count][1] = s.smooth[1];
  s.hist_shadow[s.hist_count][0] = s.smooth[2];
  s.hist_shadow[s.hist_count][1] = s.smooth[3];
  if (++s.hist_count < SPU_SHADOW_HISTORY) return;
  evaluate_block(s);
  s.hist_count = 0;
}

// spu_shadow_check over the first `k` frames of the chunk and of the shadow mix. The four levels are smoothed
// side by side where SSE2 is there, with the same operations as one at a time.
void check_frames(SpuShadowState& s, const int16_t* chunk, int32_t k) {
#if defined(__SSE2__)
  const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
  const __m128 rate = _mm_set1_ps(0.0075f), full = _mm_set1_ps(1.0f / 32768.0f);
  __m128 smooth = _mm_loadu_ps(s.smooth);
  for (int32_t j = 0; j < k; ++j) {
    const __m128 exact = _mm_mul_ps(_mm_cvtepi32_ps(_mm_setr_epi32(chunk[2 * j], chunk[2 * j + 1], 0, 0)), full);
    const __m128 x = _mm_movelh_ps(exact, _mm_setr_ps(g_shadow_l[j], g_shadow_r[j], 0.0f, 0.0f));
    smooth = _mm_add_ps(smooth, _mm_mul_ps(_mm_sub_ps(_mm_and_ps(x, magnitude), smooth), rate));
    if (++s.decimation < SPU_SHADOW_DECIMATION) continue;
    _mm_storeu_ps(s.smooth, smooth);
    record_levels(s);
  }
  _mm_storeu_ps(s.smooth, smooth);
#else
  for (int32_t j = 0; j < k; ++j) {
    spu_shadow_check(&s, chunk[2 * j] / 32768.0f, chunk[2 * j + 1] / 32768.0f, g_shadow_l[j], g_shadow_r[j]);
  }
#endif
}

}  // namespace

bool spu_shadow_mix_form(SpuShadowMixForm form) {
  const AddLane f = lane_form(form);
  if (!f) return false;
  add_lane = f;
  return true;
}

void spu_set_shadow_default(bool flag) {
  g_default = flag;
  g_switch = -1;
}

bool spu_shadow_enabled() {
  if (g_switch < 0) {
    const char* text = std::getenv("PSX_AUDIO_SHADOW");
    g_switch = (text ? env_text_affirmative(text) : g_default) ? 1 : 0;
  }
  return g_switch == 1;
}

void spu_shadow_state_clear(SpuShadowState* state) {
  std::memset(state, 0, sizeof *state);
  state->gain = 1.0f;
  state->required = 1;
}

void spu_shadow_check(SpuShadowState* state, float exact_left, float exact_right, float shadow_left,
                      float shadow_right) {
  SpuShadowState& s = *state;
  const float x[4] = {exact_left, exact_right, shadow_left, shadow_right};
  for (int i = 0; i < 4; ++i) s.smooth[i] += (std::fabs(x[i]) - s.smooth[i]) * 0.0075f;
  if (++s.decimation < SPU_SHADOW_DECIMATION) return;
  record_levels(s);
}

void spu_shadow_publish(SpuShadowState* state, bool was_active) {
  SpuShadowState& s = *state;
  g_stats.enabled = 1;
  g_stats.active = s.active;
  g_stats.degrade_count = s.degrade_count;
  g_stats.last_corr = s.last_corr;
  g_stats.last_ratio = s.last_ratio;
  g_stats.gain = s.gain;
  if (was_active && !s.active && s.pending_reason[0] != '\0') {
    std::memcpy(g_stats.last_reason, s.pending_reason, sizeof g_stats.last_reason);
    g_stats.last_reason[sizeof g_stats.last_reason - 1] = '\0';
    std::fprintf(stderr, "[spu_shadow] DEGRADED: reverting to canon SPU mix \xE2\x80\x94 %s\n", s.pending_reason);
    s.pending_reason[0] = '\0';
  }
}

void spu_shadow_stats_copy(SpuShadowStats* out) {
  if (out) *out = g_stats;
}

const SpuShadowCapture* spu_shadow_frames() { return &g_capture; }
int32_t spu_shadow_frame_count() { return g_capture.count; }

SpuShadowCapture* spu_shadow_chunk_begin(int32_t len) {
  g_capture.count = len;
  g_capture.summed = 0;
  std::memset(g_capture.used, 0, sizeof g_capture.used);
  std::memset(g_sum_l, 0, sizeof(float) * static_cast<size_t>(len));
  std::memset(g_sum_r, 0, sizeof(float) * static_cast<size_t>(len));
  return &g_capture;
}

void spu_shadow_lane_sum(SpuShadowCapture* c, int voice) {
  if (voice < c->summed) return;
  sum_lanes(*c, c->summed, voice + 1);
  c->summed = voice + 1;
}

void spu_shadow(int16_t* chunk, int32_t n) {
  if (!spu_shadow_enabled() || n < 1 || g_capture.count == 0) return;
  // Lanes the mixer did not add as it went (the sample-by-sample mix adds none).
  sum_lanes(g_capture, g_capture.summed, SPU_SHADOW_VOICES);
  g_capture.summed = SPU_SHADOW_VOICES;
  const int32_t k = n < g_capture.count ? n : g_capture.count;
  const float gain = g_state.gain;
  for (int32_t j = 0; j < k; ++j) {
    const SpuShadowTrailer& t = g_capture.trailer[j];
    // A frame with the SPU off is silent.
    g_shadow_l[j] = t.enabled ? g_sum_l[j] * (t.main_l / 16384.0f) * gain : 0.0f;
    g_shadow_r[j] = t.enabled ? g_sum_r[j] * (t.main_r / 16384.0f) * gain : 0.0f;
  }
  const bool was_active = g_state.active != 0;
  check_frames(g_state, chunk, k);
  spu_shadow_publish(&g_state, was_active);
  if (!g_state.active) return;
  for (int32_t j = 0; j < k; ++j) {
    const float l = g_shadow_l[j] * 32768.0f, r = g_shadow_r[j] * 32768.0f;
    chunk[2 * j] = static_cast<int16_t>(l < -32768.0f ? -32768.0f : (l > 32767.0f ? 32767.0f : l));
    chunk[2 * j + 1] = static_cast<int16_t>(r < -32768.0f ? -32768.0f : (r > 32767.0f ? 32767.0f : r));
  }
}

void spu_shadow_reset() {
  spu_shadow_state_clear(&g_state);
  g_stats = SpuShadowStats{};
  g_capture.count = 0;
  g_stats.enabled = spu_shadow_enabled() ? 1 : 0;
  g_stats.gain = 1.0f;
}
