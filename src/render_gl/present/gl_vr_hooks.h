// The renderer's VR hooks over the VR runtime (enhance/vr_runtime.h): each takes the GL context from the render
// thread first. The published stereo pair they submit and copy into the runtime's swapchain images is the stereo
// services' (render_gl/pass/pass_services.h).
#pragma once

#include <cstdint>

#include "enhance/vr_runtime.h"

struct GlVrState {
  int32_t native_surface = 0;  // quad mode on
  int32_t quad_pending = 0;    // presentation has a picture for the quad
  double quad_distance_m = 0.0, quad_width_m = 0.0, units_per_meter = 0.0;
  uint64_t submitted_pair_id = 0;  // the published pair when the current VR frame began
};

inline GlVrState gl_vr;

int32_t openxr_enable(int32_t on);
uint64_t openxr_recenter();
int32_t openxr_quad();
// (0, 0, 0) turns quad mode off; otherwise distance 0.25..20 m, width (0, 10] m, 1..65536 units a metre, and only
// with a compiled runtime.
int32_t openxr_native_surface(double distance_m, double width_m, double units_per_meter);
// Refused in quad mode, while a pass runs, when stereo is unavailable or past 1024 x 512.
int32_t openxr_begin(uint32_t width, uint32_t height, double units_per_meter);
int32_t openxr_view();
int32_t openxr_input(XrInputState* out);
int32_t openxr_hands(XrHandsState* out);
// Submits the published pair once (not again without a new publish), then ends the runtime's frame.
int32_t openxr_end(int32_t submit);
// Copies the published pair's eye into the runtime's swapchain texture: a plain blit into an sRGB image at gamma
// 1, else the gamma quad (sRGB to linear for a linear image); 1 when copied.
int32_t openxr_eye_blit(uint32_t eye, uint32_t target_texture, int32_t width, int32_t height);
