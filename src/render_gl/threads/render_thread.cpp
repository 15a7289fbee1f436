// The render-thread mode of the OpenGL renderer: its start and stop, the context callback of the ring, the gate
// that every immediate operation passes, the queue decision of the queued table and the per-frame hand-off.
#include <cstdio>
#include <cstring>
#include <atomic>
#include <memory>
#include <thread>

#include "core/host_state.h"
#include "core/render_pass_guard.h"
#include "enhance/vr_runtime.h"
#include "render_gl/present/temporal_blend.h"
#include "gpu/gpu_ports.h"
#include "gpu/renderer.h"
#include "gpu/software_raster.h"
#include "gpu/widescreen.h"
#include "hdtex/texpack.h"
#include "render_gl/framegen/frame_gen_state.h"
#include "render_gl/pipeline/gl_functions.h"
#include "render_gl/pipeline/gl_platform.h"
#include "render_gl/gl_renderer_internal.h"
#include "render_gl/threads/render_ring.h"
#include "render_gl/threads/render_thread_state.h"

namespace {

GlRenderer& R = gl_renderer;
RenderThreadState& T = gl_rt;

constexpr size_t kVramBytes = 1024 * 512 * sizeof(uint16_t);

// The render thread's first hand-off: 0 until it ran, 1 when the context went current there, -1 when it did not.
// Whatever the render thread later finds it cannot draw through (a hand-off that leaves no context current, a
// slot framebuffer that cannot be completed) is kept here for the next per-frame hand-off.
std::atomic<int32_t> g_first_handoff{0};
std::atomic<const char*> g_fault{nullptr};

// Why a frame cannot run on the render thread (the start refuses on the same grounds).
bool frame_ineligible() {
  return !R.ready || R.context == nullptr || R.cpu_auth_dual != 0 ||
         (R.hd_texture_mode != 0 && R.upload_in_progress != 0) || gpu_display_is_24bit() != 0 || gl_blend.enabled != 0 ||
         render_pass_active || host_state().netplay_active || xr_session_running() != 0 ||
         renderer_id() != RendererKind::opengl;
}

const char* platform_error() {
  return gl_platform().error_text != nullptr ? gl_platform().error_text() : "no error text";
}

// No thread can draw through the context any more: one message, and the program ends the run (gl_cannot_draw).
void note_cannot_draw(const char* why) {
  if (R.cannot_draw != nullptr) return;
  R.cannot_draw = why;
  std::printf("corvaline: GL cannot draw: %s (%s); the run ends\n", why, platform_error());
  std::fflush(stdout);
}

// The render thread cannot draw: its mode ends and the direct table draws on the main thread, with one message.
void fall_back(const char* why) {
  render_thread_stop();
  std::printf("corvaline: render thread off: %s (%s); drawing on the main thread\n", why, platform_error());
  std::fflush(stdout);
  // The stop made the context current here again; when it did not, nothing is left to draw with.
  if (!gl_context_current()) note_cannot_draw("the context is not current on the main thread after the render thread");
}

void free_mirror() {
  delete[] T.mirror;
  T.mirror = nullptr;
}

}  // namespace

void gl_point_cpu_vram(uint16_t* vram) {
  R.cpu_vram = vram;
  // The software rasteriser and the texture-pack layer always read the same buffer as the renderer.
  sw_bind_vram(reinterpret_cast<Vram*>(vram));
  texpack_set_vram(vram);
}

void gl_seed_queued_copies() {
  T.dynres_queued = R.internal_scale;
  // The predictions start from the wide surfaces as they are.
  T.queued_wide_width = R.wide_width;
  T.queued_wide_margin = R.wide_margin;
  T.queued_wide_selected = R.wide_current != 0 ? 1 : 0;
  for (int i = 0; i < 4; ++i) T.queued_wide_keys[i] = R.wide[i].fbo != 0 ? R.wide[i].key : -1;
  std::memcpy(T.queued_draw_area, R.draw_area, sizeof T.queued_draw_area);
}

// The ring's context callback: on = 1 makes the renderer's context current on the calling thread. While the
// present thread shows the window, the renderer's context goes current without a surface where the platform
// allows it (EGL forbids one surface current on two threads) and draws only into slot framebuffers.
// A platform may report success without making the context current (SDL's offscreen driver does for a context
// without a surface), so every hand-off asks GL itself.
bool gl_context_current() { return glf.GetString != nullptr && glf.GetString(GL_VERSION) != nullptr; }

void render_thread_make_current(uint64_t /*context*/, int32_t on) {
  const GlPlatformOps& P = gl_platform();
  if (on != 0) {
    bool current = T.surfaceless != 0 && P.make_current(nullptr, R.context) == 0 && gl_context_current();
    if (!current) current = P.make_current(R.window, R.context) == 0 && gl_context_current();
    if (on_render_thread() != 0) {
      if (g_first_handoff.load() == 0) g_first_handoff.store(current ? 1 : -1);
      else if (!current) render_thread_fault("the context was not current on the render thread after a hand-off");
    } else if (!current) {
      note_cannot_draw("the context was not current on the main thread after a hand-off");
    }
    return;
  }
  if (on_render_thread() != 0) frame_gen_context_handoff();
  if (on_render_thread() != 0 && T.timing_began != 0) T.timing_interrupted = 1;
  glf.Flush();
  P.make_current(nullptr, nullptr);
}

int32_t render_thread_start(int32_t frames_in_flight) {
  if (T.mode != 0) return 1;
  if (R.context == nullptr || !R.ready || R.cpu_vram == nullptr || frame_ineligible()) return 0;
  render_thread_state_reset(
      T, {.ring_size = T.ring_size, .present_enabled = T.present_enabled, .present_slots = T.present_slots});
  T.mirror = new (std::nothrow) uint16_t[1024 * 512];
  if (T.mirror == nullptr) return 0;
  // Nothing may stay pending on this thread's side: batches and uploads go to the GPU first.
  flush_cpu_uploads();
  std::memcpy(T.mirror, R.cpu_vram, kVramBytes);
  T.saved_vram = R.cpu_vram;
  gl_seed_queued_copies();
  for (int32_t& v : T.queued_wide_state) v = -1;
  gl_point_cpu_vram(T.mirror);
  T.mode = 1;
  if (T.present_enabled != 0 && R.window != nullptr) present_thread_start_from_renderer();
  RenderThreadConfig config;
  config.ring_size = T.ring_size;
  config.max_frames = frames_in_flight < 1 ? 1 : (frames_in_flight > 8 ? 8 : frames_in_flight);
  config.exec = render_thread_execute;
  config.acquire = render_thread_make_current;
  config.context = 0;
  config.deadline = render_thread_deadline;
  // Frame generation starts its history over with the render thread.
  frame_gen_bookkeeping_reset();
  g_first_handoff.store(0);
  g_fault.store(nullptr);
  if (render_ring_start(&config) == 0) {
    present_thread_shutdown();
    T.mode = 0;
    gl_point_cpu_vram(T.saved_vram);
    free_mirror();
    return 0;
  }
  // The render thread's first hand-off decides whether it can draw at all.
  while (g_first_handoff.load() == 0) std::this_thread::yield();
  if (g_first_handoff.load() < 0) {
    fall_back("the context did not become current on the render thread");
    return 0;
  }
  renderer_refresh();
  return 1;
}

void render_thread_stop() {
  if (T.mode == 0) return;
  const bool held = render_thread_held() != 0;
  render_ring_stop();
  frame_timing_release();
  present_thread_shutdown();
  if (!held && R.hd_texture_mode != 0) std::memcpy(T.saved_vram, T.mirror, kVramBytes);
  T.mode = 0;
  gl_point_cpu_vram(T.saved_vram);
  free_mirror();
  renderer_refresh();
}

bool render_thread_active() { return T.mode != 0; }

void render_thread_fault(const char* why) {
  const char* none = nullptr;
  g_fault.compare_exchange_strong(none, why);
}

const char* gl_cannot_draw() { return R.cannot_draw; }

void gl_acquire_named(const char* reason) {
  if (T.mode == 0 || on_render_thread() != 0 || render_thread_held() != 0) return;
  render_thread_acquire(reason);
  if (R.hd_texture_mode != 0) std::memcpy(T.saved_vram, T.mirror, kVramBytes);
  gl_point_cpu_vram(T.saved_vram);
}

bool gl_should_queue() {
  if (T.mode == 0 || on_render_thread() != 0 || render_thread_held() != 0) return false;
  if (gpu_display_is_24bit() != 0) {
    gl_acquire_named("depth24");
    return false;
  }
  if (T.queued_wide_width <= 0) return true;
  const int32_t now[3] = {ws_nw_flat_backdrop() != 0 ? 1 : 0, ws_viewport_wide_width(),
                          ws_poly_tags_active() != 0 ? 1 : 0};
  if (std::memcmp(now, T.queued_wide_state, sizeof now) == 0) return true;
  std::memcpy(T.queued_wide_state, now, sizeof now);
  if (uint8_t* p = render_ring_alloc(33, 0, 12)) {
    std::memcpy(p, now, sizeof now);
    render_ring_commit();
  }
  return true;
}

void ineligible() {
  if (T.mode == 0) return;
  if (const char* why = g_fault.load()) {
    fall_back(why);
    return;
  }
  frame_gen_lateness_tick();
  const bool bad = frame_ineligible();
  if (render_thread_held() != 0 && !bad) {
    std::memcpy(T.mirror, T.saved_vram, kVramBytes);
    gl_point_cpu_vram(T.mirror);
    gl_seed_queued_copies();
    render_thread_release();
  }
  if (render_thread_held() == 0 && bad) gl_acquire_named("ineligible");
  if (render_thread_held() == 0 && (frame_timing_enabled() != 0 || frame_generation_enabled() != 0)) {
    if (uint8_t* p = render_ring_alloc(37, 0, 4)) {
      std::memset(p, 0, 4);
      render_ring_commit();
    }
  }
  render_ring_frame_end();
}

uint64_t coh_total() {
  gl_acquire_named("coh_total");
  return R.coherence_total;
}

int32_t coh_get(uint64_t index, CoherenceEntry* out) {
  gl_acquire_named("coh_get");
  if (out == nullptr || !R.store || index >= R.coherence_total || R.coherence_total - index > kGlCoherenceLogSize) {
    return 0;
  }
  *out = R.store->coherence[index % kGlCoherenceLogSize];
  return 1;
}

uint64_t pres_total() {
  gl_acquire_named("pres_total");
  return R.probe_count;
}

int32_t pres_get(uint64_t index, PresentProbeRecord* out) {
  gl_acquire_named("pres_get");
  return present_probe_get(index, out);
}
