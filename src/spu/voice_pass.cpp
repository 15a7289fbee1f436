// The voice pass: each voice runs over the whole catch-up run with its registers held in locals, which they are:
// a register write first catches the mixer up, so nothing changes a voice's words inside a run.
#include "spu/voice_pass.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "spu/envelope.h"

namespace {

// The interpolation weights of each phase step side by side, oldest sample's weight first, so that one
// multiply-add of the four samples against them gives the sum (no pair of products can overflow: no weight is
// -0x8000).
alignas(64) int16_t g_weights[256][4];
bool g_weights_ready = false;

void build_weights() {
  for (int i = 0; i < 256; ++i) {
    g_weights[i][0] = spu_interpolation_table[0xFF - i];
    g_weights[i][1] = spu_interpolation_table[0x1FF - i];
    g_weights[i][2] = spu_interpolation_table[0x100 + i];
    g_weights[i][3] = spu_interpolation_table[i];
  }
  g_weights_ready = true;
}

inline int32_t interpolate(const int16_t* s, int i) {
#if defined(__SSE2__)
  const __m128i samples = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s));
  const __m128i weights = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(g_weights[i]));
  const __m128i pairs = _mm_madd_epi16(samples, weights);
  return _mm_cvtsi128_si32(pairs) + _mm_cvtsi128_si32(_mm_srli_epi64(pairs, 32));
#else
  const int16_t* w = g_weights[i];
  return w[0] * s[0] + w[1] * s[1] + w[2] * s[2] + w[3] * s[3];
#endif
}

// Whether a voice can fetch, within `len` samples, a block from [0, 0x1000) (the capture areas) or [lo, 0x80000).
// Its walk is followed block by block as the fetch would take it: the flags it reads sit outside both areas up
// to the first block inside one, so they cannot change during the run.
bool walk_touches(const SpuVoice& v, uint32_t pitch, int len, uint32_t lo) {
  // Samples consumed cannot exceed the phase accumulated; one block is fetched per 28 consumed.
  const uint64_t consumed = (static_cast<uint64_t>(v.phase) + static_cast<uint64_t>(pitch) * len) >> 12;
  const uint64_t blocks = (static_cast<uint64_t>(v.sample_idx) + consumed) / 28 + 2;
  uint8_t flags = v.flags;
  uint32_t cur = v.cur_addr, rep = v.repeat_addr;
  for (uint64_t k = 0; k < blocks; ++k) {
    if (flags & 0x01) cur = rep;
    uint32_t addr = cur & 0x7FFFF;
    if (addr > 0x7FFF0) addr = 0;
    if (addr < 0x1000 || addr + 16 > lo) return true;
    flags = spu.ram[addr + 1];
    if (flags & 0x04) rep = addr;
    cur = (addr + 16) & 0x7FFFF;
  }
  return false;
}

// Samples [from, len) of a voice's sweeps alone; `left`/`right` false for a side already moved over the run.
void sweep_only(int n, int from, int len, const SpuVoiceWords& w, bool left, bool right) {
  const SpuSweepPlan plan_l = spu_sweep_plan(w.vol_l), plan_r = spu_sweep_plan(w.vol_r);
  if (left && plan_l.moves)
    for (int j = from; j < len; ++j) spu_sweep_plan_step(plan_l, spu.sweep_l[n]);
  if (right && plan_r.moves)
    for (int j = from; j < len; ++j) spu_sweep_plan_step(plan_r, spu.sweep_r[n]);
}

template <bool Noise, bool SweepL, bool SweepR, bool Capture>
void run_voice(SpuVoicePass& p, int n, int len, bool reverb, const SpuVoiceWords& w, SpuShadowCapture* frames) {
  SpuVoice& v = spu.voices[n];
  // Everything the loop changes lives in locals (the sums it stores could otherwise alias them) and goes back
  // around a block fetch and at the end.
  VolumeSweep sl = spu.sweep_l[n];
  VolumeSweep sr = spu.sweep_r[n];
  const SpuSweepPlan plan_l = spu_sweep_plan(w.vol_l), plan_r = spu_sweep_plan(w.vol_r);
  const int32_t fixed_l = spu_volume_value(w.vol_l, sl);  // what a word that does not move gives throughout
  const int32_t fixed_r = spu_volume_value(w.vol_r, sr);
  const uint32_t pitch = w.pitch & 0x3FFF;
  const uint16_t adsr_lo = w.adsr_lo, adsr_hi = w.adsr_hi;
  const bool sustain_frozen = ((adsr_hi >> 6) & 0x7F) == 127;
  int32_t* const cap = n == 1 ? p.out1 : (n == 3 ? p.out3 : nullptr);
  const uint64_t bit = 1ull << n;
  SpuFetchNote* const notes = p.notes[n];
  int note_count = 0;

  uint32_t phase = v.phase;
  int32_t idx = v.sample_idx;
  int16_t env = v.env;
  uint8_t env_phase = v.env_phase;
  int32_t env_counter = v.env_counter;
  // A held sustain (frozen rate, level in range) is the usual steady state and changes nothing; only an
  // envelope step or a block's stop flag leave it.
  bool held = sustain_frozen && env_phase == SPU_SUSTAIN && env >= 0;
  // Voices with reverb add into the reverb sums only, the others into the dry sums; the pass adds the reverb
  // sums into the dry ones at its end.
  int32_t* const sum_l = reverb ? p.rev_l : p.dry_l;
  int32_t* const sum_r = reverb ? p.rev_r : p.dry_r;
  // One sample after the envelope: sweeps, interpolation, pitch, capture and the sums.
  auto sample_tail = [&](int jj, int32_t out) {
    // Whole samples move on and the fraction stays; a step past the block's end stops at its end and keeps the
    // excess. The branch (rarely taken) keeps the usual case off the phase's dependency chain.
    phase += pitch;
    const uint32_t whole = phase >> 12;
    const uint32_t room = static_cast<uint32_t>(28 - idx);
    if (__builtin_expect(whole <= room, 1)) {
      phase &= 0xFFF;
      idx += static_cast<int32_t>(whole);
    } else {
      phase -= room << 12;
      idx = 28;
    }
    if (cap) cap[jj] = out;
    const int32_t vl = SweepL ? sl.current : fixed_l;
    const int32_t vr = SweepR ? sr.current : fixed_r;
    sum_l[jj] += (vl * out) >> 15;
    sum_r[jj] += (vr * out) >> 15;
  };
  auto raw_sample = [&](int jj) -> int32_t {
    if constexpr (Noise) {
      return p.noise[jj];
    } else {
      // v.samples[idx + 3] newest .. v.samples[idx] oldest
      return static_cast<int16_t>(interpolate(v.samples + idx, (phase >> 4) & 0xFF) >> 15);
    }
  };
  auto voice_sample = [&](int jj) -> int32_t { return spu_clamp16((raw_sample(jj) * env) >> 15); };
  // The shadow mixer's note of sample `jj`, taken before the phase moves on, with the level the sample used.
  SpuShadowLane* const lane = Capture ? spu_shadow_lane_whole(frames, n) : nullptr;
  SpuShadowBlock block;
  if constexpr (Capture) spu_shadow_block(&block, v.decoded());
  auto capture = [&](int jj, int16_t level) {
    if constexpr (Capture) {
      spu_shadow_note_at(lane, jj, block.padded + idx, phase, level, SweepL ? sl.current : fixed_l,
                         SweepR ? sr.current : fixed_r);
    } else {
      (void)jj;
      (void)level;
    }
  };
  int j = 0;
  while (j < len) {
    if (idx >= 28) {
      if constexpr (SweepL) spu_sweep_plan_step(plan_l, sl);
      if constexpr (SweepR) spu_sweep_plan_step(plan_r, sr);
      v.env = env;
      v.env_phase = env_phase;
      v.env_counter = env_counter;
      notes[note_count++] = spu_fetch_block_noted(n, v);
      p.fetch_mask[j] |= bit;
      if constexpr (Capture) spu_shadow_block(&block, v.decoded());
      env = v.env;
      env_phase = v.env_phase;
      env_counter = v.env_counter;
      held = sustain_frozen && env_phase == SPU_SUSTAIN && env >= 0;
      idx = 0;
    } else {
      if constexpr (SweepL) spu_sweep_plan_step(plan_l, sl);
      if constexpr (SweepR) spu_sweep_plan_step(plan_r, sr);
    }
    if (held) {
      // The steady state: nothing but the samples until the next block is due.
      capture(j, env);
      sample_tail(j, voice_sample(j));
      ++j;
      if (env != -0x8000) {
        // Any other level keeps sample * level >> 15 inside 16 bits: no clamp.
        while (j < len && idx < 28) {
          if constexpr (SweepL) spu_sweep_plan_step(plan_l, sl);
          if constexpr (SweepR) spu_sweep_plan_step(plan_r, sr);
          capture(j, env);
          sample_tail(j, (raw_sample(j) * env) >> 15);
          ++j;
        }
      } else {
        while (j < len && idx < 28) {
          if constexpr (SweepL) spu_sweep_plan_step(plan_l, sl);
          if constexpr (SweepR) spu_sweep_plan_step(plan_r, sr);
          capture(j, env);
          sample_tail(j, voice_sample(j));
          ++j;
        }
      }
      continue;
    }
    capture(j, env);
    const int32_t out = voice_sample(j);
    spu_envelope_step_fields(env, env_phase, env_counter, adsr_lo, adsr_hi);
    held = sustain_frozen && env_phase == SPU_SUSTAIN && env >= 0;
    const bool dead = env_phase == SPU_RELEASE && env == 0;
    sample_tail(j, out);
    ++j;
    if (dead) {
      v.active = 0;
      break;
    }
  }
  v.phase = phase;
  v.sample_idx = idx;
  v.env = env;
  v.env_phase = env_phase;
  v.env_counter = env_counter;
  spu.sweep_l[n] = sl;
  spu.sweep_r[n] = sr;
  if (j < len) sweep_only(n, j, len, w, SweepL, SweepR);
  if constexpr (Capture) spu_shadow_lane_idle(lane, j, len);  // the voice ended within the run
}

template <bool Noise, bool Capture>
void run_voice_sweeps(SpuVoicePass& p, int n, int len, bool reverb, const SpuVoiceWords& w, SpuShadowCapture* f) {
  // A saturated sweep holds its level for the run: its counter moves on ahead and the voice sees a fixed volume.
  const SpuSweepPlan pl = spu_sweep_plan(w.vol_l), pr = spu_sweep_plan(w.vol_r);
  bool l = pl.moves, r = pr.moves;
  if (l && spu_sweep_plan_saturated(pl, spu.sweep_l[n])) {
    spu_sweep_plan_idle(pl, spu.sweep_l[n], len);
    l = false;
  }
  if (r && spu_sweep_plan_saturated(pr, spu.sweep_r[n])) {
    spu_sweep_plan_idle(pr, spu.sweep_r[n], len);
    r = false;
  }
  if (l && r) run_voice<Noise, true, true, Capture>(p, n, len, reverb, w, f);
  else if (l) run_voice<Noise, true, false, Capture>(p, n, len, reverb, w, f);
  else if (r) run_voice<Noise, false, true, Capture>(p, n, len, reverb, w, f);
  else run_voice<Noise, false, false, Capture>(p, n, len, reverb, w, f);
}

}  // namespace

bool spu_voice_pass_safe(int len, uint16_t ctrl, int voice_count) {
  const uint32_t lo = (ctrl & SPU_CTRL_REVERB) ? static_cast<uint32_t>(spu.regs[SPU_REG_REVERB_MBASE]) * 8 : 0x80000;
  for (int n = 0; n < voice_count; ++n) {
    const SpuVoice& v = spu.voices[n];
    if (!v.active) continue;
    // A carried phase this large (only a loaded state holds one) fetches more blocks than a run keeps notes for.
    if (v.phase >= 0x10000) return false;
    if (v.bank != 0) continue;
    if (walk_touches(v, spu_voice_words(n).pitch & 0x3FFF, len, lo)) return false;
  }
  return true;
}

void spu_voice_pass(SpuVoicePass& p, int len, uint32_t non, uint32_t eon, int voice_count, SpuShadowCapture* capture) {
  if (!g_weights_ready) build_weights();
  for (int j = 0; j < len; ++j) {
    p.dry_l[j] = p.dry_r[j] = p.rev_l[j] = p.rev_r[j] = 0;
    p.out1[j] = p.out3[j] = 0;
    p.fetch_mask[j] = 0;
  }
  for (int n = 0; n < voice_count; ++n) {
    p.note_cursor[n] = 0;
    const SpuVoiceWords w = spu_voice_words(n);
    if (!spu.voices[n].active) {
      sweep_only(n, 0, len, w, true, true);
      continue;
    }
    bool noise, reverb;
    if (n < SPU_HW_VOICES) {
      noise = ((non >> n) & 1) != 0;
      reverb = ((eon >> n) & 1) != 0;
    } else {
      const uint8_t mode = spu.bank_mode[n - SPU_HW_VOICES];
      noise = (mode & 1) != 0;
      reverb = (mode & 2) != 0;
    }
    if (capture) {
      if (noise) run_voice_sweeps<true, true>(p, n, len, reverb, w, capture);
      else run_voice_sweeps<false, true>(p, n, len, reverb, w, capture);
      spu_shadow_lane_sum(capture, n);  // the lane is still in the cache
    } else {
      if (noise) run_voice_sweeps<true, false>(p, n, len, reverb, w, nullptr);
      else run_voice_sweeps<false, false>(p, n, len, reverb, w, nullptr);
    }
  }
  for (int j = 0; j < len; ++j) {
    p.dry_l[j] += p.rev_l[j];
    p.dry_r[j] += p.rev_r[j];
  }
}
