// The GPU core's register set and command state, shared by the core, the command families and the
// diagnostics of the GPU. Other subsystems reach the GPU only through gpu/gpu_ports.h, gpu/renderer.h and
// gpu/widescreen.h.
#pragma once

#include <cstdint>

#include "gpu/gpu_diag.h"
#include "gpu/renderer_backend.h"

// GP0 port states.
constexpr uint32_t GP0_IDLE = 0;
constexpr uint32_t GP0_COLLECTING = 1;
constexpr uint32_t GP0_CPU_TO_VRAM = 2;
constexpr uint32_t GP0_FLAT_POLYLINE = 3;
constexpr uint32_t GP0_SHADED_POLYLINE = 4;

constexpr uint32_t GP0_NO_SOURCE = 0xFFFFFFFFu;

// Field names are the system's names: the text dump and the 288-byte state blob use them.
struct GpuState {
  uint32_t texpage_x, texpage_y, semi_transparency, texpage_colors, dither_enabled, draw_to_display,
      texture_disable;
  uint32_t texture_window_value;
  uint32_t set_mask_bit, check_mask_bit;
  uint32_t interlace_field, reverse_flag;
  int32_t draw_area_left, draw_area_top, draw_area_right, draw_area_bottom;
  int32_t draw_offset_x, draw_offset_y;
  uint32_t hres1, hres2, vres, video_mode, display_depth, vertical_interlace, display_disabled;
  uint32_t irq1_flag, dma_direction, lcf;
  uint32_t display_area_x, display_area_y;
  uint32_t h_display_x1, h_display_x2, v_display_y1, v_display_y2;
  uint32_t gpuread_latch;
  uint32_t gp0_state;
  uint32_t gp0_cmd_buf[16];
  int32_t gp0_words_collected;
  uint32_t gp0_words_needed;
  uint32_t gp0_next_source_addr, gp0_cmd_source_addr;
  uint16_t polyline_color;
  int32_t polyline_prev_x, polyline_prev_y;
  uint16_t polyline_prev_c;
  uint32_t polyline_semi_trans, polyline_has_prev;
  uint16_t vram_write_x, vram_write_y, vram_write_w, vram_write_h, vram_write_col, vram_write_row;
  uint32_t vram_write_remaining;
  uint32_t vram_read_active;
  uint16_t vram_read_x, vram_read_y, vram_read_w, vram_read_h, vram_read_col, vram_read_row;
  uint32_t fmv_upload_edge;
  int32_t fmv_edge_hold;
  uint32_t last_display_lines;
};
extern GpuState gpu_state;

// Outside the blob.
struct GpuCoreExtra {
  uint32_t configured_pal;
  uint64_t pollhack_raise;
  uint32_t recent_display_x[4];
  uint32_t recent_display_x_count;
  uint64_t gp0_writes;
  uint64_t gp1_writes;  // the display geometry can only change with one
};
extern GpuCoreExtra gpu_extra;

// The one VRAM of the console; CPU transfers write it, GPUREAD reads it through the backend.
extern Vram gpu_vram_store;

// Per-command statistics of the executor.
struct Gp0Stats {
  uint32_t opcode[256];
  uint64_t gp0_nop, gp0_fill, gp0_draw, gp0_env, gp0_copy;
  uint8_t shaded_polygon_flag;
  uint32_t shaded_polygon_frame;
  uint32_t last_command_frame;
};
extern Gp0Stats gp0_stats;

// Draw-offset statistics of the current frame and the last frame that had any (published at vertical blank).
struct DrawOffsetStats {
  int32_t doff_min, doff_max;
  uint32_t doff_cnt;
  int32_t published_min, published_max;
  uint32_t published_cnt;
};
extern DrawOffsetStats gpu_doff;

// Split-screen detector, aged at vertical blank.
struct SplitDetector {
  uint8_t left_half_seen, right_half_seen;
  uint16_t split_display_width, split_display_height;
  uint16_t split_last_width, split_last_height;
  uint8_t left_age, right_age;
};
extern SplitDetector gpu_split;
void gpu_split_detector_clear();

// Host-frame hook state.
struct HostFrameHook {
  void (*callback)();
  uint8_t pending;
  uint8_t running;
};
extern HostFrameHook gpu_host_frame;

// The current frame number as the GPU stamps its bookkeeping (low 32 bits of the host frame counter).
uint32_t gpu_frame_number();

// 15-bit colour of a command word's 24-bit colour.
inline uint32_t gpu_c15(uint32_t word) {
  return ((word >> 3) & 0x1Fu) | ((word >> 6) & 0x3E0u) | ((word >> 9) & 0x7C00u);
}
inline int32_t gpu_sext11(uint32_t v) { return static_cast<int32_t>((v & 0x7FFu) ^ 0x400u) - 0x400; }

// Shared routines of the GPU Parts.
int gp0_command_words(uint32_t opcode);
void gpu_finish_vram_upload();
// The rectangle (wrapping at the VRAM edges) read from VRAM into a staging buffer, row-major.
const uint16_t* gpu_stage_vram_rect(int32_t x, int32_t y, int32_t w, int32_t h);
void gpu_decode_vertex(uint32_t word, int32_t* x, int32_t* y);
bool gpu_quad_is_axis_rect(const int32_t xs[4], const int32_t ys[4]);
void gpu_gp0_execute();
void gpu_gp0_dispatch(uint32_t opcode);

// Word hash: FNV-1a over the words' little-endian bytes, finished with the word count.
uint64_t gpu_word_hash(const uint32_t* words, uint32_t count);

// One entry of a widescreen tag table, keyed by the RAM offset of a tagged primitive.
struct GpuTagEntry {
  uint32_t address;
  uint32_t frame;
  int8_t value;
  uint8_t valid;
  uint32_t words;
  uint64_t hash;
};
constexpr uint32_t GPU_TAG_TABLE_SIZE = 4096;
// The entry for address checked against the current command: 0 none, -1 older than two frames, -2 another
// command (word count or hash), 1 and its value when it matches.
int gpu_tag_lookup(const GpuTagEntry* table, uint32_t address, uint32_t words, uint32_t frame, int8_t* value);

// Guest-controlled command codes that the console leaves undefined: consumed, logged once per code and
// ignored; with "PSX_GPU_STRICT" set the run ends instead, as the console's original emulation did.
bool gpu_strict();
void gpu_bad_command(const char* message, uint32_t code_slot);

// Upload and readback histories (written by the transfer commands, filled in by the port and GPUREAD).
struct UploadHistoryEntry {
  uint16_t x, y, w, h;
  uint32_t words[4];
  uint32_t words_received;
  uint32_t pc;
  uint32_t sp, ra, s1, s2, a0, a1;
  uint32_t frame;
  uint32_t stack[10];
};
struct ReadbackHistoryEntry {
  uint16_t x, y, w, h;
  uint32_t pc;
  uint32_t sp, r17;
  uint32_t words[4];
  uint32_t words_read;
  uint32_t frame;
};
void gpu_upload_history_open(uint16_t x, uint16_t y, uint16_t w, uint16_t h);
void gpu_upload_history_word(uint32_t word);
void gpu_readback_history_open(uint16_t x, uint16_t y, uint16_t w, uint16_t h);
void gpu_readback_history_word(uint32_t word, bool ended);
void gpu_histories_reset();

// Quad capture (gpu/gpu_diag.h), armed by diagnostics; the shaded quads append to it.
void gpu_capture_quad(const int32_t xs[4], const int32_t ys[4], const uint32_t colours[4]);
