// Cheap fingerprints of the machine, one CRC-32 per part of the state, so that two runs of the same frames can
// be compared frame by frame and a difference named ("cpu", "ram", "cd" ...).
#pragma once

#include <cstdint>

struct CpuContext;

struct StateCoreDigests {
  uint32_t cpu, clk, tim, ram, dirty, hook, core;
};

// The core set of a context copy (the self-check zeroes its pc first); all zero without a context.
void state_digest_core_set(const CpuContext* ctx, StateCoreDigests* out);
uint32_t state_digest_core(const CpuContext* ctx);
// GPU blob (its last 12 bytes zeroed) and VRAM.
uint32_t state_digest_av();
// The SPU blob's CRC, then SPU RAM unless PSX_RB_SPU_DIG_REGS_ONLY is exactly "1".
uint32_t state_digest_spu();
// The SPU digest and the MDEC blob's CRC.
uint32_t state_digest_aux();
uint32_t state_digest_cd();
uint32_t state_digest_spad();
uint32_t state_digest_dma();
// The five parts of the controller-port blob (registers, pads, cards, timing, tail); returns the tail's.
uint32_t state_digest_sio_parts(uint32_t out[5]);
uint32_t state_digest_sio();
uint32_t state_digest_spu_blob();
uint32_t state_digest_mdec();
uint32_t state_digest_devices();
uint32_t state_digest_core_cd(const CpuContext* ctx);
// Tests: read PSX_RB_SPU_DIG_REGS_ONLY again.
void state_digest_reread_env();
