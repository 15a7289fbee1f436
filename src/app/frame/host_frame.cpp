/*
 * Runs the host's side of one guest video frame and starts the render thread once per launch.
 * host_frame counts the frame, lets the frame body fill a result record, publishes watchdog data,
 * steps the render thread and the resolution controllers, then hands the record to the netplay
 * tail. The steps after the body read what it left behind, such as whether the frame ran fast, so
 * they cannot move ahead of it.
 */
#include "app/frame/host_frame.h"

#include <SDL.h>

#include <atomic>
#include <cstdio>

#include "app/frame/dynres_host.h"
#include "app/frame/frame_pacer.h"
#include "app/frame/frame_state.h"
#include "app/frame/present_frame.h"
#include "app/startup/renderer_choice.h"
#include "core/trace_rings.h"
#include "gpu/renderer.h"
#include "render_gl/gl_backend.h"
#include "savestate/rollback_check.h"
#include "app/startup/video_standard.h"
#include "mdec/mdec.h"
#include "core/game_entry.h"
#include "gpu/gpu_ports.h"
#include "overlay/capture.h"
#include "core/fatal_halt.h"
#include "core/guest_exceptions.h"
#include "diag/watchdog.h"

namespace {
// Borrowed pointer, read again at the end of each frame: the observer must outlive its
// registration, and null turns the callback off.
const AppFrameObserver* g_observer = nullptr;
// Read by the render thread (its coherence log and shots stamp the host frame).
std::atomic<uint64_t> g_frames{0};
RenderThreadStart g_render_thread_start;
}  // namespace

void render_threads_launch_reset() { g_render_thread_start = RenderThreadStart{}; }

void render_threads_frame_step(RenderThreadStart* start, const VideoEnv& env) {
  if (!env.render_thread) return;
  if (!start->done) {
    // Latched before the attempt, so a failed start prints its message once and later frames skip
    // the whole block.
    start->done = true;
    set_present_thread(env.present_thread ? 1 : 0, env.present_thread_slots);
    if (g_frontend.gl_active && renderer_id() == RendererKind::opengl && render_thread_start(env.render_thread_frames) != 0) {
      std::printf("corvaline: render thread on (OpenGL, %d frame(s) in flight)\n", env.render_thread_frames);
      if (env.frame_generation) {
        frame_generation_method(env.frame_generation_method);
        frame_generation(1);
        std::printf("corvaline: Smooth motion (frame generation) on (render thread, from surplus only)\n");
      }
    } else {
      std::printf("corvaline: render thread requested but not started (needs the OpenGL backend without netplay, "
                  "frame interpolation or a 24-bit display)\n");
      if (env.frame_generation) std::printf("corvaline: Smooth motion (frame generation) needs the render thread; off\n");
    }
    std::fflush(stdout);
  }
  if (env.frame_generation) {
    // The maximum refresh rate is used only in vsync mode 2 and when it is known; otherwise the
    // plain host rate stands.
    const double display = g_pacing.vsync_mode == 2 && g_pacing.host_refresh_max_hz > 0.0 ? g_pacing.host_refresh_max_hz
                                                                                           : g_pacing.host_refresh_hz;
    // An interval of 20 ms gives 1000 / 20 = 50 guest frames per second; an interval of 0 gives
    // 0.0 instead of a division by zero.
    const double interval = g_pacing.guest_frame_interval_ms;
    set_frame_generation_rates(display, interval > 0.0 ? 1000.0 / interval : 0.0);
  }
  ineligible();
  // A run whose OpenGL path can no longer draw ends here (its status is then 1) rather than going on blind.
  if (gl_cannot_draw() != nullptr && !sched_exit_requested()) {
    // The origin is set only when no exit is pending, so an earlier exit keeps its own.
    set_exit_origin("opengl_cannot_draw");
    sched_request_exit();
  }
}

// This frame's observations for the dynamic-resolution controllers.
static void dynres_host_frame() {
  DynresFrameFacts facts{};
  // This call writes first so that the fields set below win over it; without a window, the window
  // size stays as it left it.
  dynres_frame_facts_previous(&facts);
  DisplayInfo d{};
  gpu_display_info(&d);
  facts.entry_reached = game_entry_reached();
  facts.display_24bit_or_off = d.depth24 != 0 || d.disabled != 0;
  facts.mdec_within_2 = mdec_recently_active(2);
  facts.ran_fast = host_frame_ran_fast();
  facts.overlay_compiling = overlay_autocompile_busy();
  facts.resimulating = false;  // netplay is absent
  if (g_frontend.window != nullptr) SDL_GL_GetDrawableSize(g_frontend.window, &facts.window_w, &facts.window_h);
  facts.render_thread = render_thread_active();
  dynres_frame_step(facts, SDL_GetPerformanceCounter());
}

void host_frame_set_observer(const AppFrameObserver* observer) { g_observer = observer; }

void host_frame() {
  ++g_frames;
  ++dbg_frame_counter;  // the frame number every trace record carries and the watchdog watches
  // A terminating signal ends the run here, on the emulation thread.
  sched_poll_signal_exit();
  video_standard_pacing_update();
  HostFrameResult result{0, 0, -1};
  host_frame_work(&result);
  watchdog_note_present_slow(present_slow_count());
  watchdog_note_present_vsync_disabled(present_vsync_disabled());
  watchdog_publish();
  render_threads_frame_step(&g_render_thread_start, video_env());
  rbcheck_load_at_present();
  // The dynamic-resolution controllers run only while the OpenGL backend presents.
  if (dynres_on() && g_frontend.gl_active) dynres_host_frame();
  host_frame_netplay_tail(result);
  if (g_observer && g_observer->after_host_frame) g_observer->after_host_frame(g_observer->user, g_frames);
}

// Relaxed order is enough: a caller on another thread gets just the number, and no other data is
// published through it.
uint64_t host_frame_count() { return g_frames.load(std::memory_order_relaxed); }
