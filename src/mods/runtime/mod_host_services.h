// Host services through which plugin code acts on the emulated machine: guest calls, guest RAM blocks, CD
// blocks, SPU sample banks and uploads, and VRAM uploads. Every service that changes guest, SPU or GPU state
// refuses (0, false) while an own-view observer runs in own-view mode (`mod_writes_refused`).
#pragma once

#include <cstdint>

struct CpuContext;
struct SpuBankVoiceParams;

// Runs the guest function at `function` with a0..a3 until it returns to `return_address`; gives v0. The
// registers, pc, HI and LO are put back; memory, devices and the clock keep what the call did.
uint32_t mod_guest_call(CpuContext* ctx, uint32_t function, uint32_t return_address, uint32_t a0, uint32_t a1,
                        uint32_t a2, uint32_t a3);
// The same under a counted cycle budget: when the budget was not used up the clock and the timing fields are
// put back (not exhausted); otherwise time stays advanced (exhausted). Either out may be null.
uint32_t mod_guest_call_timed(CpuContext* ctx, uint32_t function, uint32_t return_address, uint32_t a0,
                              uint32_t a1, uint32_t a2, uint32_t a3, uint32_t budget, bool* exhausted,
                              uint64_t* cycles_used);
uint32_t mod_guest_call_budget(CpuContext* ctx, uint32_t function, uint32_t return_address, uint32_t a0,
                               uint32_t a1, uint32_t a2, uint32_t a3, uint32_t budget, bool* exhausted);

// Writes `length` bytes at a guest address inside RAM (bytes up to word alignment, then words, then bytes).
bool mod_ram_write_block(uint32_t address, const uint8_t* bytes, uint32_t length);
bool mod_deliver_cd_block(uint32_t address, const uint32_t* words, uint32_t length, int32_t lba);

// Sample banks of the sound processor.
int mod_spu_register_bank(int32_t bank, const void* bytes, uint32_t length);
int mod_spu_set_voice_bank(int32_t voice, int32_t bank);
int mod_spu_play_bank(int32_t voice, int32_t bank, const SpuBankVoiceParams* params, int32_t mode);
// 1 when refused.
int mod_spu_stop_banks(uint32_t voice_mask);
int mod_spu_set_volume(int32_t voice, int16_t left, int16_t right);
uint32_t mod_spu_active_banks();
// Copies `count` bytes of guest RAM into SPU RAM through a manual-write transfer.
bool mod_spu_upload(uint32_t spu_address, uint32_t guest_address, uint32_t count, bool end_transfer);
// Copies a width x height 16-bit image from guest RAM into VRAM at (x, y) through GP0.
bool mod_gpu_upload(uint32_t x, uint32_t y, uint32_t width, uint32_t height, uint32_t guest_address);
