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
