// Replacement sample banks: up to 31 buffers of ADPCM blocks that mods hand the SPU, read by hardware voices bound
// to them at key-on and by the 24 bank voices. A bank is written once and kept until the SPU is reset; its data is
// the SPU's own 16-byte block format.
#include "spu/sample_banks.h"

#include <cstdlib>
#include <cstring>

#include "spu/spu_internal.h"

namespace {

constexpr uint8_t kEmptyBankBlock[16] = {0x00, 0x01};

struct SampleBank {
  uint8_t* data;
  uint32_t length;
};

// Entry 0 stands for SPU RAM and never holds data.
SampleBank g_banks[SPU_BANK_COUNT + 1]{};

// Bank 0 and numbers outside the table fail before the table is indexed, so callers may pass an
// unchecked number.
bool bank_holds_data(int32_t bank) { return bank >= 1 && bank <= SPU_BANK_COUNT && g_banks[bank].data; }

}  // namespace

const uint8_t* spu_bank_block(int32_t bank, uint32_t address) {
  if (!bank_holds_data(bank)) return kEmptyBankBlock;
  const SampleBank& b = g_banks[bank];
  // The subtraction can't wrap, because registration accepts only nonzero multiples of 16. With a
  // length of 32, address 16 is the last that yields bank data; 17 would run past the end and gets
  // the empty block.
  if (address > b.length - 16) return kEmptyBankBlock;
  return b.data + address;
}

// Pointers handed out by spu_bank_block into a bank dangle after this. Clearing each entry lets
// its index be registered again and makes a second call harmless.
void spu_banks_free() {
  for (SampleBank& b : g_banks) {
    std::free(b.data);
    b = SampleBank{};
  }
}

int spu_register_sample_bank(int32_t index, const void* data, uint32_t length) {
  if (index < 1 || index > SPU_BANK_COUNT || !data || length == 0 || length % 16 != 0 || length > SPU_RAM_SIZE)
    return 0;
  SampleBank& b = g_banks[index];
  // A filled bank is never overwritten, so block pointers into it stay valid. Registering
  // identical bytes again succeeds without a new copy; anything else is refused.
  if (b.data) return b.length == length && std::memcmp(b.data, data, length) == 0 ? 1 : 0;
  uint8_t* copy = static_cast<uint8_t*>(std::malloc(length));
  if (!copy) return 0;
  std::memcpy(copy, data, length);
  b.data = copy;
  b.length = length;
  return 1;
}

int spu_set_voice_bank(int32_t voice, int32_t bank) {
  if (voice < 0 || voice >= SPU_HW_VOICES || bank < 0 || bank > SPU_BANK_COUNT) return 0;
  // Bank 0 needs no data, which lets a voice be pointed back at SPU RAM.
  if (bank != 0 && !bank_holds_data(bank)) return 0;
  spu.voices[voice].next_bank = bank;
  return 1;
}

int spu_voice_play_bank(int32_t voice, int32_t bank, const SpuBankVoiceParams* params, int32_t mode) {
  if (voice < 0 || voice >= SPU_HW_VOICES || !bank_holds_data(bank) || mode < 0 || mode > 3 || !params) return 0;
  spu.bank_use = true;
  spu.bank_mode[voice] = static_cast<uint8_t>(mode);
  spu.bank_params[voice] = *params;
  const int n = SPU_HW_VOICES + voice;
  SpuVoice& v = spu.voices[n];
  v = SpuVoice{};
  v.bank = bank;
  v.active = 1;
  // Clearing the low bit before scaling by 8 keeps the address on a 16-byte block: a start of 3
  // becomes 2, then byte 16.
  v.cur_addr = static_cast<uint32_t>(params->start & 0xFFFE) * 8;
  v.repeat_addr = static_cast<uint32_t>(params->repeat & 0xFFFE) * 8;
  v.sample_idx = 28;
  spu_voice_set_volume_override(voice, params->volume_left, params->volume_right);
  ++spu.key_on_count;
  spu_event_record(SPU_EV_KEYON, n, v.cur_addr);
  return 1;
}

void spu_voice_stop_banks(uint32_t mask) {
  for (int v = 0; v < SPU_HW_VOICES; ++v) {
    SpuVoice& voice = spu.voices[SPU_HW_VOICES + v];
    if (!((mask >> v) & 1) || !voice.active) continue;
    spu_event_record(SPU_EV_KEYOFF, SPU_HW_VOICES + v, voice.cur_addr);
    // The voice stays active here and only enters release, so the active mask still reports it.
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
  // With bit 15 clear the volume is doubled into the current level: 0x3FFF gives 0x7FFE, while
  // 0x4000 wraps to -0x8000. With it set, the level is left as it was.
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
