// The GPU as the execution core reaches it: GP0/GP1 ports, GPUREAD, GPUSTAT and the vertical-blank handling.
// The GPU is not built yet: words sent to it are dropped and it reads back 0.
#pragma once

#include <cstdint>

inline void gpu_gp0_write(uint32_t /*word*/) {}
inline void gpu_gp1_write(uint32_t /*word*/) {}
inline uint32_t gpu_read_data() { return 0; }
inline uint32_t gpu_read_status() { return 0; }
inline uint32_t gp0_next_source_addr = 0;
inline void gpu_set_gp0_source(uint32_t address) { gp0_next_source_addr = address; }
// Runs once per VBlank after I_STAT bit 0 is set; the host frame hangs off it once it exists.
inline void gpu_vblank() {}
inline void gpu_host_frame_reset() {}
inline void gpu_run_deferred_host_frame() {}
inline void gpu_set_precise_nclip(bool) {}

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
inline void gpu_display_info(DisplayInfo* out) { *out = DisplayInfo{0, 0, 320, 240, 240, 0, 0, 0, 0, 1}; }
// Displayed pixels as 0xFF000000 | R << 16 | G << 8 | B, through the screen-colour model; black until the GPU exists.
inline uint32_t gpu_display_pixel_argb(const DisplayInfo* /*info*/, int32_t /*x*/, int32_t /*y*/) { return 0xFF000000u; }
inline void gpu_display_row_argb(const DisplayInfo* /*info*/, int32_t /*row*/, uint32_t* /*out*/, int32_t /*count*/) {}
inline int32_t gpu_fmv_visible_width(int32_t /*display_x*/, int32_t width) { return width; }
inline bool gpu_take_fmv_hold() { return false; }
inline void gpu_set_screen_colour_model(int /*model*/) {}

// Renderer dispatch wrappers used by presentation.
inline int renderer_get_scale() { return 1; }
inline int renderer_render_display_hires(uint32_t* /*out*/, int32_t /*pitch*/, int32_t /*x*/, int32_t /*y*/,
                                         int32_t /*w*/, int32_t /*h*/) {
  return 0;
}
inline bool renderer_has_wide_display() { return false; }

// The host's per-frame work, run by the vertical blank once start-up registers it.
using HostFrameCallback = void (*)();
inline HostFrameCallback gpu_host_frame_callback = nullptr;
inline void gpu_set_host_frame_callback(HostFrameCallback callback) { gpu_host_frame_callback = callback; }
