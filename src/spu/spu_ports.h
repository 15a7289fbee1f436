// The sound processor as the rest of the runtime reaches it: registers, DMA words and SPUCNT for the bus and
// DMA; the catch-up clock; the CD-audio input ring the CD-ROM controller feeds; the output ring the audio pump
// drains; save state, digest and the inspection snapshots. Everything here runs on the main thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/host_record.h"

// ---- registers, transfers, clock ----
uint32_t spu_control_register();
uint32_t spu_dma_read_word();
void spu_dma_write_word(uint32_t word);
uint32_t spu_read_register(uint32_t address);
void spu_write_register(uint32_t address, uint32_t value);
// Brings the SPU up to the current guest cycle: one stereo sample per 768 cycles.
void spu_tick();
void spu_reset();
uint32_t spu_ram_copy(uint32_t address, void* destination, uint32_t length);
uint8_t* spu_ram_pointer();
uint32_t spu_ram_size();
uint8_t* spu_ram_base();
int spu_present();

// One sample of a volume sweep driven by register word `value` (bit 15 set: sweep mode).
struct VolumeSweep {
  int16_t current;
  int32_t counter;
};
void spu_volume_sweep_step(VolumeSweep* sweep, uint16_t value);

// ---- CD-audio input ring: 44.1 kHz stereo frames from the CD-ROM controller ----
constexpr uint32_t SPU_CD_RING_FRAMES = 352800;
void spu_cd_audio_push(const int16_t* frames, int32_t count);
void spu_cd_audio_clear();
uint32_t spu_cd_audio_state_size();
void spu_cd_audio_state_save(uint8_t* buffer);
int spu_cd_audio_state_load(const uint8_t* buffer, uint32_t size);
// 1 when spu_cd_audio_state_load would take the blob (a frame count within the ring and the matching size).
int spu_cd_audio_state_valid(const uint8_t* buffer, uint32_t size);

// ---- output ring: mixed frames waiting for the audio pump (left in the low half of each word) ----
constexpr uint32_t SPU_OUTPUT_RING_FRAMES = 0x4000;
// What the SPU asks of the host: whether it holds back the mixed output now (muted, loading boost); non-zero
// while it does. Start-up fills it; until then nothing is held back.
struct SpuHost {
  int (*output_suppressed)() = host_unavailable<int>;
};
extern SpuHost spu_host;

// Mixed frames are held back while the host says so.
int32_t spu_output_available();
int32_t spu_output_pop(uint32_t* buffer, int32_t n);
void spu_output_drop(int32_t n);
void spu_output_reset();
uint64_t spu_output_overflows();

// ---- save state and digest ----
uint32_t spu_state_size();
int spu_state_size_valid(uint32_t size);
// Writes spu_state_size() bytes; returns the guest cycles since the last sample (0..767).
uint32_t spu_state_save(uint8_t* buffer);
// 1 on success; 0 refuses the blob and leaves the SPU as it was.
int spu_state_load(const uint8_t* buffer, uint32_t size);
// The whole check of spu_state_load (size and every field) without changing the SPU: 1 when it would load.
int spu_state_valid(const uint8_t* buffer, uint32_t size);
void spu_state_digest(uint32_t out[3]);

// ---- replacement sample banks that mods hand the SPU (each call returns 1 on success, 0 for a refused argument) ----
struct SpuBankVoiceParams {
  int16_t volume_left;
  int16_t volume_right;
  uint16_t pitch;
  uint16_t start;
  uint16_t adsr_lo;
  uint16_t adsr_hi;
  uint16_t unused;
  uint16_t repeat;
};
int spu_register_sample_bank(int32_t index, const void* data, uint32_t length);
int spu_set_voice_bank(int32_t voice, int32_t bank);
int spu_voice_play_bank(int32_t voice, int32_t bank, const SpuBankVoiceParams* params, int32_t mode);
void spu_voice_stop_banks(uint32_t mask);
int spu_voice_set_volume_override(int32_t voice, int16_t left, int16_t right);
uint32_t spu_voice_bank_active_mask();

// ---- float shadow mixer (spu/shadow_mixer.h): off unless PSX_AUDIO_SHADOW or the start-up default asks ----
void spu_set_shadow_default(bool flag);
bool spu_shadow_enabled();
void spu_shadow(int16_t* chunk, int32_t n);
void spu_shadow_reset();

// ---- event ring and inspection snapshots ----
enum SpuEventKind : uint8_t { SPU_EV_KEYON = 1, SPU_EV_KEYOFF = 2, SPU_EV_END_STOP = 3, SPU_EV_END_LOOP = 4, SPU_EV_IRQ = 5 };
struct SpuEvent {
  uint64_t sequence;
  uint32_t frame;
  uint8_t kind;
  uint8_t voice;
  uint16_t pitch;
  uint32_t address;
  uint16_t adsr_lo;
  uint16_t adsr_hi;
  uint16_t volume_left;
  uint16_t volume_right;
};
constexpr uint32_t SPU_EVENT_RING_SIZE = 0x100000;
uint64_t spu_event_count();
uint32_t spu_events_copy(SpuEvent* out, uint32_t n);
void spu_event_ring_clear();

struct SpuStatusSnapshot {
  uint16_t ctrl;
  uint32_t active_mask;
  int16_t main_l, main_r;
  int16_t cd_l, cd_r;
  uint32_t key_on_count;
  uint64_t render_frames;
  uint64_t nonzero_frames;
  int32_t last_peak;
  int32_t peak;
  uint32_t cd_frames;
  uint64_t cd_push_frames;
  uint64_t cd_overflow_frames;
  uint64_t cd_underflow_frames;
};
struct SpuRegisterSnapshot {
  uint16_t ctrl;
  uint16_t main_vol_l, main_vol_r;
  uint32_t kon, koff;
  uint32_t pmon, non, eon;
  uint32_t endx;
  uint32_t active_mask;
  uint8_t irq_flag;
  uint8_t reverb_on;
  uint32_t irq_addr;
  uint32_t reverb_mbase;
  uint32_t reverb_cur;
  uint32_t capture_pos;
  uint16_t noise_lfsr;
  uint32_t sweep_l_mask, sweep_r_mask;
  uint32_t sweep_main;
};
struct SpuVoiceSnapshot {
  int32_t active;
  uint16_t vol_l, vol_r, pitch, start, adsr_lo, adsr_hi, repeat;
  uint32_t cur_addr, repeat_addr;
  uint8_t flags;
  uint8_t sample_idx;
  uint16_t phase;
  uint16_t env;
  uint8_t env_phase;
  int16_t vol_cur_l, vol_cur_r;
};
void spu_status_snapshot(SpuStatusSnapshot* out);
void spu_registers_snapshot(SpuRegisterSnapshot* out);
void spu_voice_snapshot(int32_t voice, SpuVoiceSnapshot* out);
