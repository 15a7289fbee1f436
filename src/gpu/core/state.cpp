// The GPU's register set, power-on and reset.
#include <bit>
#include <cstring>

#include "base/fnv1a.h"
#include "core/trace_rings.h"
#include "core/vblank.h"
#include "gpu/core/gpu_state.h"
#include "gpu/gpu_ports.h"
#include "gpu/renderer.h"
#include "gpu/renderer_services.h"
#include "gpu/soft/vram_dirty.h"
#include "gpu/widescreen.h"
#include "gpu/widescreen/ws_engine.h"

namespace {

// The values that reset gives, also in force before the first reset so that an unpowered GPU reads as a
// reset one (display off, ready bits set).
constexpr GpuState reset_values() {
  // Every field not set below is zero. gpu_reset writes these nonzero values again by hand, so a
  // change to one must be made in both places.
  GpuState s{};
  s.display_disabled = 1;
  s.h_display_x1 = 0x200;
  s.h_display_x2 = 0xC00;
  s.v_display_y1 = 0x10;
  s.v_display_y2 = 0x100;
  s.gp0_next_source_addr = GP0_NO_SOURCE;
  s.gp0_cmd_source_addr = GP0_NO_SOURCE;
  return s;
}

}  // namespace

GpuState gpu_state = reset_values();
GpuCoreExtra gpu_extra{};
Vram gpu_vram_store{};
SplitDetector gpu_split{0, 0, 0, 0, 0, 0, 255, 255};

uint32_t gpu_frame_number() { return static_cast<uint32_t>(dbg_frame_counter); }

void gpu_split_detector_clear() {
  gpu_split.left_half_seen = gpu_split.right_half_seen = 0;
  gpu_split.split_display_width = gpu_split.split_display_height = 0;
  // The ages go to 255 while the rest go to zero, so filling the struct with zeros is not the same
  // as clearing it.
  gpu_split.left_age = gpu_split.right_age = 255;
  gpu_split.split_last_width = gpu_split.split_last_height = 0;
}

// Works field by field, so a new GpuState member must be added here too or it keeps its value
// across a reset. With clear_vram zero the pixels survive. gpu_extra is not touched, which is how
// the configured video standard outlives a reset.
void gpu_reset(int clear_vram) {
  GpuState& s = gpu_state;
  ws_reset_trackers();
  if (clear_vram) {
    // The render thread's mirror must not later be copied over the cleared VRAM: take the context first.
    renderer_services.acquire_context("gpu_reset");
    std::memset(gpu_vram_store.pixels, 0, sizeof gpu_vram_store.pixels);
    vram_dirty_clear();
  }
  // Comes after the optional clear, so the renderer's init is handed pixels that are already
  // zeroed.
  renderer_reset(&gpu_vram_store);

  s.gp0_state = GP0_IDLE;
  s.gp0_words_collected = 0;
  s.gp0_words_needed = 0;
  std::memset(s.gp0_cmd_buf, 0, sizeof s.gp0_cmd_buf);
  s.gp0_next_source_addr = s.gp0_cmd_source_addr = GP0_NO_SOURCE;
  ws_clear_tag_tables();

  s.polyline_color = s.polyline_prev_c = 0;
  s.polyline_prev_x = s.polyline_prev_y = 0;
  s.polyline_semi_trans = s.polyline_has_prev = 0;
  s.vram_write_x = s.vram_write_y = s.vram_write_w = s.vram_write_h = 0;
  s.vram_write_col = s.vram_write_row = 0;
  s.vram_write_remaining = 0;
  s.vram_read_active = 0;
  s.vram_read_x = s.vram_read_y = s.vram_read_w = s.vram_read_h = 0;
  s.vram_read_col = s.vram_read_row = 0;

  s.texpage_x = s.texpage_y = s.semi_transparency = s.texpage_colors = s.dither_enabled = 0;
  // The renderer is told separately because writing the register field alone does not reach it.
  renderer_set_dither(0);
  s.draw_to_display = s.set_mask_bit = s.check_mask_bit = s.interlace_field = s.reverse_flag = 0;
  s.texture_disable = 0;

  s.draw_area_left = s.draw_area_top = s.draw_area_right = s.draw_area_bottom = 0;
  gpu_split_detector_clear();

  s.draw_offset_x = s.draw_offset_y = 0;
  s.texture_window_value = 0;
  s.hres2 = s.hres1 = s.vres = s.video_mode = 0;
  timing_set_pal(false);

  s.display_depth = 0;
  s.vertical_interlace = 0;
  s.display_disabled = 1;
  s.irq1_flag = 0;
  s.dma_direction = 0;
  s.lcf = 0;
  s.display_area_x = s.display_area_y = 0;
  s.h_display_x1 = 0x200;
  s.h_display_x2 = 0xC00;
  s.v_display_y1 = 0x10;
  s.v_display_y2 = 0x100;
  s.gpuread_latch = 0;
  // The count is mixed into gpu_state_hash, so without this two freshly reset GPUs could hash
  // differently.
  gpu_status_reads.count = 0;
  gpu_status_changed();

  s.fmv_upload_edge = 0;
  s.fmv_edge_hold = 0;
  s.last_display_lines = 0;

  gp0_stats.shaded_polygon_flag = 0;
  gp0_stats.shaded_polygon_frame = 0;
}

void gpu_set_pal(int flag) {
  // The flag is reduced to 0 or 1 and remembered in gpu_extra, where gpu_power_on finds it again.
  gpu_extra.configured_pal = flag ? 1 : 0;
  gpu_state.video_mode = gpu_extra.configured_pal;
  gpu_status_changed();
  timing_set_pal(gpu_extra.configured_pal != 0);
}

void gpu_power_on() {
  gpu_reset(1);
  // gpu_reset has just set video_mode to 0 and timing to non-PAL, so the configured standard must
  // be applied after it. With configured_pal at 1, video_mode goes to 0 and then back to 1.
  gpu_state.video_mode = gpu_extra.configured_pal;
  gpu_status_changed();
  timing_set_pal(gpu_extra.configured_pal != 0);
}

Vram* gpu_vram() { return &gpu_vram_store; }
Vram* gpu_vram_alt() { return &gpu_vram_store; }
uint32_t gpu_vram_bytes() { return sizeof gpu_vram_store.pixels; }

uint16_t gpu_vram_peek(uint32_t x, uint32_t y) {
  // The arguments are unsigned, so a caller's -1 arrives as 4294967295 and is caught by the same
  // test.
  if (x >= kVramWidth || y >= kVramHeight) return 0;
  // The pixel comes from the renderer, not straight from gpu_vram_store.
  return renderer_vram_read(static_cast<int32_t>(x), static_cast<int32_t>(y));
}

void gpu_draw_env(int32_t out[6]) {
  const GpuState& s = gpu_state;
  out[0] = s.draw_area_left;
  out[1] = s.draw_area_top;
  out[2] = s.draw_area_right;
  out[3] = s.draw_area_bottom;
  out[4] = s.draw_offset_x;
  out[5] = s.draw_offset_y;
}

// Sets only the next address; gp0_cmd_source_addr is left alone.
void gpu_set_gp0_source(uint32_t address) { gpu_state.gp0_next_source_addr = address; }

uint64_t gpu_word_hash(const uint32_t* words, uint32_t count) {
  // The words' bytes in memory order are their little-endian bytes on every host this builds for.
  static_assert(std::endian::native == std::endian::little);
  // The cast widens before multiplying: in 32 bits, a count of 0x40000000 times 4 would wrap to 0.
  uint64_t h = fnv1a64(words, static_cast<size_t>(count) * 4u, FNV1A64_STATE_BASIS);
  // The word count goes in as one last xor-and-multiply step after the bytes.
  h ^= count;
  return h * FNV1A64_PRIME;
}
