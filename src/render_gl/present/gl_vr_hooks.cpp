// The VR hooks of the renderer. With the null runtime nothing is compiled in: enabling is refused, no frame
// begins and quad mode cannot be switched on; the rules below still hold for a runtime that runs.
#include "render_gl/present/gl_vr_hooks.h"

#include <cmath>

#include "core/render_pass_guard.h"
#include "render_gl/gl_backend.h"
#include "render_gl/pass/pass_services.h"

namespace {

// Stands between the renderer and the VR runtime, checking the renderer's state before a call is
// passed on. A stereo frame runs from openxr_begin, which notes the pair already published, to
// openxr_end, which submits a pair only if its id differs and hands the runtime openxr_eye_blit to
// copy the eyes. Quad mode and stereo frames exclude each other: begin is refused in quad mode,
// and the mode cannot change while a frame is open.
GlVrState& V = gl_vr;

bool frame_open() {
  XrStatus status{};
  xr_get_status(&status);
  return status.frame_open != 0;
}

bool compiled() {
  XrStatus status{};
  xr_get_status(&status);
  return status.compiled != 0;
}

const StereoStage& published() { return gl_stereo.stage[gl_stereo.published]; }

}  // namespace

int32_t openxr_enable(int32_t on) {
  gl_acquire_named("openxr_enable");
  // An open frame must reach openxr_end first, so the runtime is not switched between begin and
  // end.
  if (render_pass_active || frame_open()) return 0;
  return xr_set_enabled(on);
}

uint64_t openxr_recenter() {
  gl_acquire_named("openxr_recenter");
  return xr_recenter_space();
}

int32_t openxr_quad() {
  gl_acquire_named("openxr_quad");
  return render_pass_active ? 0 : xr_acquire_quad();
}

int32_t openxr_native_surface(double distance_m, double width_m, double units_per_meter) {
  gl_acquire_named("openxr_native_surface");
  if (render_pass_active || frame_open() || !compiled()) return 0;
  // Finiteness is tested first because a NaN distance compares false against both range bounds
  // below and would pass them.
  if (!std::isfinite(distance_m) || !std::isfinite(width_m) || !std::isfinite(units_per_meter)) return 0;
  // Distance 0 skips the ranges, so quad mode can be turned off with any finite width and unit
  // count.
  if (distance_m != 0.0 && (units_per_meter < 1.0 || units_per_meter > 65536.0 || !(width_m > 0.0) ||
                            width_m > 10.0 || distance_m < 0.25 || distance_m > 20.0)) {
    return 0;
  }
  V.native_surface = distance_m != 0.0 ? 1 : 0;
  V.quad_pending = 0;
  V.quad_distance_m = distance_m;
  V.quad_width_m = width_m;
  V.units_per_meter = units_per_meter;
  return 1;
}

int32_t openxr_begin(uint32_t width, uint32_t height, double units_per_meter) {
  gl_acquire_named("openxr_begin");
  if (V.native_surface != 0 || render_pass_active || stereo_unavailable() != 0) return 0;
  if (width == 0 || width > 1024 || height == 0 || height > 512) return 0;
  // With pair 7 published here, openxr_end submits nothing until another id, such as 8, is
  // published.
  if (gl_stereo.pair_valid != 0) V.submitted_pair_id = published().pair_id;
  return xr_begin_frame(width, height, units_per_meter);
}

int32_t openxr_view() {
  gl_acquire_named("openxr_view");
  return xr_locate_views();
}

int32_t openxr_input(XrInputState* out) {
  gl_acquire_named("openxr_input");
  return render_pass_active ? 0 : xr_poll_input(out);
}

int32_t openxr_hands(XrHandsState* out) {
  gl_acquire_named("openxr_hands");
  return xr_get_hands(out);
}

int32_t openxr_end(int32_t submit) {
  gl_acquire_named("openxr_end");
  const StereoStage& pair = published();
  if (submit != 0 && gl_stereo.pair_valid != 0 && !render_pass_active && pair.pair_id != V.submitted_pair_id) {
    xr_submit_native_frame(pair.pair_id, pair.guest_cycle);
    V.submitted_pair_id = pair.pair_id;
  }
  // Reached whether or not a pair was submitted, so a call without a new picture still ends the
  // runtime's frame.
  return xr_end_frame(nullptr, openxr_eye_blit);
}

int32_t openxr_eye_blit(uint32_t eye, uint32_t target_texture, int32_t width, int32_t height) {
  return stereo_eye_blit(eye, target_texture, width, height);
}
