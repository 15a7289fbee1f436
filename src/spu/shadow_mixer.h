// The float shadow mixer: a second mix of the voices with cubic interpolation, compared over long blocks with the
// exact mix and heard only while the two agree. The mixer captures, for each output sample of a chunk, what every
// voice played; `spu_shadow` (spu_ports.h) mixes the capture, judges it and may replace the chunk.
#pragma once

#include <cstdint>

constexpr int SPU_SHADOW_VOICES = 48;
constexpr int SPU_SHADOW_HISTORY = 1024;
constexpr int SPU_SHADOW_DECIMATION = 64;

struct SpuShadowVoice {
  int16_t y[4];  // the sample before, the current one and the two after, all from the current block
  float t;       // the phase within the current sample, 0..1
  uint16_t level;
  int16_t vol_l, vol_r;  // the voice's volumes, halved
  uint8_t valid;         // the voice was active in this sample
};

struct SpuShadowFrame {
  SpuShadowVoice voices[SPU_SHADOW_VOICES];
  int16_t main_l, main_r;  // the main volumes, halved
  uint32_t enabled;        // the SPU was on
};

// Judging the shadow mix against the exact one.
struct SpuShadowState {
  float smooth[4];  // |exact left|, |exact right|, |shadow left|, |shadow right|, smoothed
  float hist_exact[SPU_SHADOW_HISTORY][2];
  float hist_shadow[SPU_SHADOW_HISTORY][2];
  uint32_t hist_count;
  uint32_t decimation;
  uint32_t mismatches;
  float gain;
  uint8_t calibrated;
  float ratio_samples[3];
  uint32_t ratio_count;
  uint8_t active;
  uint32_t required;
  uint32_t agreements;
  uint64_t degrade_count;
  char pending_reason[160];
  float last_corr;
  float last_ratio;
  uint8_t low_corr_level_ok;
};

struct SpuShadowStats {
  uint32_t enabled;
  uint32_t active;
  uint64_t degrade_count;
  float last_corr;
  float last_ratio;
  float gain;
  char last_reason[160];
};

// All zero, gain 1, one agreeing block required.
void spu_shadow_state_clear(SpuShadowState* state);
// One frame of analysis; the samples are floats in -1..1.
void spu_shadow_check(SpuShadowState* state, float exact_left, float exact_right, float shadow_left,
                      float shadow_right);
// The cubic (Catmull-Rom) value of a captured voice at its phase.
inline float spu_shadow_cubic(const SpuShadowVoice& v) {
  const float y0 = v.y[0], y1 = v.y[1], y2 = v.y[2], y3 = v.y[3], t = v.t;
  return (((-0.5f * y0 + 1.5f * y1 - 1.5f * y2 + 0.5f * y3) * t + (y0 - 2.5f * y1 + 2.0f * y2 - 0.5f * y3)) * t +
          (-0.5f * y0 + 0.5f * y2)) *
             t +
         y1;
}
// After a chunk was judged: publishes `state` into the statistics and, when the shadow mix was active before the
// chunk and is not any more, reports the pending reason on standard error and moves it into the statistics.
void spu_shadow_publish(SpuShadowState* state, bool was_active);
void spu_shadow_stats_copy(SpuShadowStats* out);

const SpuShadowFrame* spu_shadow_frames();
int32_t spu_shadow_frame_count();
// Mixer side, at the start of a chunk of `len` samples: the chunk's frames, every voice entry marked not played.
SpuShadowFrame* spu_shadow_chunk_begin(int32_t len);
// Notes the main volumes (halved) and whether the SPU is on in one frame.
inline void spu_shadow_frame_trailer(SpuShadowFrame& frame, int32_t main_l, int32_t main_r, bool enabled) {
  frame.main_l = static_cast<int16_t>(main_l / 2);
  frame.main_r = static_cast<int16_t>(main_r / 2);
  frame.enabled = enabled ? 1 : 0;
}
