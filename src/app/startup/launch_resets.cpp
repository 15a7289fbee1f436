/*
 * Brings mod-controlled state back to a known start, activates the loaded mods, then carries their
 * stored choices into the front end and the frame step. The order is the contract: what is cleared
 * after activation would wipe a mod's choice, and what is applied before it would miss one. The
 * override record is shared state, cleared here and read again after activation. The pacing values
 * live in a process-wide copy, taken on the first launch and written back on later ones.
 */
#include "app/startup/launch_resets.h"

#include <cstdio>

#include "app/frame/audio_handoff.h"
#include "app/frame/frame_state.h"
#include "app/frame/host_frame.h"
#include "app/netplay/netplay_local_view.h"
#include "app/startup/frontend_config.h"
#include "core/bus.h"
#include "core/cycle_scale.h"
#include "core/draw_clamp.h"
#include "core/trace_rings.h"
#include "enhance/render_pass.h"
#include "gpu/gpu_ports.h"
#include "gpu/renderer.h"
#include "gpu/widescreen_handover.h"
#include "gte/pgxp.h"
#include "host_input/mouse_policy.h"
#include "host_input/pad_frame.h"
#include "mods/mod_runtime.h"
#include "mods/title_netplay_profile.h"
#include "savestate/slots.h"

namespace {

// The initialiser in startup_launch_resets fills this by position, so a new or moved member needs
// the same change there.
struct PacingCopy {
  int32_t vsync;
  bool frame_interpolation;
  int32_t frame_interpolation_fps;
  bool auto_skip_fmv;
  bool smooth_60fps;
  double guest_frame_interval_ms;
  double pacer_interval_ms;
};
// All zero until launch 1 fills it, so a later launch must not run without a first one.
PacingCopy g_first_launch{};

// A registered title profile that declares display modes fixes the aspect of a netplay session.
void profile_fixed_aspect() {
  const TitleProfile* p = title_profile();
  // No profile, or a profile without mode bits, leaves the configured aspect alone.
  if (p == nullptr || p->mode_bits == 0) return;
  static constexpr uint32_t kModes[3][2] = {{4, 3}, {16, 9}, {21, 9}};
  const int32_t mode = title_profile_mode();
  // The mode indexes kModes, so a value outside 0..2 must return before the lookup; mode 1 gives
  // 16:9.
  if (mode < 0 || mode > 2) {
    std::fprintf(stderr, "corvaline: mod rejected invalid display aspect %u:%u\n", 0u, 0u);
    return;
  }
  FrontendConfig& fc = frontend_config();
  fc.aspect_width = static_cast<int32_t>(kModes[mode][0]);
  fc.aspect_height = static_cast<int32_t>(kModes[mode][1]);
  std::printf("corvaline: mod selected fixed display aspect %u:%u\n", kModes[mode][0], kModes[mode][1]);
}

// The fast-loading built-in's choice, stored by its setter during the activation pass: the frame step's loading
// boost turns on, paced at the multiplier (0, uncapped: boosted frames run unpaced), holding the boost for the
// release frames after a load ends (0 keeps the step's own hold).
void mod_load_acceleration() {
  const LaunchModOverrides& o = launch_mod_overrides();
  if (o.load_acceleration < 0) return;
  frontend_config().load_acceleration = true;
  // The settings are read whole, changed in a few fields and handed back, which keeps the step's
  // other settings as they were.
  FrameHandoffSettings s = frame_handoff_settings();
  s.turbo_loads = true;
  // Uncapped is stored as mode 1, other factors as themselves: a choice of 0 gives 1, a choice of
  // 4 gives 4.
  s.turbo_mode = o.load_acceleration == 0 ? 1 : o.load_acceleration;
  if (o.load_release_frames > 0) s.hold_frames = o.load_release_frames;
  frame_handoff_configure(s);
  if (o.load_acceleration == 0) {
    std::printf("corvaline: mod selected uncapped load acceleration (%d release frames)\n", o.load_release_frames);
  } else {
    std::printf("corvaline: mod selected %dx load acceleration (%d release frames)\n", o.load_acceleration,
                o.load_release_frames);
  }
}

// A previous launch's mod choice goes with it: the loading boost is mod-owned.
void clear_load_acceleration() {
  FrontendConfig& fc = frontend_config();
  // The flag records that a mod turned the boost on. Without it the frame step's settings are left
  // untouched.
  if (!fc.load_acceleration) return;
  fc.load_acceleration = false;
  FrameHandoffSettings s = frame_handoff_settings();
  const FrameHandoffSettings d = frame_handoff_default_settings();
  s.turbo_loads = false;
  s.turbo_mode = d.turbo_mode;
  s.hold_frames = d.hold_frames;
  frame_handoff_configure(s);
}

}  // namespace

LaunchModOverrides& launch_mod_overrides() {
  static LaunchModOverrides o;
  return o;
}

void startup_launch_resets(int launch, bool netplay, int32_t game_auto_ui_size) {
  FrontendConfig& fc = frontend_config();
  LaunchModOverrides& o = launch_mod_overrides();
  // The overrides go back to "none" before activation, so a mod dropped since the previous launch
  // leaves no choice behind.
  o.aspect_slot = -1;
  pad_sources_clear();
  pad_transforms_clear();
  rewind_set_title_blocked(false);
  savestate_set_unavailable(false);
  o.load_acceleration = -1;
  o.load_release_frames = 0;
  clear_load_acceleration();
  o.disc_speed = -1;
  o.instant_rate = -1;
  mod_internal_resolution_clear();
  mouse_policy_reset();
  render_threads_launch_reset();
  // The copy is taken before the mods are activated, so it holds the values from before this
  // launch's mods could change them.
  if (launch <= 1) {
    g_first_launch = {fc.vsync,        fc.frame_interpolation,           fc.frame_interpolation_fps,
                      fc.auto_skip_fmv, fc.smooth_60fps, g_pacing.guest_frame_interval_ms,
                      g_pacing.pacer_interval_ms};
  } else {
    fc.vsync = g_first_launch.vsync;
    fc.frame_interpolation = g_first_launch.frame_interpolation;
    fc.frame_interpolation_fps = g_first_launch.frame_interpolation_fps;
    fc.auto_skip_fmv = g_first_launch.auto_skip_fmv;
    fc.smooth_60fps = g_first_launch.smooth_60fps;
    g_pacing.guest_frame_interval_ms = g_first_launch.guest_frame_interval_ms;
    g_pacing.pacer_interval_ms = g_first_launch.pacer_interval_ms;
  }
  renderer_texture_filter(fc.texture_filtering);
  // Widescreen callbacks and flags that mods set.
  ws_set_auto_ui_size(game_auto_ui_size);
  ws_set_gameplay_callback(nullptr);
  ws_set_force_2d_callback(nullptr);
  gpu_set_projection_correction(0);
  ws_set_frame_class_callback(nullptr);
  mod_set_widescreen_auto_shift(0);
  draw_clamp_enable(false);
  cycle_scale_override(false);
  pgxp_clear_mod_request();
  pgxp_bind_store_ring_context(&last_store_pc, &dbg_frame_counter);
  pass_system_reset();
  // These steps are skipped on the first launch, which has no previous launch's memory request or
  // texture provider to undo.
  if (launch > 1) {
    bus_request_2mb();
    texture_bank_set_provider(nullptr);
    texture_bank_set_enabled(0);
  }
  // The gate is set before activation, and a launch without netplay closes it.
  ws_set_own_view_gate(netplay ? mod_own_view_active() : 0);
  // Everything above must be reset by now, and the steps below depend on what the mods store
  // during this call.
  mod_activate_loaded();
  // The mods' choices.
  if (netplay) profile_fixed_aspect();
  netplay_local_view_aspect_apply(netplay);
  mod_load_acceleration();
}
