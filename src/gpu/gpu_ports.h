// The GPU as the rest of the program reaches it: the GP0/GP1 ports, GPUREAD and GPUSTAT, power-on and reset,
// the vertical blank with the host frame hook, and where the displayed picture lies in VRAM.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gpu/renderer_backend.h"

// Ports (the memory bus and the GPU DMA channel).
void gpu_gp0_write(uint32_t word);
// Guest address of the next GP0 word (0xFFFFFFFF when none is known).
void gpu_set_gp0_source(uint32_t address);
void gpu_gp1_write(uint32_t word);
uint32_t gpu_read_status();
// GPUSTAT as the GPU's fields compose it (what gpu_read_status returns, without counting the read).
uint32_t gpu_status_compose();
// What a GPUSTAT read finds and counts: the word as last composed (while `word_known`: every change of a field
// it shows drops it, and the next read composes it again; outside the saved state), and the reads since the last
// vertical blank, every 1000th starting the count again and, with the vertical-blank poll shortcut
// ("PSX_POLLHACK_VBLANK", read at start-up), flipping the field bit and raising the vertical-blank interrupt.
// Public so that a polled read takes it inline.
struct GpuStatusReads {
  uint32_t word;
  bool word_known;
  uint32_t count;
  bool poll_shortcut;
};
extern GpuStatusReads gpu_status_reads;
// A field GPUSTAT shows changed (every writer of one calls it).
inline void gpu_status_changed() { gpu_status_reads.word_known = false; }
// True when the next GPUSTAT read raises nothing (the vertical-blank poll shortcut is off or not due).
inline bool gpu_status_read_keeps_events() {
  return !gpu_status_reads.poll_shortcut || gpu_status_reads.count + 1 < 1000;
}
// gpu_read_status where gpu_status_read_keeps_events holds and the word is known: the read counted, the word.
inline uint32_t gpu_status_read_known() {
  GpuStatusReads& r = gpu_status_reads;
  if (++r.count >= 1000) r.count = 0;
  return r.word;
}
uint32_t gpu_read_data();

// Life cycle: the video standard chosen at start-up, power-on (reset with VRAM cleared), reset.
void gpu_set_pal(int flag);
void gpu_power_on();
void gpu_reset(int clear_vram);

// Vertical blank: flips the field bit, raises the vertical-blank interrupt and runs the host frame.
void gpu_vblank();
using HostFrameCallback = void (*)();
void gpu_set_host_frame_callback(HostFrameCallback callback);
// The deferred host frame (netplay), run at each interrupt-delivery step.
void gpu_run_deferred_host_frame();
void gpu_host_frame_reset();
void gpu_host_frame_clear_running();
void gpu_request_host_frame();
int gpu_host_frame_requested();

// Where the guest's visible picture lies in VRAM, computed from the display registers on every call.
struct DisplayInfo {
  int32_t display_x;
  int32_t display_y;
  int32_t width;
  int32_t height;
  int32_t frame_height;
  int32_t top;
  int32_t skipped_lines;
  int32_t screen_offset_y;
  int32_t depth24;
  int32_t disabled;
};
void gpu_display_info(DisplayInfo* out);
int gpu_display_is_24bit();
void gpu_display_ranges(uint32_t* x1, uint32_t* x2, uint32_t* y1, uint32_t* y2, uint32_t* hres1,
                        uint32_t* hres2);
// Width of a 24-bit picture limited to the columns that uploads have reached.
int32_t gpu_fmv_visible_width(int32_t display_x, int32_t width);
void gpu_reset_fmv_edge();
// 1 (and one frame of the hold used) while a 24-bit picture is being replaced; such a frame is not presented.
int gpu_take_fmv_hold();
void gpu_clear_fmv_hold();
// 0 raw, 1 crt, 2 composite, 3 trinitron.
void gpu_set_screen_colour_model(uint32_t model);
// Displayed pixel (x, y) as 8-bit RGB, from a given 1024 x 512 VRAM image or from the live VRAM.
void gpu_vram_pixel_rgb(const uint16_t* vram, const DisplayInfo* info, int32_t x, int32_t y, uint8_t* r,
                        uint8_t* g, uint8_t* b);
void gpu_display_pixel_rgb(const DisplayInfo* info, int32_t x, int32_t y, uint8_t* r, uint8_t* g, uint8_t* b);
uint32_t gpu_display_pixel_argb(const DisplayInfo* info, int32_t x, int32_t y);
// One row of a 24-bit display as 0xFFRRGGBB pixels.
void gpu_display_row_argb(const DisplayInfo* info, int32_t row, uint32_t* out, int32_t count);

// VRAM and drawing environment.
Vram* gpu_vram();
Vram* gpu_vram_alt();
uint32_t gpu_vram_bytes();
uint16_t gpu_vram_peek(uint32_t x, uint32_t y);
// draw_area_left, top, right, bottom, draw_offset_x, draw_offset_y.
void gpu_draw_env(int32_t out[6]);

// Precision switches pushed by start-up and diagnostics.
// Precise-geometry tracking follows the switches: on when any consumer of precise vertices is on.
void gpu_precision_reevaluate();
void gpu_set_projection_correction(int flag);
int gpu_projection_correction_stats(uint64_t* corrected);
void gpu_set_perspective_texturing(int flag);
int gpu_perspective_texturing();
uint64_t gpu_perspective_triangle_count();
void gpu_texture_correction_stats(uint64_t* attempts, uint64_t* armed, uint64_t* no_correction,
                                  uint64_t* no_source, uint64_t* no_depth);

// The save state's GPU chunk: the registers and command state as a fixed little-endian blob (288 bytes).
size_t gpu_state_size();
// Writes the blob into buffer (gpu_state_size() bytes).
void gpu_state_save(uint8_t* buffer);
// 1 when the blob was loaded; 0, the GPU unchanged, for a blob of another size or with fields the port cannot
// run from (a command state above 4, word counts past the command buffer, a transfer outside VRAM).
int gpu_state_load(const uint8_t* buffer, size_t size);
// The whole check of gpu_state_load without changing the GPU.
bool gpu_state_valid(const uint8_t* buffer, size_t size);

// A render pass's checkpoint of the GPU: the blob and the frame state around it (GPUSTAT reads, draw-offset and
// split-screen detectors, widescreen trackers, the ordering-table prescan and the sprite tag tables). Save answers
// 0 when the blob cannot be written; restore answers 0 when no checkpoint is held (each save is restored once).
int gpu_checkpoint_save();
int gpu_checkpoint_restore();
// FNV-1a over the blob, then the GPUSTAT read count (compared only with itself, before and after a pass).
uint64_t gpu_state_hash();

// Which VRAM rows changed since the last baseline, for the save-state writer's partial copies (one bit per row,
// 512 bits in 8 words). While tracking is off, or before a baseline, every row counts as changed (count 512).
// Switches tracking on or off; true when it was on before.
bool vram_dirty_enable(bool on);
bool vram_dirty_tracking();
int vram_dirty_count();
const uint64_t* vram_dirty_bitmap();
// Clears the bits: the current VRAM becomes the baseline.
void vram_dirty_clear();
// PSX_NET_VRAM_DIRTY_VERIFY, read once: on when set, non-empty and not starting with '0'.
bool vram_dirty_verify_enabled();
