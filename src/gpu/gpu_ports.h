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

// The host's per-frame work, run by the vertical blank once start-up registers it.
using HostFrameCallback = void (*)();
inline HostFrameCallback gpu_host_frame_callback = nullptr;
inline void gpu_set_host_frame_callback(HostFrameCallback callback) { gpu_host_frame_callback = callback; }
