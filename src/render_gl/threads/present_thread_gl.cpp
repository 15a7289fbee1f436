// The renderer's side of the present thread: the slot framebuffers the render thread draws each finished picture
// into, the shared context on which the present thread blits a slot to the window and swaps, the framebuffer-bind
// redirection (framebuffer 0 means the current slot while the present thread runs) and the hand-off of a slot.
#include <GL/glcorearb.h>

#include <cstdio>

#include "render_gl/pipeline/gl_functions.h"
#include "render_gl/pipeline/gl_platform.h"
#include "render_gl/gl_renderer_internal.h"
#include "render_gl/threads/present_thread.h"
#include "render_gl/threads/render_thread_state.h"

namespace {

GlRenderer& R = gl_renderer;
RenderThreadState& T = gl_rt;

PFNGLBINDFRAMEBUFFERPROC g_real_bind = nullptr;

void APIENTRY bind_redirect(GLenum target, GLuint framebuffer) {
  if (framebuffer == 0 && T.present_running != 0) framebuffer = present_slot_framebuffer();
  g_real_bind(target, framebuffer);
}

void window_size(int32_t* w, int32_t* h) {
  *w = *h = 0;
  gl_platform().drawable_size(R.window, w, h);
  if (*w < 1) *w = 1;
  if (*h < 1) *h = 1;
}

// The alpha size of the default framebuffer decides the slot format: RGBA8 unless it has no alpha.
uint32_t default_slot_format() {
  using Query = PFNGLGETFRAMEBUFFERATTACHMENTPARAMETERIVPROC;
  auto query = reinterpret_cast<Query>(gl_platform().get_proc_address("glGetFramebufferAttachmentParameteriv"));
  glf.BindFramebuffer(GL_FRAMEBUFFER, 0);
  gl_drain_errors();
  GLint alpha = 8;
  if (query == nullptr) return GL_RGBA8;
  query(GL_FRAMEBUFFER, GL_BACK_LEFT, GL_FRAMEBUFFER_ATTACHMENT_ALPHA_SIZE, &alpha);
  if (glf.GetError() != GL_NO_ERROR || alpha > 0) return GL_RGBA8;
  return GL_RGB8;
}

int32_t gl_init_cb(uint64_t /*context*/, int32_t on) {
  const GlPlatformOps& P = gl_platform();
  if (on != 0) {
    if (P.make_current(R.window, T.shared_context) != 0 || !gl_context_current()) return 0;
    T.applied_swap_generation = -1;
    return 1;
  }
  for (int i = 0; i < 4; ++i) {
    if (T.reader_fbo[i] != 0) glf.DeleteFramebuffers(1, &T.reader_fbo[i]);
    T.reader_fbo[i] = 0;
    T.reader_generation[i] = 0;
  }
  glf.Finish();
  P.make_current(nullptr, nullptr);
  return 1;
}

uint64_t gl_present_cb(uint64_t /*context*/, int32_t slot, uint64_t fence) {
  const GlPlatformOps& P = gl_platform();
  if (T.applied_swap_generation != static_cast<int64_t>(R.swap_generation)) {
    if (P.set_swap_interval(R.swap_interval) != 0 && R.swap_interval < 0) P.set_swap_interval(1);
    T.applied_swap_generation = R.swap_generation;
  }
  if (fence != 0) {
    glf.WaitSync(reinterpret_cast<GLsync>(fence), 0, GL_TIMEOUT_IGNORED);
    glf.DeleteSync(reinterpret_cast<GLsync>(fence));
  }
  // Framebuffers are not shared between contexts: the present thread wraps each slot texture in its own.
  const bool made = T.reader_fbo[slot] == 0;
  if (made) glf.GenFramebuffers(1, &T.reader_fbo[slot]);
  g_real_bind(GL_READ_FRAMEBUFFER, T.reader_fbo[slot]);
  if (made || T.reader_generation[slot] != T.slot_generation[slot]) {
    glf.FramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, T.slot_texture[slot], 0);
    T.reader_generation[slot] = T.slot_generation[slot];
  }
  const int32_t w = T.slot_size[slot][0], h = T.slot_size[slot][1];
  int32_t W = 0, H = 0;
  window_size(&W, &H);
  g_real_bind(GL_DRAW_FRAMEBUFFER, 0);
  glf.Disable(GL_SCISSOR_TEST);
  if (w != W || h != H) {
    glf.Viewport(0, 0, W, H);
    glf.ClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glf.Clear(GL_COLOR_BUFFER_BIT);
    glf.BlitFramebuffer(0, 0, w, h, 0, 0, W, H, GL_COLOR_BUFFER_BIT, GL_LINEAR);
  } else {
    glf.BlitFramebuffer(0, 0, w, h, 0, 0, W, H, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  }
  const GLsync done = glf.FenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
  if (P.swap_window != nullptr) P.swap_window(R.window);
  return reinterpret_cast<uint64_t>(done);
}

void gl_release_cb(uint64_t /*context*/, uint64_t result) {
  if (result != 0) glf.DeleteSync(reinterpret_cast<GLsync>(result));
}

void delete_slot(int i) {
  if (T.slot_fbo[i] != 0) glf.DeleteFramebuffers(1, &T.slot_fbo[i]);
  if (T.slot_depth[i] != 0) glf.DeleteRenderbuffers(1, &T.slot_depth[i]);
  if (T.slot_texture[i] != 0) glf.DeleteTextures(1, &T.slot_texture[i]);
  T.slot_fbo[i] = T.slot_depth[i] = T.slot_texture[i] = 0;
  T.slot_size[i][0] = T.slot_size[i][1] = 0;
}

}  // namespace

void set_present_thread(int32_t enabled, int32_t slots) {
  T.present_enabled = enabled != 0 ? 1 : 0;
  T.present_slots = slots < 3 ? 2 : (slots > 4 ? 4 : slots);
}

int32_t present_thread_is_running() { return T.present_running; }

void present_thread_start_from_renderer() {
  if (T.present_enabled == 0 || present_thread_active() != 0 || R.window == nullptr || R.context == nullptr) return;
  const GlPlatformOps& P = gl_platform();
  if (glf.FenceSync == nullptr || glf.WaitSync == nullptr || glf.DeleteSync == nullptr) {
    std::printf("corvaline: present thread: no sync objects; swaps stay on the render thread\n");
    return;
  }
  T.slot_format = default_slot_format();
  T.shared_context = P.create_shared_context != nullptr ? P.create_shared_context(R.window) : nullptr;
  if (T.shared_context == nullptr) {
    std::printf("corvaline: present thread: shared context failed (%s); swaps stay on the render thread\n",
                P.error_text != nullptr ? P.error_text() : "no shared contexts");
    P.make_current(R.window, R.context);
    return;
  }
  // From here until the shutdown the window belongs to the present thread: every thread that takes the
  // renderer's context makes it current without a surface where the platform allows that (EGL forbids one
  // surface current on two threads) and draws only into slot framebuffers.
  T.surfaceless = 1;
  P.make_current(nullptr, nullptr);
  if (P.make_current(nullptr, R.context) != 0 || !gl_context_current()) P.make_current(R.window, R.context);
  for (int i = 0; i < 4; ++i) {
    T.slot_fbo[i] = T.slot_texture[i] = T.slot_depth[i] = 0;
    T.reader_fbo[i] = 0;
  }
  g_real_bind = glf.BindFramebuffer;
  PresentThreadConfig c;
  c.slots = T.present_slots;
  c.init = gl_init_cb;
  c.present = gl_present_cb;
  c.release = gl_release_cb;
  if (present_thread_start(&c) == 0) {
    std::printf("corvaline: present thread: start failed; swaps stay on the render thread\n");
    T.surfaceless = 0;
    P.destroy_context(T.shared_context);
    T.shared_context = nullptr;
    P.make_current(R.window, R.context);
    return;
  }
  T.present_running = 1;
  glf.BindFramebuffer = bind_redirect;
  std::printf("corvaline: present thread on (%d slots)\n", T.present_slots);
}

void present_thread_shutdown() {
  if (T.present_running == 0) return;
  const GlPlatformOps& P = gl_platform();
  glf.Flush();
  present_thread_stop();
  T.present_running = 0;
  glf.BindFramebuffer = g_real_bind;
  for (int i = 0; i < 4; ++i) delete_slot(i);
  P.destroy_context(T.shared_context);
  T.shared_context = nullptr;
  T.surfaceless = 0;
  P.make_current(R.window, R.context);
  glf.BindFramebuffer(GL_FRAMEBUFFER, 0);
}

uint32_t present_slot_framebuffer() {
  const int32_t slot = present_thread_current_slot();
  if (slot < 0) return 0;
  int32_t W = 0, H = 0;
  window_size(&W, &H);
  if (T.slot_fbo[slot] != 0 && T.slot_size[slot][0] == W && T.slot_size[slot][1] == H) return T.slot_fbo[slot];
  GLint texture = 0, renderbuffer = 0;
  glf.GetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
  glf.GetIntegerv(GL_RENDERBUFFER_BINDING, &renderbuffer);
  delete_slot(slot);
  glf.GenTextures(1, &T.slot_texture[slot]);
  glf.BindTexture(GL_TEXTURE_2D, T.slot_texture[slot]);
  glf.TexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(T.slot_format), W, H, 0,
                 T.slot_format == GL_RGB8 ? GL_RGB : GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glf.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glf.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glf.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glf.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glf.GenRenderbuffers(1, &T.slot_depth[slot]);
  glf.BindRenderbuffer(GL_RENDERBUFFER, T.slot_depth[slot]);
  glf.RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, W, H);
  glf.GenFramebuffers(1, &T.slot_fbo[slot]);
  g_real_bind(GL_FRAMEBUFFER, T.slot_fbo[slot]);
  glf.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, T.slot_texture[slot], 0);
  glf.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, T.slot_depth[slot]);
  // A slot that cannot be completed shows nothing, now or later (the window keeps its size): the render thread
  // gives up and the main thread draws to the window itself.
  if (glf.CheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
    render_thread_fault("present thread: slot FBO incomplete");
  }
  glf.BindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture));
  glf.BindRenderbuffer(GL_RENDERBUFFER, static_cast<GLuint>(renderbuffer));
  T.slot_size[slot][0] = W;
  T.slot_size[slot][1] = H;
  ++T.slot_generation[slot];
  return T.slot_fbo[slot];
}

void present_thread_hand_off() {
  present_slot_framebuffer();
  const GLsync fence = glf.FenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
  glf.Flush();
  uint64_t previous = 0;
  present_thread_submit(reinterpret_cast<uint64_t>(fence), &previous, nullptr);
  if (previous != 0) {
    // The GPU must not draw into the new slot before the present thread's blit of it finished.
    glf.WaitSync(reinterpret_cast<GLsync>(previous), 0, GL_TIMEOUT_IGNORED);
    glf.DeleteSync(reinterpret_cast<GLsync>(previous));
  }
  GLint draw = 0, read = 0;
  glf.GetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
  glf.GetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
  for (uint32_t fbo : T.slot_fbo) {
    if (fbo == 0) continue;
    if (static_cast<GLint>(fbo) == draw) glf.BindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    if (static_cast<GLint>(fbo) == read) glf.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  }
}
