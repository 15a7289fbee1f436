// What the enhancements and the debug port reach of the OpenGL renderer's render-pass, stereo and VR services:
// one record of operations that the renderer fills when it starts (gl_renderer_init). Unfilled (no OpenGL
// renderer), switching VR and recentring go to the VR runtime directly and every other VR operation refuses (0).
#pragma once

#include <cstdint>

#include "core/render_pass_guard.h"
#include "enhance/vr_runtime.h"

struct GlPassOps {
  // 0 until the renderer filled the record.
  int32_t filled;
  // The VR hooks: switching VR on and off, recentring, the flat quad, the native-surface quad mode, the stereo
  // frame loop (begin, views, input, hands, end with the published pair's submission).
  int32_t (*openxr_enable)(int32_t on);
  uint64_t (*openxr_recenter)();
  int32_t (*openxr_quad)();
  int32_t (*openxr_native_surface)(double distance_m, double width_m, double units_per_meter);
  int32_t (*openxr_begin)(uint32_t width, uint32_t height, double units_per_meter);
  int32_t (*openxr_view)();
  int32_t (*openxr_input)(XrInputState* out);
  int32_t (*openxr_hands)(XrHandsState* out);
  int32_t (*openxr_end)(int32_t submit);
};

// Without a renderer there is no context to take: refused while a pass runs or the runtime has a frame open.
inline int32_t gl_pass_direct_enable(int32_t on) {
  XrStatus status{};
  xr_get_status(&status);
  if (render_pass_active || status.frame_open != 0) return 0;
  return xr_set_enabled(on);
}
inline uint64_t gl_pass_direct_recenter() { return xr_recenter_space(); }
inline int32_t gl_pass_refuse() { return 0; }
inline int32_t gl_pass_refuse_surface(double, double, double) { return 0; }
inline int32_t gl_pass_refuse_begin(uint32_t, uint32_t, double) { return 0; }
inline int32_t gl_pass_refuse_input(XrInputState*) { return 0; }
inline int32_t gl_pass_refuse_hands(XrHandsState*) { return 0; }
inline int32_t gl_pass_refuse_end(int32_t) { return 0; }

inline GlPassOps gl_pass_ops = {
    .filled = 0,
    .openxr_enable = gl_pass_direct_enable,
    .openxr_recenter = gl_pass_direct_recenter,
    .openxr_quad = gl_pass_refuse,
    .openxr_native_surface = gl_pass_refuse_surface,
    .openxr_begin = gl_pass_refuse_begin,
    .openxr_view = gl_pass_refuse,
    .openxr_input = gl_pass_refuse_input,
    .openxr_hands = gl_pass_refuse_hands,
    .openxr_end = gl_pass_refuse_end,
};
