// The host control setters that mods, menus and the debug port call at run time. Every setter validates its
// arguments first: a rejection prints its line and changes nothing.
#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/frame/frame_input.h"
#include "app/frame/frame_state.h"
#include "app/frame/host_control.h"
#include "app/frame/host_frame.h"
#include "app/startup/frontend_config.h"
#include "app/startup/launch_resets.h"
#include "gpu/renderer.h"
#include "gpu/widescreen_handover.h"
#include "menus/osd.h"
#include "render_gl/gl_backend.h"
#include "savestate/slots.h"

namespace {

// An aspect of 1..99 each, no narrower than 4:3.
bool aspect_valid(uint32_t num, uint32_t den) {
  // Cross-multiplying avoids rounding: 16:9 passes with 48 >= 36, 5:4 fails with 15 < 16. The
  // lower bound on den also keeps later divisions by it away from zero.
  return num >= 1 && num <= 99 && den >= 1 && den <= 99 && uint64_t(num) * 3 >= uint64_t(den) * 4;
}

// A rate of 0 (uncapped or display refresh) or 60..1000 per second.
bool rate_valid(uint32_t rate) { return rate == 0 || (rate >= 60 && rate <= 1000); }

// Holds 63 characters and the terminator; a longer notice is cut.
char g_notice[64] = {};
uint32_t g_notice_ms = 0;

}  // namespace

// A null text becomes an empty notice. The display gets the stored copy, so it shows the same cut
// text that host_last_notice returns.
void host_notice(const char* text, uint32_t ms) {
  std::snprintf(g_notice, sizeof g_notice, "%s", text ? text : "");
  g_notice_ms = ms;
  osd_toast(g_notice, ms);
}

// The pointer refers to the shared buffer, so the next notice changes what it reads; copy the text
// to keep it.
const char* host_last_notice(uint32_t* ms) {
  if (ms) *ms = g_notice_ms;
  return g_notice;
}

// Stores the aspect without touching the layout. A later display_layout_update sees that the
// numbers differ from those it last applied and takes them over.
int host_set_fixed_aspect(uint32_t num, uint32_t den) {
  if (!aspect_valid(num, den)) {
    std::fprintf(stderr, "corvaline: mod rejected invalid display aspect %u:%u\n", num, den);
    return 0;
  }
  g_present.aspect_num = static_cast<int>(num);
  g_present.aspect_den = static_cast<int>(den);
  g_present.follow_window_aspect = false;
  std::printf("corvaline: mod selected fixed display aspect %u:%u\n", num, den);
  return 1;
}

int host_set_adaptive_aspect(uint32_t max_num, uint32_t max_den) {
  // 0:0 alone means no limit; 0:9 goes on to the aspect check and is rejected.
  const bool unbounded = max_num == 0 && max_den == 0;
  if (!unbounded && !aspect_valid(max_num, max_den)) {
    std::fprintf(stderr, "corvaline: mod rejected invalid adaptive display aspect %u:%u\n", max_num, max_den);
    return 0;
  }
  PresentSettings& p = g_present;
  // The current aspect stays as the starting point; the arguments set just the upper bound, with
  // 0:0 stored as "none".
  p.follow_window_aspect = true;
  p.widest_aspect_num = static_cast<int>(max_num);
  p.widest_aspect_den = static_cast<int>(max_den);
  if (unbounded) {
    std::printf(
        "corvaline: mod selected adaptive display aspect (initial %d:%d, fit to window, no upper aspect "
        "limit)\n",
        p.aspect_num, p.aspect_den);
  } else {
    std::printf("corvaline: mod selected adaptive display aspect (initial %d:%d, range 4:3 through %u:%u)\n",
                p.aspect_num, p.aspect_den, max_num, max_den);
  }
  return 1;
}

int host_set_vblank_rate(uint32_t rate) {
  if (!rate_valid(rate)) {
    std::fprintf(stderr, "corvaline: mod rejected invalid native VBlank rate %u FPS\n", rate);
    return 0;
  }
  // A rate of 120 gives 8.3333 ms. Rate 0 is handled apart to avoid dividing by zero, and its
  // interval of 0 stands for uncapped.
  const double ms = rate == 0 ? 0.0 : 1000.0 / rate;
  host_control().vblank_override = true;
  // Both intervals change together, so the guest frame and the pacer run at the same rate.
  g_pacing.guest_frame_interval_ms = ms;
  g_pacing.pacer_interval_ms = ms;
  // At 60 the vsync mode stays as it was; every other accepted rate, 0 included, turns it off.
  if (rate != 60) g_pacing.vsync_mode = 0;
  if (rate == 0) std::printf("corvaline: mod selected uncapped native guest VBlank pacing\n");
  else std::printf("corvaline: mod selected native guest VBlank pacing at %u FPS (%.4f ms/frame)\n", rate, ms);
  return 1;
}

// Switches the configuration to OpenGL and turns vsync off in both the configuration and the live
// pacing values. The guest frame interval is left alone, so game speed does not depend on the
// chosen rate.
int host_set_interpolation_rate(uint32_t rate) {
  if (!rate_valid(rate)) {
    std::fprintf(stderr, "corvaline: mod rejected invalid interpolated frame rate %u FPS\n", rate);
    return 0;
  }
  FrontendConfig& fc = frontend_config();
  fc.renderer = RendererKind::opengl;
  fc.vsync = 0;
  g_pacing.vsync_mode = 0;
  fc.frame_interpolation = true;
  g_present.frame_interpolation = true;
  fc.frame_interpolation_fps = static_cast<int32_t>(rate);
  if (rate == 0) {
    std::printf(
        "corvaline: mod selected display-refresh presentation-only temporal blending; guest timing remains "
        "stock (no motion vectors)\n");
  } else {
    std::printf(
        "corvaline: mod selected presentation-only temporal blending at %u presents/s; guest timing "
        "remains stock (no motion vectors)\n",
        rate);
  }
  return 1;
}

int host_set_interpolation_blend(uint32_t blend) {
  static const char* const kNames[3] = {"linear crossfade", "motion-adaptive clarity",
                                        "hold (render passes supply in-between frames)"};
  // This check also guards the index into the three names below.
  if (blend > 2) {
    std::fprintf(stderr, "corvaline: mod rejected invalid frame-interpolation blend %u\n", blend);
    return 0;
  }
  host_control().interpolation_blend = static_cast<int32_t>(blend);
  // The value is kept in the host state and also handed on at once; the two must stay equal.
  set_interpolation_blend(static_cast<int32_t>(blend));
  std::printf("corvaline: frame-interpolation blend = %s\n", kNames[blend]);
  return 1;
}

int host_set_interpolation_source(uint32_t source) {
  if (source > 1) {
    std::fprintf(stderr, "corvaline: mod rejected invalid frame-interpolation source %u\n", source);
    return 0;
  }
  host_control().interpolation_source = static_cast<int32_t>(source);
  std::printf("corvaline: frame-interpolation source = %s\n", source == 0 ? "every guest VBlank" : "guest frame flips");
  return 1;
}

int host_set_auto_skip_fmv(uint32_t value) {
  if (value > 1) {
    // The value is printed as the signed number a mod passed (2^32 - 1 reads -1).
    std::fprintf(stderr, "corvaline: mod rejected invalid auto-skip-FMV value %d\n", static_cast<int32_t>(value));
    return 0;
  }
  frontend_config().auto_skip_fmv = value != 0;
  std::printf("corvaline: mod %s automatic FMV skipping\n", value != 0 ? "enabled" : "disabled");
  return 1;
}

// Zero is accepted for both values, and the limits 1024 and 60 are themselves allowed. The values
// are left in the launch overrides.
int host_set_load_acceleration(uint32_t multiplier, uint32_t release_frames) {
  if (multiplier > 1024 || release_frames > 60) {
    std::fprintf(stderr, "corvaline: mod rejected load acceleration (multiplier %u, release frames %u)\n", multiplier,
                 release_frames);
    return 0;
  }
  LaunchModOverrides& o = launch_mod_overrides();
  o.load_acceleration = static_cast<int32_t>(multiplier);
  o.load_release_frames = static_cast<int32_t>(release_frames);
  return 1;
}

// Two forms are accepted. A divisor of 1..1024 ignores the budget: (4, 0) stores speed 4 and
// instant rate -1. A divisor of 0 needs a budget of 1..256: (0, 16) stores speed 0 and instant
// rate 16. (0, 0) is rejected.
int host_set_disc_speed(uint32_t divisor, uint32_t instant_budget) {
  const bool divided = divisor >= 1 && divisor <= 1024;
  const bool instant = divisor == 0 && instant_budget >= 1 && instant_budget <= 256;
  if (!divided && !instant) {
    std::fprintf(stderr, "corvaline: mod rejected disc speed (divisor %u, instant budget %u)\n", divisor,
                 instant_budget);
    return 0;
  }
  LaunchModOverrides& o = launch_mod_overrides();
  o.disc_speed = static_cast<int32_t>(divisor);
  o.instant_rate = divided ? -1 : static_cast<int32_t>(instant_budget);
  return 1;
}

int host_set_controller_mode(uint32_t player, uint32_t mode) {
  // The player test protects a two-element array; a negative number from a mod arrives as a huge
  // unsigned one and fails too. Mode 0 is rejected, so this setter cannot clear an override.
  if (player > 1 || (mode != 1 && mode != 2)) {
    std::fprintf(stderr, "corvaline: mod rejected controller-mode override (player %u, mode %u)\n", player, mode);
    return 0;
  }
  host_control().controller_mode_override[player] = static_cast<int32_t>(mode);
  return 1;
}

int host_set_controller_policy(uint32_t player, void (*callback)(), uint32_t initial_mode, uint32_t flag) {
  if (callback == nullptr || player > 1 || (initial_mode != 1 && initial_mode != 2)) {
    std::fprintf(stderr, "corvaline: mod rejected controller-presentation policy (player %u, initial mode %u)\n",
                 player, initial_mode);
    return 0;
  }
  // Replaces the player's whole policy, so nothing of an earlier registration remains.
  host_control().controller_policy[player] = HostControlState::ControllerPolicy{callback, initial_mode, flag != 0};
  return 1;
}

void set_scanlines_option(bool on, float strength) {
  FrontendConfig& fc = frontend_config();
  fc.scanlines = on;
  // NaN fails both comparisons and is never stored.
  if (strength >= 0.0f && strength <= 1.0f) fc.scanline_strength = strength;
  // Passes the stored strength, not the argument: a call with 1.5 still switches the overlay, at
  // the strength kept from before.
  set_scanlines(on ? 1 : 0, static_cast<float>(fc.scanline_strength));
}

bool scanlines_option(float* strength) {
  const FrontendConfig& fc = frontend_config();
  if (strength) *strength = static_cast<float>(fc.scanline_strength);
  return fc.scanlines;
}

void host_set_texture_filter(uint32_t filter) {
  if (filter > 2) return;
  frontend_config().texture_filtering = static_cast<int32_t>(filter);
  renderer_texture_filter(static_cast<int>(filter));
}

int host_enable_pad_shortcut(uint32_t action) {
  if (action > 3) return 0;
  // Bits add up over calls: actions 0 and 2 give 0b101. Nothing here clears one again.
  g_pad_shortcut_enable_bits |= 1u << action;
  return 1;
}

void host_set_rewind_blocked(int flag) { rewind_set_title_blocked(flag != 0); }

void host_set_savestates_unavailable(int flag) { savestate_set_unavailable(flag != 0); }

int host_set_auto_ui_size(uint32_t value) {
  if (value > 1) return 0;
  ws_set_auto_ui_size(static_cast<int32_t>(value));
  return 1;
}

int host_set_rumble(uint32_t player, uint32_t small_on, uint32_t large) {
  if (player > 1) return 0;
  // Netplay would redirect or drop requests here (re-simulation, remote seats); it is absent.
  HostControlState::RumbleOverride& r = host_control().rumble_request[player];
  r.small_on = small_on != 0 ? 1 : 0;
  // Cut before narrowing: 300 becomes 255, where a bare cast to 8 bits would leave 44.
  r.large_level = static_cast<uint8_t>(std::min<uint32_t>(large, 255));
  r.active = 1;
  // Each request restarts the 8-frame window. A request with both motors at zero replaces an
  // earlier one and so ends its effect.
  r.frame_stamp = static_cast<uint32_t>(host_frame_count());
  return 1;
}

void host_rumble_raise(int player, uint32_t host_frame, uint8_t* small, uint8_t* large) {
  if (player < 0 || player > 1) return;
  const HostControlState::RumbleOverride& r = host_control().rumble_request[player];
  // A stamp of 100 covers frames 100 to 107. The unsigned difference stays right when the counter
  // wraps, and a frame before the stamp gives a huge value and is refused.
  if (!r.active || host_frame - r.frame_stamp > 7) return;
  // The override can strengthen the game's rumble but not weaken it: a nonzero small-motor value
  // stays, and the large motor takes the higher level.
  if (r.small_on && *small == 0) *small = 0xFF;
  *large = std::max(*large, r.large_level);
}

void set_native_wide(int flag) {
  g_present.native_widescreen = flag != 0;
  // The layout step computes modes 0 to 2, so -1 never matches and defeats its early return for
  // unchanged values. During the 4:3 boot lock the step returns before that test, and the -1 waits
  // for the first update after the lock.
  host_control().layout_mode = -1;
  display_layout_update();
}

bool native_wide_enabled() { return g_present.native_widescreen; }

int set_fixed_display_aspect(uint32_t num, uint32_t den, bool adaptive) {
  // The adaptive branch just stores its settings; the renderer size and the layout are not updated
  // here.
  if (adaptive) return host_set_adaptive_aspect(num, den);
  // Must succeed before anything below runs, since the width calculation divides by den.
  if (host_set_fixed_aspect(num, den) == 0) return 0;
  set_display_aspect(static_cast<int32_t>(num), static_cast<int32_t>(den));
  if (g_frontend.renderer != nullptr) {
    const int scale = std::max(g_present.scale, 1);
    // Multiplying before dividing keeps the precision: 16:9 at scale 2 gives 16 * 960 / 9 = 1706,
    // with the fraction dropped. At scale 1, 4:3 gives 640.
    const int lw = static_cast<int>(num) * (scale * 480) / static_cast<int>(den);
    SDL_RenderSetLogicalSize(g_frontend.renderer, lw, scale * 480);
    g_frontend.logical_width = lw;
  }
  host_control().layout_mode = -1;
  display_layout_update();
  return 1;
}

int set_window_size(int32_t w, int32_t h) {
  // Both limits are inclusive. Without a window the call fails before reaching SDL.
  if (w < 64 || h < 64 || w > 16384 || h > 16384 || g_frontend.window == nullptr) return 0;
  SDL_SetWindowSize(g_frontend.window, w, h);
  return 1;
}

bool fast_forward_active() { return host_control().fast_forward_active; }

void host_video_info(int32_t* preset, int32_t* reference_lines, int32_t* requested_scale, int32_t* hidpi_window,
                     int32_t* window_w, int32_t* window_h, int32_t* drawable_w, int32_t* drawable_h) {
  const FrontendConfig& fc = frontend_config();
  int ww = 0, wh = 0, dw = 0, dh = 0;
  if (g_frontend.window != nullptr) {
    SDL_GetWindowSize(g_frontend.window, &ww, &wh);
    // The drawable size is in pixels and can exceed the window size on a high-density display,
    // hence the separate outputs.
    SDL_GL_GetDrawableSize(g_frontend.window, &dw, &dh);
  }
  if (preset) *preset = fc.internal_resolution;
  if (reference_lines) *reference_lines = fc.resolution_reference_lines;
  // The scale comes from the live presentation settings, while the preset and the reference lines
  // come from the configuration.
  if (requested_scale) *requested_scale = g_present.scale;
  if (hidpi_window) *hidpi_window = g_frontend.high_pixel_density ? 1 : 0;
  if (window_w) *window_w = ww;
  if (window_h) *window_h = wh;
  if (drawable_w) *drawable_w = dw;
  if (drawable_h) *drawable_h = dh;
}
