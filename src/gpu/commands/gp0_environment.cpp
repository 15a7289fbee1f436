// GP0 commands that draw no primitive: the rectangle fill, the three VRAM transfers, the drawing
// environment (0xE1-0xE6) and the interrupt request (0x1F).
#include <algorithm>

#include "core/irq.h"
#include "core/trace_rings.h"
#include "gpu/commands/gp0_families.h"
#include "gpu/core/gpu_state.h"
#include "gpu/gpu_ports.h"
#include "gpu/renderer.h"
#include "gpu/widescreen.h"
#include "gpu/widescreen/ws_detectors.h"
#include "gpu/widescreen/ws_engine.h"

namespace {

// Transfer fields: X bits 0-9, Y bits 16-24; width 0 means 1024, height 0 means 512.
inline uint16_t field_x(uint32_t w) { return static_cast<uint16_t>(w & 0x3FFu); }
inline uint16_t field_y(uint32_t w) { return static_cast<uint16_t>((w >> 16) & 0x1FFu); }
// Subtracting before the mask and adding after it turns 0 into 1024 and leaves 1 to 1024
// unchanged; 1025 wraps to 1.
inline uint16_t field_w(uint32_t w) { return static_cast<uint16_t>(((w - 1) & 0x3FFu) + 1); }
// The same wrap on the upper half-word: 0 becomes 512 and 513 becomes 1.
inline uint16_t field_h(uint32_t w) { return static_cast<uint16_t>((((w >> 16) - 1) & 0x1FFu) + 1); }

// Each corner command stores its own corner and then comes here, so until the second one arrives
// the renderer holds a new corner paired with the previous opposite one.
void draw_area_changed() {
  const GpuState& s = gpu_state;
  gpu_split_half_detect();
  renderer_set_draw_area(s.draw_area_left, s.draw_area_top, s.draw_area_right, s.draw_area_bottom);
  ws_apply_wide_state();
}

}  // namespace

void gpu_cmd_fill() {
  const uint32_t* b = gpu_state.gp0_cmd_buf;
  const uint32_t pos = b[1], size = b[2];
  // The mask drops the low four bits, so a fill starts on a multiple of 16 columns: x = 37 becomes
  // 32.
  const int32_t x = static_cast<int32_t>(pos & 0x3F0u);
  const int32_t y = static_cast<int32_t>((pos >> 16) & 0x1FFu);
  // Rounds up to a multiple of 16: 17 becomes 32 and 1009 becomes 1024. Unlike the transfers, a
  // width or height of 0 stays 0.
  const int32_t w = static_cast<int32_t>(((size & 0x3FFu) + 15) & ~15u);
  const int32_t h = static_cast<int32_t>((size >> 16) & 0x1FFu);
  const uint32_t colour = gpu_c15(b[0]);
  renderer_fill_rect(x, y, w, h, colour);
  // Logs the position and width as used after masking and rounding, not the raw command words.
  gpu_timeline_record(9, pos & 0x1FF03F0u, (size & 0x1FF0000u) | static_cast<uint32_t>(w));
  // Outside 2D frames, a fill that starts in a display buffer also clears the same rows of the
  // wide image with the same colour.
  if (ws_engine.mode == 2 && !ws_frame_is_2d() && ws_is_display_buffer_x(x)) {
    renderer_clear_wide_rows(x, y, h, colour);
  }
}

void gpu_cmd_copy() {
  const uint32_t* b = gpu_state.gp0_cmd_buf;
  // Word 1 is the source, word 2 the destination and word 3 the size.
  renderer_copy_rect(field_x(b[1]), field_y(b[1]), field_x(b[2]), field_y(b[2]), field_w(b[3]), field_h(b[3]));
}

void gpu_cmd_cpu_to_vram() {
  GpuState& s = gpu_state;
  const uint32_t* b = s.gp0_cmd_buf;
  s.vram_write_x = field_x(b[1]);
  s.vram_write_y = field_y(b[1]);
  s.vram_write_w = field_w(b[2]);
  s.vram_write_h = field_h(b[2]);
  renderer_upload_begin(s.vram_write_x, s.vram_write_y, s.vram_write_w, s.vram_write_h);
  gpu_upload_history_open(s.vram_write_x, s.vram_write_y, s.vram_write_w, s.vram_write_h);
  s.vram_write_col = s.vram_write_row = 0;
  // Each data word carries two 16-bit pixels, so an odd total is rounded up: 3 x 3 is 9 pixels,
  // hence 5 words. The largest transfer, 1024 x 512, needs 262144.
  s.vram_write_remaining = (static_cast<uint32_t>(s.vram_write_w) * s.vram_write_h + 1) / 2;
  // Switched last, when the rectangle, the cursor and the word count are all ready for the data.
  s.gp0_state = GP0_CPU_TO_VRAM;
}

void gpu_cmd_vram_to_cpu() {
  GpuState& s = gpu_state;
  const uint32_t* b = s.gp0_cmd_buf;
  s.vram_read_x = field_x(b[1]);
  s.vram_read_y = field_y(b[1]);
  s.vram_read_w = field_w(b[2]);
  s.vram_read_h = field_h(b[2]);
  gpu_readback_history_open(s.vram_read_x, s.vram_read_y, s.vram_read_w, s.vram_read_h);
  s.vram_read_col = s.vram_read_row = 0;
  // A readback is marked by this flag and leaves gp0_state alone. It is set before the status
  // update so that the update sees it.
  s.vram_read_active = 1;
  gpu_status_changed();
}

void gpu_cmd_draw_mode() {
  GpuState& s = gpu_state;
  const uint32_t w = s.gp0_cmd_buf[0];
  // The word is split from bit 0 upwards: 0xE1000245 gives page x 5, page y 0, semi-transparency
  // 2, colours 0 and dither 1.
  s.texpage_x = w & 0xFu;
  s.texpage_y = (w >> 4) & 1u;
  s.semi_transparency = (w >> 5) & 3u;
  s.texpage_colors = (w >> 7) & 3u;
  s.dither_enabled = (w >> 9) & 1u;
  renderer_set_dither(static_cast<int>(s.dither_enabled));
  s.draw_to_display = (w >> 10) & 1u;
  s.texture_disable = (w >> 11) & 1u;
  gpu_status_changed();
}

void gpu_cmd_texture_window() {
  gpu_state.texture_window_value = gpu_state.gp0_cmd_buf[0] & 0xFFFFFu;
  renderer_set_texture_window(gpu_state.texture_window_value);
}

void gpu_cmd_draw_area_top_left() {
  GpuState& s = gpu_state;
  const uint32_t w = s.gp0_cmd_buf[0];
  s.draw_area_left = static_cast<int32_t>(w & 0x3FFu);
  // Both corners pack x into bits 0-9 and y into bits 10-19: 0xE303C000 is left 0, top 240.
  s.draw_area_top = static_cast<int32_t>((w >> 10) & 0x3FFu);
  draw_area_changed();
  gpu_timeline_record(3, static_cast<uint32_t>(s.draw_area_left), static_cast<uint32_t>(s.draw_area_top));
}

void gpu_cmd_draw_area_bottom_right() {
  GpuState& s = gpu_state;
  const uint32_t w = s.gp0_cmd_buf[0];
  s.draw_area_right = static_cast<int32_t>(w & 0x3FFu);
  s.draw_area_bottom = static_cast<int32_t>((w >> 10) & 0x3FFu);
  draw_area_changed();
}

void gpu_cmd_draw_offset() {
  GpuState& s = gpu_state;
  const uint32_t w = s.gp0_cmd_buf[0];
  s.draw_offset_x = gpu_sext11(w);
  // The vertical offset sits in bits 11-21, so it is shifted down before its sign is extended.
  s.draw_offset_y = gpu_sext11(w >> 11);
  // The extremes and the count build up over successive offset commands; nothing here resets them.
  gpu_doff.doff_min = std::min(gpu_doff.doff_min, s.draw_offset_y);
  gpu_doff.doff_max = std::max(gpu_doff.doff_max, s.draw_offset_y);
  ++gpu_doff.doff_cnt;
  renderer_set_draw_offset(s.draw_offset_x, s.draw_offset_y);
}

void gpu_cmd_mask_bits() {
  GpuState& s = gpu_state;
  const uint32_t w = s.gp0_cmd_buf[0];
  s.set_mask_bit = w & 1u;
  s.check_mask_bit = (w >> 1) & 1u;
  gpu_status_changed();
  renderer_set_mask_bits(static_cast<int>(s.set_mask_bit), static_cast<int>(s.check_mask_bit));
}

void gpu_cmd_irq_request() {
  // Set ahead of the status update and the raise, so both happen with the flag already visible.
  gpu_state.irq1_flag = 1;
  gpu_status_changed();
  irq_raise(1, 0);
}
