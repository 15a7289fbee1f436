#include "app/startup/launch_resets.h"

#include "app/netplay/netplay_local_view.h"
#include "app/startup/frontend_config.h"
#include "core/bus.h"
#include "core/cycle_scale.h"
#include "core/draw_clamp.h"
#include "gpu/gpu_ports.h"
#include "gpu/renderer.h"
#include "input/mouse_policy.h"
#include "mods/mod_runtime.h"

namespace {

struct PacingCopy {
  int32_t vsync;
  bool frame_interpolation;
  int32_t frame_interpolation_fps;
  bool auto_skip_fmv;
  bool smooth_60fps;
};
PacingCopy g_first_launch{};

}  // namespace

void startup_launch_resets(int launch, bool netplay) {
  FrontendConfig& fc = frontend_config();
  mod_internal_resolution_clear();
  mouse_policy_reset();
  if (launch <= 1) {
    g_first_launch = {fc.vsync, fc.frame_interpolation, fc.frame_interpolation_fps, fc.auto_skip_fmv, fc.smooth_60fps};
  } else {
    fc.vsync = g_first_launch.vsync;
    fc.frame_interpolation = g_first_launch.frame_interpolation;
    fc.frame_interpolation_fps = g_first_launch.frame_interpolation_fps;
    fc.auto_skip_fmv = g_first_launch.auto_skip_fmv;
    fc.smooth_60fps = g_first_launch.smooth_60fps;
  }
  renderer_texture_filter(fc.texture_filtering);
  gpu_set_projection_correction(0);
  draw_clamp_enable(false);
  cycle_scale_override(false);
  if (launch > 1) bus_request_2mb();
  netplay_local_view_aspect_apply(netplay);
}
