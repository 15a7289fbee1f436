// The frame loop's own diagnostics as the per-frame work calls them: the periodic frame report, the runtime
// performance diagnostics with the bench window and the frame-end stamp, the FPS read-out, the stack-depth
// profile, the present ring and the post-load probe. These measurements are not built yet: each call does
// nothing and the ring stays empty.
#pragma once

#include <cstdint>

// At the start of every host frame, in this order.
inline void frame_report_tick() {}
inline void runtime_perf_diag_tick() {}
inline void fps_telemetry_tick() {}
inline void stack_profile_sample(const void* /*frame_local*/) {}
// At every end of the per-frame work (also when the frame is left by unwinding).
inline void runtime_perf_diag_frame_end() {}
// One probe step after a state load: the frame's fast-loading flag and whether it presented.
inline void post_load_probe_step(int32_t /*turbo*/, int32_t /*reached*/) {}
// One present decision: kind 0 blank, 1 2D (4:3), 2 wide, 3 canonical; display width, lines, present width.
inline void present_ring_record(uint8_t /*kind*/, uint16_t /*width*/, uint16_t /*lines*/, uint16_t /*present_width*/) {}
