// The float shadow mixer (see shadow_mixer.h). Off unless PSX_AUDIO_SHADOW or the start-up default turns it on;
// off, nothing is captured and the exact mix is what is heard.
#include "spu/shadow_mixer.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/env_switch.h"
#include "spu/spu_internal.h"

namespace {

bool g_default = false;
int g_switch = -1;  // -1 not read yet

static_assert(SPU_CHUNK_SAMPLES_MAX == SPU_CHUNK_FRAMES);
SpuShadowCapture g_capture;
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

// Adds one voice's lane into the shadow sums of the first `k` samples. Four samples at a time where SSE2 is
// there, with the operations in the same order as the one-sample form, so both give the same floats.
void add_lane(const SpuShadowLane& lane, int32_t k) {
  int32_t j = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  // Four samples' four 16-bit fields, one field per row: rows 0..3 as lo(f01), hi(f01), lo(f23), hi(f23).
  auto fields = [](const void* p, __m128i* f01, __m128i* f23) {
    const __m128i r0 = _mm_loadu_si128(static_cast<const __m128i*>(p));
    const __m128i r1 = _mm_loadu_si128(static_cast<const __m128i*>(p) + 1);
    const __m128i u0 = _mm_unpacklo_epi16(r0, r1), u1 = _mm_unpackhi_epi16(r0, r1);
    *f01 = _mm_unpacklo_epi16(u0, u1);
    *f23 = _mm_unpackhi_epi16(u0, u1);
  };
  auto signed_lo = [](__m128i x) { return _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16)); };
  auto signed_hi = [](__m128i x) { return _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpackhi_epi16(x, x), 16)); };
  const __m128 nh = _mm_set1_ps(-0.5f), h = _mm_set1_ps(0.5f), oh = _mm_set1_ps(1.5f), th = _mm_set1_ps(2.5f);
  const __m128 two = _mm_set1_ps(2.0f), full = _mm_set1_ps(1.0f / 32768.0f), half = _mm_set1_ps(1.0f / 16384.0f);
  for (; j + 4 <= k; j += 4) {
    __m128i y01, y23, m01, m23;
    fields(lane.y[j], &y01, &y23);
    fields(lane.meta[j], &m01, &m23);
    const __m128 y0 = signed_lo(y01), y1 = signed_hi(y01), y2 = signed_lo(y23), y3 = signed_hi(y23);
    const __m128 t = _mm_loadu_ps(lane.t + j);
    const __m128 ny0 = _mm_mul_ps(nh, y0);
    const __m128 a = _mm_add_ps(_mm_sub_ps(_mm_add_ps(ny0, _mm_mul_ps(oh, y1)), _mm_mul_ps(oh, y2)), _mm_mul_ps(h, y3));
    const __m128 b = _mm_sub_ps(_mm_add_ps(_mm_sub_ps(y0, _mm_mul_ps(th, y1)), _mm_mul_ps(two, y2)), _mm_mul_ps(h, y3));
    const __m128 c = _mm_add_ps(ny0, _mm_mul_ps(h, y2));
    const __m128 cubic = _mm_add_ps(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(a, t), b), t), c), t), y1);
    const __m128 level = _mm_cvtepi32_ps(_mm_unpacklo_epi16(m01, zero));
    const __m128 valid = _mm_cvtepi32_ps(_mm_unpackhi_epi16(m23, zero));
    const __m128 v = _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(_mm_mul_ps(cubic, full), level), full), valid);
    const __m128 l = _mm_mul_ps(_mm_mul_ps(v, signed_hi(m01)), half);
    const __m128 r = _mm_mul_ps(_mm_mul_ps(v, signed_lo(m23)), half);
    _mm_storeu_ps(g_shadow_l + j, _mm_add_ps(_mm_loadu_ps(g_shadow_l + j), l));
    _mm_storeu_ps(g_shadow_r + j, _mm_add_ps(_mm_loadu_ps(g_shadow_r + j), r));
  }
#endif
  for (; j < k; ++j) {
    const uint16_t* m = lane.meta[j];
    const SpuShadowVoice e{{lane.y[j][0], lane.y[j][1], lane.y[j][2], lane.y[j][3]}, lane.t[j], 0, 0, 0, 0};
    // The voice's sample as a fraction of full scale, through its envelope level; nothing for a sample it did
    // not play.
    const float v =
        spu_shadow_cubic(e) / 32768.0f * m[SPU_SHADOW_LEVEL] / 32768.0f * static_cast<float>(m[SPU_SHADOW_VALID]);
    g_shadow_l[j] += v * static_cast<int16_t>(m[SPU_SHADOW_VOL_L]) / 16384.0f;
    g_shadow_r[j] += v * static_cast<int16_t>(m[SPU_SHADOW_VOL_R]) / 16384.0f;
  }
}

}  // namespace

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
  s.decimation = 0;
  s.hist_exact[s.hist_count][0] = s.smooth[0];
  s.hist_exact[s.hist_count][1] = s.smooth[1];
  s.hist_shadow[s.hist_count][0] = s.smooth[2];
  s.hist_shadow[s.hist_count][1] = s.smooth[3];
  if (++s.hist_count < SPU_SHADOW_HISTORY) return;
  evaluate_block(s);
  s.hist_count = 0;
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
  std::memset(g_capture.used, 0, sizeof g_capture.used);
  return &g_capture;
}

void spu_shadow(int16_t* chunk, int32_t n) {
  if (!spu_shadow_enabled() || n < 1 || g_capture.count == 0) return;
  const int32_t k = n < g_capture.count ? n : g_capture.count;
  // Voice by voice over the chunk; each frame still sums its voices in voice order.
  for (int32_t j = 0; j < k; ++j) g_shadow_l[j] = g_shadow_r[j] = 0.0f;
  for (int voice = 0; voice < SPU_SHADOW_VOICES; ++voice) {
    if (g_capture.used[voice]) add_lane(g_capture.voices[voice], k);
  }
  const float gain = g_state.gain;
  for (int32_t j = 0; j < k; ++j) {
    const SpuShadowTrailer& t = g_capture.trailer[j];
    // A frame with the SPU off is silent.
    g_shadow_l[j] = t.enabled ? g_shadow_l[j] * (t.main_l / 16384.0f) * gain : 0.0f;
    g_shadow_r[j] = t.enabled ? g_shadow_r[j] * (t.main_r / 16384.0f) * gain : 0.0f;
  }
  const bool was_active = g_state.active != 0;
  for (int32_t j = 0; j < k; ++j) {
    spu_shadow_check(&g_state, chunk[2 * j] / 32768.0f, chunk[2 * j + 1] / 32768.0f, g_shadow_l[j], g_shadow_r[j]);
  }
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
