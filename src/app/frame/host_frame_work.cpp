// One host frame's work, in order: events and menus, the controller ports, audio, the display aspect, pacing and
// presentation.
#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <numeric>

#include "app/frame/frame_diagnostics.h"
#include "app/frame/frame_input.h"
#include "app/frame/host_control.h"
#include "app/frame/frame_env.h"
#include "app/frame/frame_pacer.h"
#include "app/frame/frame_rumble.h"
#include "app/frame/frame_state.h"
#include "app/frame/host_frame.h"
#include "app/frame/post_load_probe.h"
#include "app/frame/present_frame.h"
#include "app/frame/window_display.h"
#include "app/host_services.h"
#include "app/netplay/netplay_library.h"
#include "app/netplay/netplay_session.h"
#include "core/game_entry.h"
#include "core/guest_exceptions.h"
#include "core/timing.h"
#include "core/trace_rings.h"
#include "gpu/gpu_ports.h"
#include "input/sio_port.h"
#include "host_input/pad_frame.h"
#include "overlay/capture.h"
#include "render_gl/gl_backend.h"
#include "savestate/rollback_check.h"
#include "gpu/widescreen.h"
#include "menus/menu_events.h"
#include "menus/menu_run.h"
#include "menus/savestate_menu.h"
#include "app/frame/audio_handoff.h"
#include "app/frame/frame_shortcuts.h"
#include "app/startup/frontend_config.h"
#include "host_input/hotkeys.h"
#include "host_input/input_binding.h"
#include "host_input/keybinds.h"
#include "host_input/mouse_policy.h"
#include "menus/osd.h"
#include "savestate/slots.h"

namespace {

struct FrameWorkState {
  uint64_t counter = 0;
  bool fast = false;
  uint32_t loading_presents = 0;  // one frame in 30 is presented while loading runs fast
  uint32_t fmv_skip_presents = 0;
  uint64_t turbo_frames = 0;  // frames that ran fast while loading
  FrameLimiter limiter{0};
};
FrameWorkState g_work;

}  // namespace

// Player 1's gamepad buttons 0..25 as a mask (none without a gamepad).
static uint32_t player1_gamepad_buttons() {
  const InputBinding* p = input_binding(0);
  if (p == nullptr || p->gamepad == nullptr) return 0;
  uint32_t held = 0;
  for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX && b < 26; ++b) {
    if (SDL_GameControllerGetButton(p->gamepad, static_cast<SDL_GameControllerButton>(b))) held |= 1u << b;
  }
  return held;
}

FrameLimiter* host_frame_limiter() { return &g_work.limiter; }

// The pacing wait, its time counted for the frame report and the performance diagnostics.
static void paced_wait(double interval_ms) {
  const uint64_t t0 = SDL_GetPerformanceCounter();
  frame_limiter_wait(&g_work.limiter, interval_ms);
  frame_pacer_time_add(SDL_GetPerformanceCounter() - t0);
}

bool host_frame_ran_fast() { return g_work.fast; }

bool frame_limiter_due() {
  // The OpenGL backend's temporal blending paces its own presents.
  if (g_present.frame_interpolation && g_frontend.gl_active && interpolation_active()) return false;
  return g_pacing.pacer_interval_ms > 0.0;
}

bool mouse_capture_allowed() {
  const int32_t record[10] = {0,
                              g_frontend.headless ? 1 : 0,
                              netplay_active() ? 1 : 0,
                              netplay_resimulating() ? 1 : 0,
                              rbcheck_window_open() ? 1 : 0,
                              rbcheck_busy() ? 1 : 0,
                              cycle_clock.budget_active ? 1 : 0,
                              savestate_menu_state().open ? 1 : 0,
                              rewind_open() != 0 ? 1 : 0,
                              savestate_input_lockout_active() ? 1 : 0};
  return pad_record_is_empty(record);
}

bool follow_window_aspect(int w, int h, int widest_num, int widest_den, int* num, int* den) {
  if (w <= 0 || h <= 0) return false;
  if (3LL * (w - 1) <= 4LL * h) {
    *num = 4, *den = 3;
  } else if (widest_num > 0 && widest_den > 0 && static_cast<int64_t>(w) * widest_den >=
                                                      static_cast<int64_t>(h) * widest_num) {
    *num = widest_num, *den = widest_den;
  } else {
    const int g = std::max(std::gcd(w, h), 1);
    *num = w / g, *den = h / g;
  }
  return true;
}

bool follow_window_aspect_step(int window_w, int window_h) {
  PresentSettings& p = g_present;
  int num = 0, den = 0;
  if (!follow_window_aspect(window_w, window_h, p.widest_aspect_num, p.widest_aspect_den, &num, &den)) return false;
  if (p.native_widescreen && int64_t(num) * 3 > int64_t(den) * 4) gl_clamp_wide_aspect(ws_base_width(), &num, &den);
  if (num == p.aspect_num && den == p.aspect_den) return false;
  p.aspect_num = num;
  p.aspect_den = den;
  set_display_aspect(num, den);
  if (g_frontend.renderer) {
    const int scale = std::max(p.scale, 1);
    const int lw = num * scale * 480 / den;
    SDL_RenderSetLogicalSize(g_frontend.renderer, lw, scale * 480);
    g_frontend.logical_width = lw;
  }
  display_layout_update();
  return true;
}

void boot_lock_step() {
  if (g_present.boot_43_lock) {
    if (!game_entry_reached()) return;
    g_present.boot_43_lock = false;
    host_control().layout_mode = -1;
  }
  display_layout_update();
}

namespace {

// Late input: the pads are read again right before presenting, so input latency counts from this poll. False
// when the host events end the frame.
bool low_latency_input_poll() {
  SDL_GameControllerUpdate();
  if (mouse_policy_active()) {
    mouse_policy_update(g_frontend.window, mouse_capture_allowed());
    if (!menu_handle_event()) return false;
    if (savestate_menu_state().open) savestate_menu_loop();
    if (rewind_open()) rewind_modal_loop();
    mouse_policy_update(g_frontend.window, mouse_capture_allowed());
  } else {
    SDL_PumpEvents();
  }
  pad_poll_frame();
  hold_pads_apply();
  latency_restamp_begin();
  return true;
}

// The frame-end stamp of the performance diagnostics, also when the frame is left by unwinding.
struct FrameEndStamp {
  ~FrameEndStamp() { runtime_perf_diag_frame_end(); }
};

}  // namespace

// Diagnostics, then the overlay work.
static void frame_diagnostics_and_overlay(const FrameEndStamp* frame_end_stamp) {
  frame_report_tick();
  runtime_perf_diag_tick();
  fps_telemetry_tick();
  stack_profile_sample(frame_end_stamp);
  const uint64_t t0 = SDL_GetPerformanceCounter();
  overlay_autocapture_tick();
  const uint64_t t1 = SDL_GetPerformanceCounter();
  if (const OverlayCompilerOps* ops = overlay_autocompile_ops(); ops != nullptr && ops->pump != nullptr) ops->pump();
  frame_overlay_time_add(t1 - t0, SDL_GetPerformanceCounter() - t1);
}

// The host events, the menus and the pad shortcuts' edges. False when the host events end the frame.
static bool host_events_and_menus(const FrontendConfig& fc) {
  mouse_policy_update(g_frontend.window, mouse_capture_allowed());
  // A window close or quit ends the run inside this call (it unwinds out of the host frame).
  if (!menu_handle_event()) return false;
  bool held[4];
  for (int a = 0; a < 4; ++a) held[a] = pad_shortcut_held(a, fc.pad_codes[a]);
  ShortcutEdges& edges = frame_shortcut_edges();
  shortcut_edges_step(&edges, held);
  osd_frame_tick();
  osd_update_clock(SDL_GetTicks());
  if (savestate_menu_state().open) savestate_menu_loop();
  if (rewind_open()) rewind_modal_loop();
  return true;
}

// The controller ports, outside a netplay session: a headless run mashes or releases every button.
static void controller_ports_step(bool headless) {
  pad_frame_latch_reset();
  if (!rbcheck_replaying()) {
    if (headless) {
      uint16_t word = 0xFFFF;
      if (rbcheck_mash_input(&word)) {
        input_apply_player1_buttons(word);
      } else {
        pad_set_buttons(0, 0xFFFF);
        pad_set_buttons(1, 0xFFFF);
      }
      hold_pads_apply();
    } else {
      pad_poll_frame();
      hold_pads_apply();
    }
  }
  rbcheck_frame(0);
}

// Follow-window aspect: the display aspect keeps step with the window's shape. The boot screens stay at 4:3
// until the game's entry.
static void display_aspect_step() {
  if (g_present.follow_window_aspect && g_frontend.window) {
    int w = 0, h = 0;
    SDL_GetWindowSize(g_frontend.window, &w, &h);
    follow_window_aspect_step(w, h);
  }
  boot_lock_step();
}

// Fast forward: the keyboard hotkey (with the window focused), the toggle or the pad shortcut. True when the
// frame is skipped; *held says whether fast forward is held.
static bool fast_forward_frame_step(const FrontendConfig& fc, bool* held) {
  bool ff_held = frame_shortcut_edges().fast_forward_toggle || pad_shortcut_held(2, fc.pad_codes[2]);
  if (!ff_held && (g_frontend.window == nullptr || (SDL_GetWindowFlags(g_frontend.window) & SDL_WINDOW_INPUT_FOCUS))) {
    int n = 0;
    const uint8_t* keys = SDL_GetKeyboardState(&n);
    if (keys != nullptr && n >= SDL_NUM_SCANCODES) {
      static uint8_t masked[SDL_NUM_SCANCODES];
      keybinds_mask_suppressed(keys, masked);
      ff_held = host_keymap_held(1, masked, static_cast<int32_t>(SDL_GetModState()));
    }
  }
  *held = ff_held;
  const int speed = frame_env().fast_forward_speed;
  host_control().fast_forward_active = ff_held;
  const FastForwardStep ff =
      fast_forward_step(&frame_fast_forward(), ff_held, speed, g_pacing.pacer_interval_ms,
                        frame_shortcut_edges().fast_forward_toggle);
  if (!ff_held) return false;
  g_work.fast = true;
  if (ff.toast) {
    char text[32];
    if (speed < 0) std::snprintf(text, sizeof text, "Fast forward: max");
    else std::snprintf(text, sizeof text, "Fast forward: %dx", speed);
    host_notice(text, 900);
  }
  if (ff.limiter_ms > 0.0) {
    paced_wait(ff.limiter_ms);
    latency_stamp(1);
  }
  return ff.skip;
}

// While loading runs fast, and while an FMV is skipped, one frame in 30 is presented. True when the frame is
// skipped; *loading_wait says whether the loading boost already paced the frame.
static bool loading_and_fmv_skip_step(bool fast_loading, bool fmv_skip_frame, bool* loading_wait) {
  if (fast_loading) {
    ++g_work.turbo_frames;
    const int32_t mode = frame_handoff_settings().turbo_mode;
    if (mode >= 2 && g_pacing.pacer_interval_ms > 0.0) {
      paced_wait(g_pacing.pacer_interval_ms / mode);
      latency_stamp(1);
      *loading_wait = true;
    }
    g_work.loading_presents = (g_work.loading_presents + 1) % 30;
    if (g_work.loading_presents != 0) return true;
  }
  if (fmv_skip_frame) {
    g_work.fmv_skip_presents = (g_work.fmv_skip_presents + 1) % 30;
    if (g_work.fmv_skip_presents != 0) return true;
  }
  return false;
}

// Pacing, then the late input poll, outside netplay and rollback checks. False when the host events end the
// frame.
static bool pacing_and_late_input(const FrontendConfig& fc, bool ff_held, bool loading_wait) {
  if (!ff_held && !loading_wait) {
    if (frame_limiter_due()) paced_wait(g_pacing.pacer_interval_ms);
    latency_stamp(1);
  }
  return !(fc.low_latency_input && !rbcheck_window_open() && !low_latency_input_poll());
}

void host_frame_work(HostFrameResult* result) {
  HostFrameResult local{};
  HostFrameResult& r = result ? *result : local;
  r = HostFrameResult{0, 0, -1};
  sched_clear_restore();
  host_state_refresh();
  ++g_work.counter;
  g_work.fast = false;
  host_control().fast_forward_active = false;
  const bool headless = g_frontend.headless;
  mouse_policy_update(g_frontend.window, mouse_capture_allowed());
  const FrameEndStamp frame_end_stamp;
  bool fast_loading = false, presented = false;
  // Ending the frame: the post-load probe sees this frame's fast-loading flag and whether it presented.
  auto end_frame = [&]() { post_load_probe_step(fast_loading ? 1 : 0, presented ? 1 : 0); };
  auto skip_frame = [&]() {
    r.skipped = 1;
    end_frame();
  };

  frame_diagnostics_and_overlay(&frame_end_stamp);

  // Pad shortcuts: the buttons they name are hidden from the game while held.
  const FrontendConfig& fc = frontend_config();
  shortcut_mask_update(&frame_shortcut_latch(), fc.pad_codes, g_rewind_enabled && !rewind_title_blocked(),
                       player1_gamepad_buttons());

  if (!headless && !host_events_and_menus(fc)) {
    end_frame();
    return;
  }

  r.netplay_active = netplay_active() ? 1 : 0;
  if (!r.netplay_active) controller_ports_step(headless);

  // Rumble goes to the gamepads; a headless run only traces it when asked to.
  if (!headless || frame_env().rumble_trace) rumble_frame(frame_env().rumble_trace);

  latency_frame_begin();

  // Loading boost, FMV skip and the frame's audio.
  bool fmv_skip_frame = false;
  const FrameHandoffFlags handoff = frame_loading_audio_step(false, g_work.counter);
  fast_loading = handoff.fast_loading;
  fmv_skip_frame = handoff.fmv_skip_frame;
  g_work.fast = fast_loading || fmv_skip_frame;

  // Registered frame callbacks, in order.
  host_run_frame_callbacks();

  display_aspect_step();

  if (headless) {
    skip_frame();
    return;
  }

  host_refresh_probe(false, false);

  bool ff_held = false;
  if (fast_forward_frame_step(fc, &ff_held)) {
    skip_frame();
    return;
  }

  bool loading_wait = false;
  if (loading_and_fmv_skip_step(fast_loading, fmv_skip_frame, &loading_wait)) {
    skip_frame();
    return;
  }

  if (!r.netplay_active && !rbcheck_busy() && !pacing_and_late_input(fc, ff_held, loading_wait)) {
    end_frame();
    return;
  }

  if (gpu_take_fmv_hold()) {
    end_frame();
    return;
  }
  frame_present();
  netplay_timing_sample();
  presented = true;
  end_frame();
}

void host_frame_netplay_tail(const HostFrameResult& r) {
  if (!r.netplay_active) return;
  if (!sched_exit_requested()) netplay_frame_pump(r.netplay_tick);
  if (r.skipped || sched_exit_requested() || netplay_resimulating()) return;
  if (!gpu_display_is_24bit() && netplay_frames_to_drop() > 0) {
    netplay_drop_frame();
    return;
  }
  if (frame_limiter_due()) {
    paced_wait(g_pacing.pacer_interval_ms);
    latency_stamp(1);
  }
}
