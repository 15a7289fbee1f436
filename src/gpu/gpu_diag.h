// Diagnostic accessors of the GPU: command counters, transfer histories, quad capture and the (absent) GP0
// ring recorder. Main thread only.
#pragma once

#include <cstdint>

uint64_t gpu_gp0_write_count();
void gpu_gp0_class_counts(uint64_t* nop, uint64_t* fill, uint64_t* draw, uint64_t* env, uint64_t* copy);
uint32_t gpu_opcode_count(uint32_t opcode);

uint32_t gpu_upload_history_count();
int gpu_upload_history_entry(uint32_t i, uint32_t* x, uint32_t* y, uint32_t* w, uint32_t* h, uint32_t* word0,
                             uint32_t* word1, uint32_t* words_received);
int gpu_upload_history_stack(uint32_t i, uint32_t* pc, uint32_t* sp, uint32_t* ra, uint32_t* ctx_lo,
                             uint32_t stack[10]);
int gpu_upload_history_regs(uint32_t i, uint32_t* ctx1, uint32_t* ctx2, uint32_t* ctx3, uint32_t* frame);

uint64_t gpu_readback_history_total();
uint32_t gpu_readback_history_count();
int gpu_readback_history_entry(uint32_t i, uint32_t* x, uint32_t* y, uint32_t* w, uint32_t* h, uint32_t* pc,
                               uint32_t* sp, uint32_t* r17, uint32_t* word0, uint32_t* word1,
                               uint32_t* words_read);
uint32_t gpu_readback_history_reads(uint32_t i);

// One shaded quad drawn while the capture was armed: its four corners and their 24-bit colours.
struct CapturedQuad {
  int32_t xs[4], ys[4];
  uint32_t colours[4];
};
void gpu_capture_quads_start();
uint32_t gpu_capture_quads_take(const CapturedQuad** quads);

// The GP0 ring recorder is not built: it reports an empty ring.
void gpu_gp0_ring_reset();
uint64_t gpu_gp0_ring_total();
uint32_t gpu_gp0_ring_capacity();
uint32_t gpu_gp0_ring_frame();
uint32_t gpu_gp0_ring_max_words();
void gpu_gp0_ring_frames(uint32_t* oldest, uint32_t* newest);

// Split-screen gate and ages; published draw-offset statistics of the last frame that set any.
void gpu_viewport_report(int* open, uint32_t* left_age, uint32_t* right_age);
void gpu_draw_offset_stats(int32_t* min, int32_t* max, uint32_t* count);

// Guest-controlled command codes that were consumed and ignored (0xF0-0xFE on GP0, unused GP1 codes, GP0
// 0x1F counted separately as it does what the console does).
uint64_t gpu_ignored_command_count();
