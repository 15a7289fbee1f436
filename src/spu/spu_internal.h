// The SPU's own state and the helpers its mechanisms share. Only files of src/spu/ include this.
#pragma once

#include <cstdint>

#include "spu/spu_ports.h"

constexpr uint32_t SPU_RAM_SIZE = 0x80000;
constexpr uint32_t SPU_SAMPLE_CYCLES = 768;
constexpr int SPU_HW_VOICES = 24;
constexpr int SPU_ALL_VOICES = 48;
constexpr int SPU_CHUNK_FRAMES = 2048;

// Register image word indices (address - 0x1F801C00) / 2.
constexpr int SPU_REG_MAIN_VOL_L = 0x180 / 2;
constexpr int SPU_REG_MAIN_VOL_R = 0x182 / 2;
constexpr int SPU_REG_REVERB_VOL_L = 0x184 / 2;
constexpr int SPU_REG_REVERB_VOL_R = 0x186 / 2;
constexpr int SPU_REG_KON_LO = 0x188 / 2;
constexpr int SPU_REG_KON_HI = 0x18A / 2;
constexpr int SPU_REG_KOFF_LO = 0x18C / 2;
constexpr int SPU_REG_KOFF_HI = 0x18E / 2;
constexpr int SPU_REG_PMON_LO = 0x190 / 2;
constexpr int SPU_REG_NON_LO = 0x194 / 2;
constexpr int SPU_REG_EON_LO = 0x198 / 2;
constexpr int SPU_REG_ENDX_LO = 0x19C / 2;
constexpr int SPU_REG_REVERB_MBASE = 0x1A2 / 2;
constexpr int SPU_REG_IRQ_ADDR = 0x1A4 / 2;
constexpr int SPU_REG_TRANSFER_ADDR = 0x1A6 / 2;
constexpr int SPU_REG_DATA = 0x1A8 / 2;
constexpr int SPU_REG_CTRL = 0x1AA / 2;
constexpr int SPU_REG_STATUS = 0x1AE / 2;
constexpr int SPU_REG_CD_VOL_L = 0x1B0 / 2;
constexpr int SPU_REG_CD_VOL_R = 0x1B2 / 2;
constexpr int SPU_REG_CUR_MAIN_L = 0x1B8 / 2;
constexpr int SPU_REG_CUR_MAIN_R = 0x1BA / 2;
constexpr int SPU_REG_REVERB_FIRST = 0x1C0 / 2;

constexpr uint16_t SPU_CTRL_ENABLE = 0x8000;
constexpr uint16_t SPU_CTRL_REVERB = 0x0080;
constexpr uint16_t SPU_CTRL_IRQ = 0x0040;
constexpr uint16_t SPU_CTRL_CD_REVERB = 0x0004;
constexpr uint16_t SPU_CTRL_CD = 0x0001;

enum SpuEnvPhase : uint8_t { SPU_ATTACK = 0, SPU_DECAY = 1, SPU_SUSTAIN = 2, SPU_RELEASE = 3 };

// One voice. `prev_tail` and `decoded` sit back to back so the interpolation reads its four samples from one
// run: samples[0..2] are the previous block's last three, samples[3..30] the current block.
struct SpuVoice {
  int32_t active;
  uint32_t cur_addr;
  uint32_t repeat_addr;
  int32_t bank;
  int32_t next_bank;
  int16_t samples[31];
  int32_t sample_idx;
  uint32_t phase;
  int16_t hist1, hist2;
  uint8_t flags;
  int16_t env;
  int32_t env_counter;
  uint8_t env_phase;
  int16_t* decoded() { return samples + 3; }
  int16_t* prev_tail() { return samples; }
};

struct SpuStats {
  uint64_t render_frames;
  uint64_t nonzero_frames;
  int32_t last_peak;
  int32_t peak;
};

// Everything the mixer, the registers and the state blob share. SPU RAM and the buffers are fixed arrays: a
// catch-up never allocates.
struct SpuCore {
  alignas(64) uint8_t ram[SPU_RAM_SIZE];
  uint16_t regs[256];
  SpuVoice voices[SPU_ALL_VOICES];
  VolumeSweep sweep_l[SPU_ALL_VOICES];
  VolumeSweep sweep_r[SPU_ALL_VOICES];
  VolumeSweep main_l, main_r;
  SpuBankVoiceParams bank_params[SPU_HW_VOICES];
  uint8_t bank_mode[SPU_HW_VOICES];
  bool bank_use;

  uint64_t last_cycle;
  bool started;
  bool busy;
  uint16_t noise_lfsr;
  int32_t noise_timer;
  uint8_t irq_flag;
  uint32_t endx;
  uint32_t capture_pos;
  uint8_t reverb_phase;
  int32_t reverb_pending_l, reverb_pending_r;
  int32_t reverb_out_l, reverb_out_r;
  uint32_t reverb_cur;
  uint32_t key_on_count;
  uint32_t transfer_addr;
  uint16_t kon_lo, kon_hi, koff_lo, koff_hi;
  SpuStats stats;

  int16_t chunk[SPU_CHUNK_FRAMES * 2];
  int16_t voice_mix[SPU_CHUNK_FRAMES * 2];
};
extern SpuCore spu;

extern const int16_t spu_interpolation_table[512];

// Register image words read as the mixer sees them.
inline uint16_t spu_reg(int index) { return spu.regs[index]; }
inline uint16_t spu_voice_reg(int voice, int offset_words) { return spu.regs[voice * 8 + offset_words]; }
// A volume register's effective value: its sweep's level in sweep mode, else the word shifted left by one.
inline int16_t spu_volume_value(uint16_t word, const VolumeSweep& sweep) {
  return (word & 0x8000) ? sweep.current : static_cast<int16_t>(static_cast<uint16_t>(word << 1));
}
inline int32_t spu_clamp16(int32_t v) { return v < -0x8000 ? -0x8000 : (v > 0x7FFF ? 0x7FFF : v); }
inline int32_t spu_clamp16_64(int64_t v) {
  return static_cast<int32_t>(v < -0x8000 ? -0x8000 : (v > 0x7FFF ? 0x7FFF : v));
}

// IRQ-watched access of `length` bytes at byte address `address`.
void spu_irq_check_slow(uint32_t address, uint32_t length);
inline void spu_irq_check(uint32_t address, uint32_t length) {
  if ((spu.regs[SPU_REG_CTRL] & SPU_CTRL_IRQ) && !spu.irq_flag) spu_irq_check_slow(address, length);
}

void spu_key_on(int voice);
void spu_key_off(int voice);
void spu_decode_block(SpuVoice& v, const uint8_t* block);

void spu_reverb_step(int32_t input_left, int32_t input_right, bool write_enable);

// CD-audio ring, mixer side: takes the oldest frame when there is one.
bool spu_cd_audio_take(int16_t* left, int16_t* right);
bool spu_cd_audio_ever_pushed();
void spu_cd_audio_count_underflow();
void spu_cd_audio_stats(uint32_t* frames, uint64_t* pushed, uint64_t* overflow, uint64_t* underflow);

void spu_output_append(const int16_t* frames, int32_t n);
int spu_output_suppressed();

void spu_event_record(uint8_t kind, int voice, uint32_t address);
void spu_event_record_irq(uint32_t address);
