// Replacement sample banks. No mod in this build registers a bank, so every bank is empty: registration and
// bank play are refused, a voice may only be bound to bank 0 (SPU RAM), and any bank read yields the empty
// block, which ends the voice at its next fetch.
#include "spu/sample_banks.h"

#include "spu/spu_internal.h"

namespace {
constexpr uint8_t kEmptyBankBlock[16] = {0x00, 0x01};
}

const uint8_t* spu_bank_block(int32_t /*bank*/, uint32_t /*address*/) { return kEmptyBankBlock; }

int spu_register_sample_bank(int32_t /*index*/, const void* /*data*/, uint32_t /*length*/) { return 0; }

int spu_set_voice_bank(int32_t voice, int32_t bank) {
  if (voice < 0 || voice >= SPU_HW_VOICES || bank != 0) return 0;
  spu.voices[voice].next_bank = 0;
  return 1;
}

int spu_voice_play_bank(int32_t, int32_t, const SpuBankVoiceParams*, int32_t) { return 0; }

void spu_voice_stop_banks(uint32_t mask) {
  for (int v = 0; v < SPU_HW_VOICES; ++v) {
    SpuVoice& voice = spu.voices[SPU_HW_VOICES + v];
    if (!((mask >> v) & 1) || !voice.active) continue;
    spu_event_record(SPU_EV_KEYOFF, SPU_HW_VOICES + v, voice.cur_addr);
    voice.env_phase = SPU_RELEASE;
    voice.env_counter = 0;
  }
}

int spu_voice_set_volume_override(int32_t voice, int16_t left, int16_t right) {
  if (voice < 0 || voice >= SPU_HW_VOICES) return 0;
  SpuBankVoiceParams& p = spu.bank_params[voice];
  p.volume_left = left;
  p.volume_right = right;
  const int n = SPU_HW_VOICES + voice;
  if ((static_cast<uint16_t>(left) & 0x8000) == 0) spu.sweep_l[n].current = static_cast<int16_t>(left * 2);
  if ((static_cast<uint16_t>(right) & 0x8000) == 0) spu.sweep_r[n].current = static_cast<int16_t>(right * 2);
  spu.sweep_l[n].counter = 0;
  spu.sweep_r[n].counter = 0;
  return 1;
}

uint32_t spu_voice_bank_active_mask() {
  uint32_t mask = 0;
  for (int v = 0; v < SPU_HW_VOICES; ++v)
    if (spu.voices[SPU_HW_VOICES + v].active) mask |= 1u << v;
  return mask;
}
