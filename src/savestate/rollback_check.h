// The rollback determinism self-check ("PSX_RB_SELFCHECK"): every INTERVAL frames it snapshots the machine at a
// safe block boundary, records SPAN frames of pad input and part digests, then reloads the snapshot several
// times, feeds the same input again and compares the digests of each frame with the previous run. One PASS or
// FAIL line per window. Off unless the switch is set.
#pragma once

#include <cstdint>

#include "core/rollback_hooks.h"

struct CpuContext;

// Reads the configuration from the environment and enables the check (start-up, after the context is built).
void rbcheck_configure(CpuContext* ctx, uint32_t bios, uint32_t entry);
// rbcheck_enabled, rbcheck_boundary and rbcheck_record_pad are core/rollback_hooks.h's, filled from here.
bool rbcheck_active();
bool rbcheck_busy();
bool rbcheck_window_open();
// While true the frame loop does not poll host input.
bool rbcheck_replaying();
// The body of rbcheck_record_pad: keeps a pad's input while a window records.
void rbcheck_note_pad(int index, uint16_t buttons, const uint8_t* analog, uint8_t type);
// With mash on (state 1..3): writes this frame's random button word for player 1 and returns true.
bool rbcheck_mash_input(uint16_t* word);
// The per-frame driver (after input); hold_off keeps a window from starting.
void rbcheck_frame(int32_t hold_off);
// The present step's load of the snapshot (when one is due there).
void rbcheck_load_at_present();
// The body of rbcheck_boundary: at a guest block boundary, right after savestate_execute_pending.
void rbcheck_serve_boundary(CpuContext* ctx, uint32_t hint);

// The mash generator's step: the 32-bit xorshift (13, 17, 5) with a result of 0 replaced by 0xA5A5A5A5.
uint32_t rbcheck_xorshift(uint32_t x);
// Tests: the mash generator from a seed and rate, one word per frame as the frame loop asks it.
void rbcheck_mash_reset(uint32_t seed, uint32_t rate);
uint16_t rbcheck_mash_step(uint64_t frame);
// Tests: back to off.
void rbcheck_reset();
