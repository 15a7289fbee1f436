// The published stereo pair: publishing the stage both eyes were captured into (with the armed dump of its
// pictures), showing a recent pair in the window in place of the display area, and copying an eye into a VR
// runtime's swapchain image.
#include <GL/glcorearb.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "base/atomic_file.h"
#include "base/png_writer.h"
#include "core/render_pass_guard.h"
#include "core/timing.h"
#include "core/trace_rings.h"
#include "core/vblank.h"
#include "enhance/vr_runtime.h"
#include "render_gl/pipeline/gl_functions.h"
#include "render_gl/pass/pass_services.h"
#include "render_gl/present/gl_present_internal.h"
#include "render_gl/present/present_layout.h"

namespace {

GlRenderer& R = gl_renderer;
GlStereoState& S = gl_stereo;

// The picture is committed only after it was written whole; a failed write abandons the stream
// instead. Failures are reported here, and the dump carries on with its next picture.
bool write_png(const std::string& path, const uint8_t* rgb, int32_t w, int32_t h) {
  AtomicStream out;
  std::string message;
  if (!atomic_stream_open(out, path, &message)) {
    std::fprintf(stderr, "corvaline: stereo dump: %s\n", message.c_str());
    return false;
  }
  if (!write_png_rgb(out.file, rgb, static_cast<uint32_t>(w), static_cast<uint32_t>(h))) {
    atomic_stream_abandon(out);
    std::fprintf(stderr, "corvaline: stereo dump: %s could not be written\n", path.c_str());
    return false;
  }
  if (!atomic_stream_commit(out, &message)) {
    std::fprintf(stderr, "corvaline: stereo dump: %s\n", message.c_str());
    return false;
  }
  return true;
}

// Both eyes and the side-by-side picture of the published stage; memory that cannot be had skips the dump.
void dump_pair(const StereoStage& st) {
  const int32_t w = st.eye[0].width, h = st.eye[0].height;
  // Three bytes per RGB pixel, widened to size_t before multiplying so that large eyes do not
  // overflow 32-bit arithmetic.
  const size_t eye_bytes = static_cast<size_t>(w) * static_cast<size_t>(h) * 3;
  std::unique_ptr<uint8_t[]> eyes[2] = {std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[eye_bytes]),
                                        std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[eye_bytes])};
  std::unique_ptr<uint8_t[]> sbs(new (std::nothrow) uint8_t[eye_bytes * 2]);
  if (!eyes[0] || !eyes[1] || !sbs) return;
  // Rows must be packed without padding to fit the buffers. With GL's default alignment of 4, a
  // 321-pixel row of 963 bytes would take 964 and the read would run past the end.
  glf.PixelStorei(GL_PACK_ALIGNMENT, 1);
  for (int32_t e = 0; e < 2; ++e) {
    glf.BindFramebuffer(GL_READ_FRAMEBUFFER, st.eye[e].fbo);
    glf.ReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, eyes[e].get());
  }
  glf.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  const size_t row = static_cast<size_t>(w) * 3;
  for (int32_t y = 0; y < h; ++y) {
    std::memcpy(sbs.get() + static_cast<size_t>(y) * row * 2, eyes[0].get() + static_cast<size_t>(y) * row, row);
    std::memcpy(sbs.get() + static_cast<size_t>(y) * row * 2 + row, eyes[1].get() + static_cast<size_t>(y) * row, row);
  }
  const auto path = [&st](const char* what) {
    char name[64];
    // The number is padded to six digits, so pair 42 gives p000042_left.png; a longer number
    // simply widens the name.
    std::snprintf(name, sizeof name, "p%06llu_%s.png", static_cast<unsigned long long>(st.pair_id), what);
    return std::string(S.dump_dir) + "/" + name;
  };
  write_png(path("left"), eyes[0].get(), w, h);
  write_png(path("right"), eyes[1].get(), w, h);
  write_png(path("sbs"), sbs.get(), w * 2, h);
  if (S.record_count < kStereoDumpLimit) {
    StereoCaptureRecord& r = S.records[S.record_count++];
    r.pair_id = st.pair_id;
    r.guest_cycle = st.guest_cycle;
    r.width = w;
    r.height = h;
    for (int32_t e = 0; e < 2; ++e) {
      for (int32_t k = 0; k < 3; ++k) r.view_offset[e][k] = st.eye_view[e][k];
    }
  }
  // One armed count is spent per pair, not per picture. The early return for missing memory does
  // not reach this line and so spends nothing.
  --S.dump_count;
}

}  // namespace

// Turns the stage being filled into the published one by flipping the index. Both eyes must be
// staged (mask 3) with equal, non-zero sizes; otherwise it returns false and leaves the staged
// eyes and the earlier pair as they were.
bool stereo_publish(uint64_t pair_id, uint64_t guest_cycle, const int32_t views[2][3]) {
  gl_acquire_named("stereo_publish");
  const int32_t filling = S.published ^ 1;
  StereoStage& st = S.stage[filling];
  if (st.staged_mask != 3 || st.eye[0].width != st.eye[1].width || st.eye[0].height != st.eye[1].height ||
      st.eye[0].width <= 0 || st.eye[0].height <= 0) {
    return false;
  }
  st.pair_id = pair_id;
  st.guest_cycle = guest_cycle;
  for (int32_t e = 0; e < 2; ++e) {
    // Without view offsets the pair is stored with zeros, so values from the stage's previous use
    // do not linger.
    for (int32_t k = 0; k < 3; ++k) st.eye_view[e][k] = views != nullptr ? views[e][k] : 0;
  }
  S.published = filling;
  S.pair_valid = 1;
  // The stage that was published until now is filled next. Its mask is cleared so that both eyes
  // must be captured again before another publish can succeed.
  S.stage[S.published ^ 1].staged_mask = 0;
  if (S.dump_count > 0 && S.dump_dir[0] != '\0') dump_pair(st);
  return true;
}

// Every check that can return false comes before the window is cleared, so a refusal leaves the
// window untouched and the caller can present something else.
bool present_stereo_pair(int32_t w, int32_t h) {
  if (S.pair_valid == 0 || S.mode != 1 || render_pass_active || gl_pass.pass_state != 0) return false;
  const StereoStage& st = S.stage[S.published];
  if (!pass_frame_is_recent(st.guest_cycle, timing_now(), vblank_pacer.frame_length)) return false;
  // The pair must cover an area of the current display's size and have been captured at the
  // current scale: a 320-wide display at 4x needs eyes 1280 wide. After a scale change older pairs
  // fail this test.
  if (st.rect[2] != w || st.rect[3] != h || st.eye[0].width != R.surface_scale * w || stereo_unavailable() != 0) {
    return false;
  }
  int32_t W = 0, H = 0;
  if (!gl_window_size(&W, &H)) return false;
  present_latch_frame_stats();
  const bool fill = present_output_switches().fill_screen;
  // The fitted shape is twice as wide as one picture, so 4:3 becomes 8:3 and each half keeps its
  // own proportions.
  const GlOutputRect out = present_fit_rect(W, H, 2 * R.aspect_num, R.aspect_den, fill);
  clear_window(W, H);
  const int32_t ew = st.eye[0].width, eh = st.eye[0].height;
  const int32_t left_w = out.w / 2;
  present_draw_quad(st.eye[0].texture, static_cast<float>(ew), static_cast<float>(eh), 0, 0, ew, eh, 0, out.x, out.y,
                    left_w, out.h, 1, 1, 1);
  // The right eye takes whatever the halving left over: an output 1281 wide splits into 640 and
  // 641, with no bare column at the edge.
  present_draw_quad(st.eye[1].texture, static_cast<float>(ew), static_cast<float>(eh), 0, 0, ew, eh, 0,
                    out.x + left_w, out.y, out.w - left_w, out.h, 1, 1, 1);
  present_probe_record(5, st.rect[0], st.rect[1], w, h, out);
  finish_drawn_present();
  ++R.stereo_presents;
  ++S.presents;
  count_drawn_present(5);
  present_tiles_clear(R.present_tiles, st.rect[0], st.rect[1], st.rect[2], st.rect[3]);
  return true;
}

// Copies one eye, scaled to the target size, and returns 0 when nothing was copied. The
// framebuffer bindings, scissor test and sRGB switch are saved first and put back on every path
// that changed them.
int32_t stereo_eye_blit(uint32_t eye, uint32_t target_texture, int32_t width, int32_t height) {
  if (eye > 1 || target_texture == 0 || width <= 0 || height <= 0 || S.pair_valid == 0) return 0;
  const StereoStage& st = S.stage[S.published];
  const PassTarget& src = st.eye[eye];
  if (src.fbo == 0) return 0;
  GLint read_fbo = 0, draw_fbo = 0;
  glf.GetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_fbo);
  glf.GetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw_fbo);
  const GLboolean scissor = glf.IsEnabled(GL_SCISSOR_TEST);
  const GLboolean srgb = glf.IsEnabled(GL_FRAMEBUFFER_SRGB);
  GLuint fbo = 0;
  // A temporary framebuffer wraps the target texture for this call only, so no attachment to it
  // outlives the copy.
  glf.GenFramebuffers(1, &fbo);
  glf.BindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
  glf.FramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target_texture, 0);
  int32_t answer = 0;
  if (glf.CheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) {
    glf.Disable(GL_SCISSOR_TEST);
    // With this switch off, the blit stores colour values in an sRGB image as they are, without
    // encoding them a second time.
    glf.Disable(GL_FRAMEBUFFER_SRGB);
    glf.BindFramebuffer(GL_READ_FRAMEBUFFER, src.fbo);
    XrStatus status{};
    xr_get_status(&status);
    const bool srgb_target = status.swapchain_format == GL_SRGB8_ALPHA8;
    // The eye images hold the top row first; the swapchain image shows its last row at the top, as the window does.
    if (srgb_target && R.post_gamma == 1.0f) {
      glf.BlitFramebuffer(0, 0, src.width, src.height, 0, height, width, 0, GL_COLOR_BUFFER_BIT, GL_LINEAR);
      answer = 1;
    } else {
      // A gamma other than 1, or a target that is not sRGB, needs a shader pass; the last argument
      // tells it which kind of target it draws to.
      answer = gl_blit_gamma_linear(src.texture, width, height, 1, R.post_gamma, srgb_target ? 0 : 1);
    }
    glf.Flush();
  }
  glf.BindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read_fbo));
  glf.BindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(draw_fbo));
  if (scissor) glf.Enable(GL_SCISSOR_TEST);
  if (srgb) glf.Enable(GL_FRAMEBUFFER_SRGB);
  glf.DeleteFramebuffers(1, &fbo);
  return answer;
}
