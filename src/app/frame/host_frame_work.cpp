// One host frame's work, in order: events and menus, the controller ports, audio, the display aspect, pacing and
// presentation.
#include <SDL.h>

#include <algorithm>
#include <numeric>

#include "app/frame/frame_input.h"
#include "app/frame/frame_env.h"
#include "app/frame/frame_pacer.h"
#include "app/frame/frame_rumble.h"
#include "app/frame/frame_state.h"
#include "app/frame/host_frame.h"
#include "app/frame/present_frame.h"
#include "app/frame/window_display.h"
#include "app/host_services.h"
#include "core/guest_exceptions.h"
#include "diag/trace_rings.h"
#include "gpu/gpu_ports.h"
#include "input/sio_port.h"
#include "savestate/menu_events.h"
#include "app/frame/audio_handoff.h"

namespace {

struct FrameWorkState {
  uint64_t counter = 0;
  bool fast = false;
  uint32_t loading_presents = 0;  // one frame in 30 is presented while loading runs fast
  uint32_t fmv_skip_presents = 0;
  FrameLimiter limiter{0};
};
FrameWorkState g_work;

}  // namespace

FrameLimiter* host_frame_limiter() { return &g_work.limiter; }

bool host_frame_ran_fast() { return g_work.fast; }

bool frame_limiter_due() {
  // Frame interpolation belongs to the OpenGL backend, which is not part of this build yet.
  if (g_present.frame_interpolation && g_frontend.gl_active) return false;
  return g_pacing.pacer_interval_ms > 0.0;
}

bool mouse_capture_allowed() {
  return !g_frontend.headless && !netplay_active() && !savestate_input_lockout_active();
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

void host_frame_work(HostFrameResult* result) {
  HostFrameResult local{};
  HostFrameResult& r = result ? *result : local;
  r = HostFrameResult{0, 0, -1};
  sched_clear_restore();
  host_state_refresh();
  ++g_work.counter;
  g_work.fast = false;
  const bool headless = g_frontend.headless;

  if (!headless) {
    // A window close or quit ends the run inside this call (it unwinds out of the host frame).
    if (!menu_handle_event()) return;
  }

  r.netplay_active = netplay_active() ? 1 : 0;
  if (!r.netplay_active) {
    if (headless) {
      pad_set_buttons(0, 0xFFFF);
      pad_set_buttons(1, 0xFFFF);
      hold_pads_apply();
    } else {
      pad_poll_frame();
      hold_pads_apply();
    }
  }

  // Rumble goes to the gamepads; a headless run only traces it when asked to.
  if (!headless || frame_env().rumble_trace) rumble_frame(frame_env().rumble_trace);

  latency_frame_begin();

  // Loading boost, FMV skip and the frame's audio.
  bool fast_loading = false, fmv_skip_frame = false;
  const FrameHandoffFlags handoff = frame_loading_audio_step(false, g_work.counter);
  fast_loading = handoff.fast_loading;
  fmv_skip_frame = handoff.fmv_skip_frame;
  g_work.fast = fast_loading || fmv_skip_frame;

  // Follow-window aspect: the display aspect keeps step with the window's shape.
  if (g_present.follow_window_aspect && g_frontend.window) {
    int w = 0, h = 0, num = 0, den = 0;
    SDL_GetWindowSize(g_frontend.window, &w, &h);
    if (follow_window_aspect(w, h, g_present.widest_aspect_num, g_present.widest_aspect_den, &num, &den) &&
        (num != g_present.aspect_num || den != g_present.aspect_den)) {
      g_present.aspect_num = num;
      g_present.aspect_den = den;
      if (g_frontend.renderer) {
        const int scale = std::max(g_present.scale, 1);
        const int lw = num * scale * 480 / den;
        SDL_RenderSetLogicalSize(g_frontend.renderer, lw, scale * 480);
        g_frontend.logical_width = lw;
      }
    }
  }

  if (headless) {
    r.skipped = 1;
    return;
  }

  host_refresh_probe(false, false);

  if (fast_loading) {
    g_work.loading_presents = (g_work.loading_presents + 1) % 30;
    if (g_work.loading_presents != 0) {
      r.skipped = 1;
      return;
    }
  }
  if (fmv_skip_frame) {
    g_work.fmv_skip_presents = (g_work.fmv_skip_presents + 1) % 30;
    if (g_work.fmv_skip_presents != 0) {
      r.skipped = 1;
      return;
    }
  }

  if (!r.netplay_active) {
    if (frame_limiter_due()) frame_limiter_wait(&g_work.limiter, g_pacing.pacer_interval_ms);
    latency_stamp(1);
  }

  if (gpu_take_fmv_hold()) return;
  frame_present();
}
