// The voice pass: every voice mixed over a whole catch-up run, one voice after the other, into per-sample sums.
// Voices do not depend on each other, so only three things tie them to the sample order: the noise level (worked
// out for the run beforehand), the events and IRQ checks of block fetches (kept as notes and replayed sample by
// sample), and SPU RAM written during the run (captures, reverb) — a run where a voice could fetch from there
// is mixed sample by sample instead.
#pragma once

#include "spu/block_fetch.h"
#include "spu/shadow_mixer.h"
#include "spu/spu_internal.h"

// At most one block per 28 samples consumed, at most four consumed per sample plus a carried phase below
// 0x10000 (a larger one goes the sample-by-sample way): 2048 samples fetch at most 294 blocks.
constexpr int SPU_NOTES_PER_VOICE = 4 * SPU_CHUNK_FRAMES / 28 + 8;

// A voice's registers as the mixer reads them: the register image for hardware voices, the bank parameters above.
struct SpuVoiceWords {
  uint16_t vol_l, vol_r, pitch, adsr_lo, adsr_hi;
};

inline SpuVoiceWords spu_voice_words(int n) {
  if (n < SPU_HW_VOICES) {
    const uint16_t* r = spu.regs + n * 8;
    return {r[0], r[1], r[2], r[4], r[5]};
  }
  const SpuBankVoiceParams& p = spu.bank_params[n - SPU_HW_VOICES];
  return {static_cast<uint16_t>(p.volume_left), static_cast<uint16_t>(p.volume_right), p.pitch, p.adsr_lo,
          p.adsr_hi};
}

struct SpuVoicePass {
  int32_t dry_l[SPU_CHUNK_FRAMES], dry_r[SPU_CHUNK_FRAMES];  // every voice (the reverb ones added at the end)
  int32_t rev_l[SPU_CHUNK_FRAMES], rev_r[SPU_CHUNK_FRAMES];
  int32_t out1[SPU_CHUNK_FRAMES], out3[SPU_CHUNK_FRAMES];  // capture sources: voices 1 and 3
  int16_t noise[SPU_CHUNK_FRAMES];                         // the noise level each sample hears
  uint64_t fetch_mask[SPU_CHUNK_FRAMES];                   // voices fetching a block at each sample
  SpuFetchNote notes[SPU_ALL_VOICES][SPU_NOTES_PER_VOICE];
  int32_t note_cursor[SPU_ALL_VOICES];
};

// Whether no voice can fetch, within `len` samples, a block from the capture areas or (with reverb writes on)
// the reverb work area, and every voice's notes fit.
bool spu_voice_pass_safe(int len, uint16_t ctrl, int voice_count);

// Mixes every voice over `len` samples; `noise` must be filled. Voices' sweeps move as in the per-sample mix.
// With `capture` (the shadow mixer's frames, one per sample), also notes what each voice played.
void spu_voice_pass(SpuVoicePass& p, int len, uint32_t non, uint32_t eon, int voice_count, SpuShadowCapture* capture);

// Replays the block-fetch notes of sample `j` in voice order.
inline void spu_voice_pass_replay(SpuVoicePass& p, int j) {
  uint64_t m = p.fetch_mask[j];
  while (m) {
    const int n = __builtin_ctzll(m);
    m &= m - 1;
    spu_fetch_note_apply(n, p.notes[n][p.note_cursor[n]++]);
  }
}
