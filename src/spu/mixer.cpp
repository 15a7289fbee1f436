// The catch-up clock and the per-sample mix: voices, CD audio, capture areas, noise and the half-rate reverb.
// A catch-up runs inside guest register accesses, so it allocates nothing and takes no locks. A run normally
// goes through the voice pass (each voice over the whole run); one where a voice may fetch from RAM that the run
// itself writes is mixed sample by sample, voices in turn, as the hardware does.
#include <bit>
#include <cstring>

#include "core/audio_taps.h"
#include "core/timing.h"
#include "spu/block_fetch.h"
#include "spu/envelope.h"
#include "spu/shadow_mixer.h"
#include "spu/spu_internal.h"
#include "spu/voice_pass.h"

namespace {

static_assert(std::endian::native == std::endian::little, "SPU RAM halfwords are stored in host order");

inline void ram_write16(uint32_t address, int16_t value) { std::memcpy(spu.ram + address, &value, sizeof value); }

void fetch_block(int n, SpuVoice& v) { spu_fetch_note_apply(n, spu_fetch_block_noted(n, v)); }

// A voice's shadow capture at one sample, filled in two steps: where the voice stands (before it steps), then
// the volumes it is heard at.
struct ShadowNote {
  SpuShadowLane* lane;  // null: not capturing
  int j;
  const int16_t* decoded;
  int index;
  uint32_t phase;
  int16_t level;
};

// One voice, one sample: returns its output before volume. With a capture lane, also notes where the voice
// stands for the shadow mixer.
inline int32_t voice_step(int n, SpuVoice& v, const SpuVoiceWords& w, bool noise, ShadowNote* note) {
  if (v.sample_idx >= 28) fetch_block(n, v);
  if (note->lane) {
    note->decoded = v.decoded();
    note->index = v.sample_idx;
    note->phase = v.phase;
    note->level = v.env;
  }
  int32_t sample;
  if (noise) {
    sample = static_cast<int16_t>(spu.noise_lfsr);
  } else {
    const int i = (v.phase >> 4) & 0xFF;
    const int16_t* s = v.samples + v.sample_idx;  // s[3] newest .. s[0] oldest
    const int16_t* t = spu_interpolation_table;
    const int32_t sum = t[0xFF - i] * s[0] + t[0x1FF - i] * s[1] + t[0x100 + i] * s[2] + t[i] * s[3];
    sample = static_cast<int16_t>(sum >> 15);
  }
  const int32_t out = spu_clamp16((sample * v.env) >> 15);
  // A held sustain (frozen rate, level in range) is the usual steady state and changes nothing.
  const bool held = v.env_phase == SPU_SUSTAIN && ((w.adsr_hi >> 6) & 0x7F) == 127 && v.env >= 0;
  if (!held) spu_envelope_step(v, w.adsr_lo, w.adsr_hi);
  if (v.env_phase == SPU_RELEASE && v.env == 0) v.active = 0;
  v.phase += w.pitch & 0x3FFF;
  uint32_t whole = v.phase >> 12;
  const uint32_t room = static_cast<uint32_t>(28 - v.sample_idx);
  if (whole > room) whole = room;
  v.phase -= whole << 12;
  v.sample_idx += static_cast<int32_t>(whole);
  return out;
}

SpuVoicePass g_pass;

struct ChunkSetup {
  uint16_t ctrl;
  uint32_t eon, non;
  int32_t cd_vol_l, cd_vol_r;
  int voice_count;
  bool any_active;
};

// The noise generator's step at the end of a sample.
inline void noise_step(uint16_t ctrl) {
  spu.noise_timer = static_cast<int32_t>(static_cast<uint32_t>(spu.noise_timer) - ((ctrl >> 8) & 3) - 4);
  if (spu.noise_timer < 0) {
    const uint16_t o = spu.noise_lfsr;
    const uint16_t p = 1 ^ ((o >> 15) & 1) ^ ((o >> 12) & 1) ^ ((o >> 11) & 1) ^ ((o >> 10) & 1);
    spu.noise_lfsr = static_cast<uint16_t>((o << 1) | p);
    const int32_t add = 0x20000 >> ((ctrl >> 10) & 0x0F);
    spu.noise_timer += add;
    if (spu.noise_timer < 0) spu.noise_timer += add;
  }
}

struct VoiceSums {
  int32_t dry_l, dry_r, rev_l, rev_r, out1, out3;
};

[[gnu::always_inline]] inline void finish_sample(const ChunkSetup& c, int j, VoiceSums v, bool step_noise);

// The shadow capture of voice `n` at sample `j`, with no lane when not capturing.
template <bool Capture> inline ShadowNote note_of(SpuShadowCapture* capture, int n, int j) {
  if constexpr (Capture) return {spu_shadow_lane(capture, n), j, nullptr, 0, 0, 0};
  else return {nullptr, j, nullptr, 0, 0, 0};
}

// Notes in the capture the main volumes sample `j` is about to use.
inline void capture_trailer(SpuShadowCapture* capture, int j) {
  if (!capture) return;
  spu_shadow_trailer(capture, j, spu_volume_value(spu.regs[SPU_REG_MAIN_VOL_L], spu.main_l),
                     spu_volume_value(spu.regs[SPU_REG_MAIN_VOL_R], spu.main_r), true);
}

// Completes a voice's shadow capture with the volumes it is heard at.
inline void capture_volumes(const ShadowNote& note, int32_t vol_l, int32_t vol_r) {
  if (!note.lane) return;
  spu_shadow_note(note.lane, note.j, note.decoded, note.index, note.phase, note.level, vol_l, vol_r);
}

// One sample with the voices taken one after the other at that sample: the order the hardware works in, used
// when a voice may fetch from RAM the run itself writes, and while the shadow mixer captures (Capture).
template <bool Capture> void mix_sample(const ChunkSetup& c, int j, SpuShadowCapture* frames) {
  int32_t dry_l = 0, dry_r = 0, rev_l = 0, rev_r = 0, out1 = 0, out3 = 0;
  capture_trailer(frames, j);
  if (c.any_active) {
    // Each voice's sweeps move before its output is taken; no voice's sweep depends on another voice, so one
    // pass does both.
    for (int n = 0; n < SPU_HW_VOICES; ++n) {
      const SpuVoiceWords w = spu_voice_words(n);
      spu_sweep_step_inline(&spu.sweep_l[n], w.vol_l);
      spu_sweep_step_inline(&spu.sweep_r[n], w.vol_r);
      SpuVoice& v = spu.voices[n];
      if (!v.active) continue;
      ShadowNote note = note_of<Capture>(frames, n, j);
      const int32_t out = voice_step(n, v, w, ((c.non >> n) & 1) != 0, &note);
      if (n == 1) out1 = out;
      if (n == 3) out3 = out;
      const int32_t vol_l = spu_volume_value(w.vol_l, spu.sweep_l[n]);
      const int32_t vol_r = spu_volume_value(w.vol_r, spu.sweep_r[n]);
      capture_volumes(note, vol_l, vol_r);
      if (out == 0) continue;
      const int32_t pl = (vol_l * out) >> 15;
      const int32_t pr = (vol_r * out) >> 15;
      dry_l += pl;
      dry_r += pr;
      if ((c.eon >> n) & 1) {
        rev_l += pl;
        rev_r += pr;
      }
    }
    for (int n = SPU_HW_VOICES; n < c.voice_count; ++n) {
      const SpuVoiceWords w = spu_voice_words(n);
      spu_sweep_step_inline(&spu.sweep_l[n], w.vol_l);
      spu_sweep_step_inline(&spu.sweep_r[n], w.vol_r);
      SpuVoice& v = spu.voices[n];
      if (!v.active) continue;
      const uint8_t mode = spu.bank_mode[n - SPU_HW_VOICES];
      ShadowNote note = note_of<Capture>(frames, n, j);
      const int32_t out = voice_step(n, v, w, (mode & 1) != 0, &note);
      const int32_t vol_l = spu_volume_value(w.vol_l, spu.sweep_l[n]);
      const int32_t vol_r = spu_volume_value(w.vol_r, spu.sweep_r[n]);
      capture_volumes(note, vol_l, vol_r);
      if (out == 0) continue;
      const int32_t pl = (vol_l * out) >> 15;
      const int32_t pr = (vol_r * out) >> 15;
      dry_l += pl;
      dry_r += pr;
      if (mode & 2) {
        rev_l += pl;
        rev_r += pr;
      }
    }
  }
  finish_sample(c, j, VoiceSums{dry_l, dry_r, rev_l, rev_r, out1, out3}, true);
}

// The rest of a sample once its voices are summed: CD input, captures, noise, reverb and the main volume. Inline
// in each of the chunk's loops: it runs for every sample.
[[gnu::always_inline]] inline void finish_sample(const ChunkSetup& c, int j, VoiceSums v, bool step_noise) {
  int32_t dry_l = v.dry_l, dry_r = v.dry_r, rev_l = v.rev_l, rev_r = v.rev_r;
  const int32_t out1 = v.out1, out3 = v.out3;
  // 1-2: main volume as it stands, then its sweeps move.
  const int32_t main_l = spu_volume_value(spu.regs[SPU_REG_MAIN_VOL_L], spu.main_l);
  const int32_t main_r = spu_volume_value(spu.regs[SPU_REG_MAIN_VOL_R], spu.main_r);
  spu_sweep_step_inline(&spu.main_l, spu.regs[SPU_REG_MAIN_VOL_L]);
  spu_sweep_step_inline(&spu.main_r, spu.regs[SPU_REG_MAIN_VOL_R]);

  spu.voice_mix[2 * j] = static_cast<int16_t>(spu_clamp16(dry_l));
  spu.voice_mix[2 * j + 1] = static_cast<int16_t>(spu_clamp16(dry_r));

  // 6: one CD frame per sample, heard only with CD audio enabled.
  int16_t cd_l = 0, cd_r = 0;
  if (!spu_cd_audio_take(&cd_l, &cd_r)) {
    if ((c.ctrl & SPU_CTRL_CD) && spu_cd_audio_ever_pushed()) spu_cd_audio_count_underflow();
  }
  if (c.ctrl & SPU_CTRL_CD) {
    const int32_t pl = (cd_l * c.cd_vol_l) >> 15, pr = (cd_r * c.cd_vol_r) >> 15;
    dry_l += pl;
    dry_r += pr;
    if (c.ctrl & SPU_CTRL_CD_REVERB) {
      rev_l += pl;
      rev_r += pr;
    }
  }

  // 7: capture areas. The four halfwords lie in one 8-byte unit of each of the first four KiB: only an IRQ
  // address in that unit of one of them can be hit, and then each store is checked in its turn.
  const uint32_t cp = spu.capture_pos & 0x3FE;
  const uint32_t target = spu.regs[SPU_REG_IRQ_ADDR];
  if (target < 0x200 && (target & 0x7F) == cp >> 3) {
    spu_irq_check(0x000 + cp, 2);
    ram_write16(0x000 + cp, cd_l);
    spu_irq_check(0x400 + cp, 2);
    ram_write16(0x400 + cp, cd_r);
    spu_irq_check(0x800 + cp, 2);
    ram_write16(0x800 + cp, static_cast<int16_t>(out1));
    spu_irq_check(0xC00 + cp, 2);
    ram_write16(0xC00 + cp, static_cast<int16_t>(out3));
  } else {
    ram_write16(0x000 + cp, cd_l);
    ram_write16(0x400 + cp, cd_r);
    ram_write16(0x800 + cp, static_cast<int16_t>(out1));
    ram_write16(0xC00 + cp, static_cast<int16_t>(out3));
  }
  spu.capture_pos = (cp + 2) & 0x3FF;

  // 8: noise generator.
  if (step_noise) noise_step(c.ctrl);

  // 9: reverb at half rate.
  int64_t used_l, used_r;
  if (spu.reverb_phase == 0) {
    spu.reverb_pending_l = rev_l;
    spu.reverb_pending_r = rev_r;
    spu.reverb_phase = 1;
    used_l = spu.reverb_out_l;
    used_r = spu.reverb_out_r;
  } else {
    const int32_t in_l = spu_clamp16_64((static_cast<int64_t>(rev_l) + spu.reverb_pending_l) >> 1);
    const int32_t in_r = spu_clamp16_64((static_cast<int64_t>(rev_r) + spu.reverb_pending_r) >> 1);
    const int64_t before_l = spu.reverb_out_l, before_r = spu.reverb_out_r;
    spu_reverb_step(in_l, in_r, (c.ctrl & SPU_CTRL_REVERB) != 0);
    spu.reverb_phase = 0;
    used_l = (before_l + spu.reverb_out_l) >> 1;
    used_r = (before_r + spu.reverb_out_r) >> 1;
  }

  // 10: final mix through the main volume.
  int32_t l = spu_clamp16_64(dry_l + used_l);
  int32_t r = spu_clamp16_64(dry_r + used_r);
  l = (l * main_l) >> 15;
  r = (r * main_r) >> 15;
  if (l > 0x7FFF) l = 0x7FFF;
  if (r > 0x7FFF) r = 0x7FFF;
  spu.chunk[2 * j] = static_cast<int16_t>(l);
  spu.chunk[2 * j + 1] = static_cast<int16_t>(r);
  if (l != 0 || r != 0) ++spu.stats.nonzero_frames;
}

void mix_chunk(int len, bool suppressed) {
  ChunkSetup c{};
  c.ctrl = spu.regs[SPU_REG_CTRL];
  c.eon = spu.regs[SPU_REG_EON_LO] | (static_cast<uint32_t>(spu.regs[SPU_REG_EON_LO + 1]) << 16);
  c.non = spu.regs[SPU_REG_NON_LO] | (static_cast<uint32_t>(spu.regs[SPU_REG_NON_LO + 1]) << 16);
  c.cd_vol_l = static_cast<int16_t>(spu.regs[SPU_REG_CD_VOL_L]);
  c.cd_vol_r = static_cast<int16_t>(spu.regs[SPU_REG_CD_VOL_R]);
  c.voice_count = spu.bank_use ? SPU_ALL_VOICES : SPU_HW_VOICES;
  const bool enabled = (c.ctrl & SPU_CTRL_ENABLE) != 0;
  // While the shadow mixer is on, every sample's voices are noted for it.
  SpuShadowCapture* const frames = spu_shadow_enabled() ? spu_shadow_chunk_begin(len) : nullptr;
  if (enabled) {
    for (int n = 0; n < c.voice_count && !c.any_active; ++n) c.any_active = spu.voices[n].active != 0;
    if (!c.any_active) {
      for (int j = 0; j < len; ++j) {
        capture_trailer(frames, j);
        finish_sample(c, j, VoiceSums{0, 0, 0, 0, 0, 0}, true);
      }
    } else if (spu_voice_pass_safe(len, c.ctrl, c.voice_count)) {
      SpuVoicePass& p = g_pass;
      // The noise level each sample hears is known before any voice runs: the generator hears nothing back.
      for (int j = 0; j < len; ++j) {
        p.noise[j] = static_cast<int16_t>(spu.noise_lfsr);
        noise_step(c.ctrl);
      }
      spu_voice_pass(p, len, c.non, c.eon, c.voice_count, frames);
      for (int j = 0; j < len; ++j) {
        spu_voice_pass_replay(p, j);
        capture_trailer(frames, j);
        finish_sample(c, j, VoiceSums{p.dry_l[j], p.dry_r[j], p.rev_l[j], p.rev_r[j], p.out1[j], p.out3[j]},
                      false);
      }
    } else if (frames) {
      for (int j = 0; j < len; ++j) mix_sample<true>(c, j, frames);
    } else {
      for (int j = 0; j < len; ++j) mix_sample<false>(c, j, nullptr);
    }
  } else {
    std::memset(spu.chunk, 0, sizeof(int16_t) * 2 * len);
    if (frames) {
      for (int j = 0; j < len; ++j) spu_shadow_trailer(frames, j, 0, 0, false);
    }
  }

  if (enabled) audio_tap_levels(3, spu.voice_mix, len);
  int32_t peak = 0;
  for (int j = 0; j < 2 * len; ++j) {
    const int32_t a = spu.chunk[j] < 0 ? -spu.chunk[j] : spu.chunk[j];
    if (a > peak) peak = a;
  }
  spu.stats.last_peak = peak;
  if (peak > spu.stats.peak) spu.stats.peak = peak;
  spu.stats.render_frames += static_cast<uint64_t>(len);
  spu_shadow(spu.chunk, len);
  audio_tap_levels(0, spu.chunk, len);
  if (!suppressed) spu_output_append(spu.chunk, len);
}

}  // namespace

void spu_tick() {
  const uint64_t now = timing_now();
  if (!spu.started) {
    spu.started = true;
    spu.last_cycle = now;
    return;
  }
  if (now < spu.last_cycle) {
    spu.last_cycle = now;
    return;
  }
  const uint64_t elapsed = now - spu.last_cycle;
  if (elapsed < SPU_SAMPLE_CYCLES || spu.busy) return;
  uint64_t n = elapsed / SPU_SAMPLE_CYCLES;
  spu.last_cycle += SPU_SAMPLE_CYCLES * n;
  spu.busy = true;
  const bool suppressed = spu_output_suppressed() != 0;
  while (n > 0) {
    const int len = n > SPU_CHUNK_FRAMES ? SPU_CHUNK_FRAMES : static_cast<int>(n);
    mix_chunk(len, suppressed);
    n -= static_cast<uint64_t>(len);
  }
  spu.busy = false;
}
