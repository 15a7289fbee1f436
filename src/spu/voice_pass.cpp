// The voice pass: each voice runs over the whole catch-up run with its registers held in locals, which they are:
// a register write first catches the mixer up, so nothing changes a voice's words inside a run.
#include "spu/voice_pass.h"

#include "spu/envelope.h"

namespace {

// The bytes a voice can fetch from `start` in a run of `len` samples: at most four samples consumed per output
// sample plus a carried phase, 28 samples per 16-byte block, and one block more for the one under way.
inline uint32_t reach_bytes(int len) { return static_cast<uint32_t>((4 * len + 16) / 28 + 4) * 16; }

// True when [start, start + bytes) walked with the fetch's wrap rule touches [lo, 0x80000) or [0, 0x1000).
inline bool window_touches(uint32_t start, uint32_t bytes, uint32_t lo) {
  uint32_t s = start & 0x7FFFF;
  if (s > 0x7FFF0) s = 0;
  if (s < 0x1000) return true;               // the capture areas
  if (s + bytes > 0x7FFF0) return true;      // runs off the top and wraps to the capture areas
  return s + bytes > lo;
}

void sweep_only(int n, int from, int len, const SpuVoiceWords& w) {
  if (w.vol_l & 0x8000)
    for (int j = from; j < len; ++j) spu_sweep_step_inline(&spu.sweep_l[n], w.vol_l);
  if (w.vol_r & 0x8000)
    for (int j = from; j < len; ++j) spu_sweep_step_inline(&spu.sweep_r[n], w.vol_r);
}

template <bool Noise, bool SweepL, bool SweepR>
void run_voice(SpuVoicePass& p, int n, int len, bool reverb, const SpuVoiceWords& w) {
  SpuVoice& v = spu.voices[n];
  VolumeSweep& sl = spu.sweep_l[n];
  VolumeSweep& sr = spu.sweep_r[n];
  const int32_t fixed_l = static_cast<int16_t>(static_cast<uint16_t>(w.vol_l << 1));
  const int32_t fixed_r = static_cast<int16_t>(static_cast<uint16_t>(w.vol_r << 1));
  const uint32_t pitch = w.pitch & 0x3FFF;
  const bool sustain_frozen = ((w.adsr_hi >> 6) & 0x7F) == 127;
  const int16_t* const table = spu_interpolation_table;
  int32_t* const cap = n == 1 ? p.out1 : (n == 3 ? p.out3 : nullptr);
  const uint64_t bit = 1ull << n;
  int notes = 0;

  uint32_t phase = v.phase;
  int32_t idx = v.sample_idx;
  int j = 0;
  for (; j < len; ++j) {
    if constexpr (SweepL) spu_sweep_step_inline(&sl, w.vol_l);
    if constexpr (SweepR) spu_sweep_step_inline(&sr, w.vol_r);
    if (idx >= 28) {
      v.phase = phase;
      p.notes[n][notes++] = spu_fetch_block_noted(n, v);
      p.fetch_mask[j] |= bit;
      idx = 0;
    }
    int32_t sample;
    if constexpr (Noise) {
      sample = p.noise[j];
    } else {
      const int i = (phase >> 4) & 0xFF;
      const int16_t* s = v.samples + idx;  // s[3] newest .. s[0] oldest
      const int32_t sum =
          table[0xFF - i] * s[0] + table[0x1FF - i] * s[1] + table[0x100 + i] * s[2] + table[i] * s[3];
      sample = static_cast<int16_t>(sum >> 15);
    }
    const int32_t out = spu_clamp16((sample * v.env) >> 15);
    // A held sustain (frozen rate, level in range) is the usual steady state and changes nothing.
    const bool held = sustain_frozen && v.env_phase == SPU_SUSTAIN && v.env >= 0;
    if (!held) spu_envelope_step(v, w.adsr_lo, w.adsr_hi);
    phase += pitch;
    uint32_t whole = phase >> 12;
    const uint32_t room = static_cast<uint32_t>(28 - idx);
    if (whole > room) whole = room;
    phase -= whole << 12;
    idx += static_cast<int32_t>(whole);
    if (cap) cap[j] = out;
    const int32_t vl = SweepL ? sl.current : fixed_l;
    const int32_t vr = SweepR ? sr.current : fixed_r;
    const int32_t pl = (vl * out) >> 15;
    const int32_t pr = (vr * out) >> 15;
    p.dry_l[j] += pl;
    p.dry_r[j] += pr;
    if (reverb) {
      p.rev_l[j] += pl;
      p.rev_r[j] += pr;
    }
    if (v.env_phase == SPU_RELEASE && v.env == 0) {
      v.active = 0;
      ++j;
      break;
    }
  }
  v.phase = phase;
  v.sample_idx = idx;
  if (j < len) sweep_only(n, j, len, w);
}

template <bool Noise>
void run_voice_sweeps(SpuVoicePass& p, int n, int len, bool reverb, const SpuVoiceWords& w) {
  const bool l = (w.vol_l & 0x8000) != 0, r = (w.vol_r & 0x8000) != 0;
  if (l && r) run_voice<Noise, true, true>(p, n, len, reverb, w);
  else if (l) run_voice<Noise, true, false>(p, n, len, reverb, w);
  else if (r) run_voice<Noise, false, true>(p, n, len, reverb, w);
  else run_voice<Noise, false, false>(p, n, len, reverb, w);
}

}  // namespace

bool spu_voice_pass_safe(int len, uint16_t ctrl, int voice_count) {
  const uint32_t reach = reach_bytes(len);
  const uint32_t lo = (ctrl & SPU_CTRL_REVERB) ? static_cast<uint32_t>(spu.regs[SPU_REG_REVERB_MBASE]) * 8 : 0x80000;
  for (int n = 0; n < voice_count; ++n) {
    const SpuVoice& v = spu.voices[n];
    if (!v.active || v.bank != 0) continue;
    if (window_touches(v.cur_addr, reach, lo) || window_touches(v.repeat_addr, reach, lo)) return false;
  }
  return true;
}

void spu_voice_pass(SpuVoicePass& p, int len, uint32_t non, uint32_t eon, int voice_count) {
  for (int j = 0; j < len; ++j) {
    p.dry_l[j] = p.dry_r[j] = p.rev_l[j] = p.rev_r[j] = 0;
    p.out1[j] = p.out3[j] = 0;
    p.fetch_mask[j] = 0;
  }
  for (int n = 0; n < voice_count; ++n) {
    p.note_cursor[n] = 0;
    const SpuVoiceWords w = spu_voice_words(n);
    if (!spu.voices[n].active) {
      sweep_only(n, 0, len, w);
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
    if (noise) run_voice_sweeps<true>(p, n, len, reverb, w);
    else run_voice_sweeps<false>(p, n, len, reverb, w);
  }
}
