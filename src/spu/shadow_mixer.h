// The float shadow mixer: a second mix of the voices with cubic interpolation, compared over long blocks with the
// exact mix and heard only while the two agree. The mixer captures, for each output sample of a chunk, what every
// voice played; `spu_shadow` (spu_ports.h) mixes the capture, judges it and may replace the chunk.
#pragma once

#include <cstdint>
#include <cstring>

constexpr int SPU_SHADOW_VOICES = 48;
constexpr int SPU_CHUNK_SAMPLES_MAX = 2048;
constexpr int SPU_SHADOW_HISTORY = 1024;
constexpr int SPU_SHADOW_DECIMATION = 64;

// One voice in one sample, as the shadow mixer reads it.
struct SpuShadowVoice {
  int16_t y[4];  // the sample before, the current one and the two after, all from the current block
  float t;       // the phase within the current sample, 0..1
  uint16_t level;
  int16_t vol_l, vol_r;  // the voice's volumes, halved
  uint8_t valid;         // the voice was active in this sample
};

// One voice over a chunk: the fields of SpuShadowVoice per sample, packed so that the mixer writes a sample in
// three stores and the shadow mix reads eight samples at a time. The phase is kept whole (t = phase / 4096).
enum SpuShadowMeta { SPU_SHADOW_LEVEL = 0, SPU_SHADOW_VOL_L = 1, SPU_SHADOW_VOL_R = 2, SPU_SHADOW_VALID = 3 };
struct SpuShadowLane {
  int16_t y[SPU_CHUNK_SAMPLES_MAX][4];
  uint16_t meta[SPU_CHUNK_SAMPLES_MAX][4];  // level, volume left and right (halved, signed), valid
  uint32_t phase[SPU_CHUNK_SAMPLES_MAX];
};

struct SpuShadowTrailer {
  int16_t main_l, main_r;  // the main volumes, halved
  uint32_t enabled;        // the SPU was on
};

// The capture of one chunk: every voice's lane, then the trailer of every sample. A voice the chunk never
// touched is not `used` and its lane is stale. The lanes of voices below `summed` are already in the shadow
// mix's voice sums (the voice pass adds each lane while it is fresh).
struct SpuShadowCapture {
  SpuShadowLane voices[SPU_SHADOW_VOICES];
  SpuShadowTrailer trailer[SPU_CHUNK_SAMPLES_MAX];
  uint8_t used[SPU_SHADOW_VOICES];
  int32_t count;
  int32_t summed;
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

// The forms of the shadow mix's inner loop, which all give the same floats; the fastest that the processor has is
// used unless a test picks another. False (nothing changed) for a form this build or processor lacks.
enum SpuShadowMixForm { SPU_SHADOW_MIX_FASTEST, SPU_SHADOW_MIX_SCALAR, SPU_SHADOW_MIX_SSE2, SPU_SHADOW_MIX_AVX2 };
bool spu_shadow_mix_form(SpuShadowMixForm form);

const SpuShadowCapture* spu_shadow_frames();
int32_t spu_shadow_frame_count();
// Voice `voice` in frame `frame` of the capture (not valid for a voice the chunk never touched).
inline SpuShadowVoice spu_shadow_entry(const SpuShadowCapture& c, int32_t frame, int voice) {
  const SpuShadowLane& l = c.voices[voice];
  const uint16_t* m = l.meta[frame];
  return {{l.y[frame][0], l.y[frame][1], l.y[frame][2], l.y[frame][3]},
          static_cast<float>(l.phase[frame]) * (1.0f / 4096.0f),
          m[SPU_SHADOW_LEVEL],
          static_cast<int16_t>(m[SPU_SHADOW_VOL_L]),
          static_cast<int16_t>(m[SPU_SHADOW_VOL_R]),
          static_cast<uint8_t>(c.used[voice] && m[SPU_SHADOW_VALID])};
}

// Mixer side: the start of a chunk of `len` samples (no voice used yet), and a voice's lane, marked not played
// for the whole chunk on its first use.
SpuShadowCapture* spu_shadow_chunk_begin(int32_t len);
// Marks samples [from, to) not played: level and volumes 0 as well, so the shadow mix needs no look at `valid`.
inline void spu_shadow_lane_idle(SpuShadowLane* lane, int32_t from, int32_t to) {
  if (to > from) std::memset(lane->meta[from], 0, sizeof lane->meta[0] * static_cast<size_t>(to - from));
}
inline SpuShadowLane* spu_shadow_lane(SpuShadowCapture* c, int voice) {
  SpuShadowLane* lane = &c->voices[voice];
  if (!c->used[voice]) {
    c->used[voice] = 1;
    spu_shadow_lane_idle(lane, 0, c->count);
  }
  return lane;
}
// Adds the finished lane of `voice` into the voice sums now, while it is fresh in the cache (and first any used
// lane below it not added yet: every sample sums its voices in voice order). A lane added is final.
void spu_shadow_lane_sum(SpuShadowCapture* c, int voice);
// A voice's lane for a writer that notes every sample from the first on and marks the rest not played itself.
inline SpuShadowLane* spu_shadow_lane_whole(SpuShadowCapture* c, int voice) {
  c->used[voice] = 1;
  return &c->voices[voice];
}
// The current block laid out so that the four samples the cubic reads around index i (the one before, the
// current one and the two after, each held inside the block) are padded[i..i+3].
struct SpuShadowBlock {
  int16_t padded[32];
};
inline void spu_shadow_block(SpuShadowBlock* b, const int16_t* decoded) {
  b->padded[0] = decoded[0];
  std::memcpy(b->padded + 1, decoded, 28 * sizeof(int16_t));
  b->padded[29] = b->padded[30] = b->padded[31] = decoded[27];
}
// Notes what a voice plays at sample `j`: the four samples `y` (see SpuShadowBlock), the phase, the envelope level
// the sample uses and the voice's volumes.
inline void spu_shadow_note_at(SpuShadowLane* lane, int j, const int16_t* y, uint32_t phase, int16_t level,
                               int32_t vol_l, int32_t vol_r) {
  std::memcpy(lane->y[j], y, sizeof lane->y[j]);
  const uint64_t meta = static_cast<uint64_t>(static_cast<uint16_t>(level)) << (16 * SPU_SHADOW_LEVEL) |
                        static_cast<uint64_t>(static_cast<uint16_t>(vol_l / 2)) << (16 * SPU_SHADOW_VOL_L) |
                        static_cast<uint64_t>(static_cast<uint16_t>(vol_r / 2)) << (16 * SPU_SHADOW_VOL_R) |
                        uint64_t{1} << (16 * SPU_SHADOW_VALID);
  std::memcpy(lane->meta[j], &meta, sizeof meta);  // the fields in memory order on a little-endian host
  lane->phase[j] = phase;
}
// The same from the current block `decoded` and the index of the current sample in it.
inline void spu_shadow_note(SpuShadowLane* lane, int j, const int16_t* decoded, int index, uint32_t phase,
                            int16_t level, int32_t vol_l, int32_t vol_r) {
  const int i = index;
  const int16_t y[4] = {decoded[(i > 1 ? i : 1) - 1], decoded[i], decoded[(i < 26 ? i : 26) + 1],
                        decoded[(i < 25 ? i : 25) + 2]};
  spu_shadow_note_at(lane, j, y, phase, level, vol_l, vol_r);
}
// Notes the main volumes (halved) and whether the SPU is on for one sample.
inline void spu_shadow_trailer(SpuShadowCapture* c, int32_t frame, int32_t main_l, int32_t main_r, bool enabled) {
  SpuShadowTrailer& t = c->trailer[frame];
  t.main_l = static_cast<int16_t>(main_l / 2);
  t.main_r = static_cast<int16_t>(main_r / 2);
  t.enabled = enabled ? 1 : 0;
}
