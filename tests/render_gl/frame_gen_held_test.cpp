// Held real frames on llvmpipe: a present made while the hold is requested lands in the held framebuffer instead
// of the window, and showing it puts it back; a held frame of another size shows at the window's bottom-left on
// black. A replay's triangles stay out of the CPU copy of VRAM.
#include <GL/glcorearb.h>
#include <gtest/gtest.h>

#include <vector>

#include "gl_fixture.h"
#include "render_gl/framegen/frame_gen_state.h"
#include "render_gl/pipeline/gl_functions.h"

namespace {

constexpr int kW = 640, kH = 480;  // the EGL pbuffer

std::vector<uint8_t> read_window() { return gl_read_window_rgb(kW, kH); }

void clear_window(float r, float g, float b) {
  glf.BindFramebuffer(GL_FRAMEBUFFER, 0);
  glf.Disable(GL_SCISSOR_TEST);
  glf.Viewport(0, 0, kW, kH);
  glf.ClearColor(r, g, b, 1.0f);
  glf.Clear(GL_COLOR_BUFFER_BIT);
}

using FrameGenHeld = GlPipeline;

TEST_F(FrameGenHeld, AHeldPresentComesBackWhenShown) {
  start(1);
  for (int y = 0; y < 240; ++y) {
    for (int x = 0; x < 320; ++x) word(x, y) = static_cast<uint16_t>((x & 31) | ((y & 31) << 5) | 0x4000);
  }
  table->init(vram.get());
  present_display(0, 0, 320, 240, 0, 0);
  const std::vector<uint8_t> shown = read_window();
  clear_window(0.0f, 0.0f, 0.0f);
  gl_renderer.captured = 0;
  gl_renderer.capture_instead_of_swap = 1;
  const uint64_t swaps = gl_swap_count();
  present_display(0, 0, 320, 240, 0, 0);
  gl_renderer.capture_instead_of_swap = 0;
  EXPECT_EQ(gl_renderer.captured, 1);
  EXPECT_EQ(gl_renderer.capture_failed, 0);
  EXPECT_EQ(gl_swap_count(), swaps) << "held, not swapped";
  EXPECT_EQ(gl_renderer.capture_width, kW);
  EXPECT_EQ(gl_renderer.capture_height, kH);
  clear_window(0.0f, 1.0f, 0.0f);
  const uint64_t real = fg_control.real.load();
  fg_slots.present_due = 1;
  gl_present_held_frame();
  EXPECT_EQ(fg_slots.present_due, 0);
  EXPECT_EQ(gl_renderer.captured, 0);
  EXPECT_EQ(fg_control.real.load(), real + 1);
  EXPECT_EQ(gl_swap_count(), swaps + 1);
  EXPECT_EQ(read_window(), shown);
  // Nothing held: nothing shown, nothing counted.
  gl_present_held_frame();
  EXPECT_EQ(fg_control.real.load(), real + 1);
}

TEST_F(FrameGenHeld, AHeldFrameOfAnotherSizeShowsBottomLeftOnBlack) {
  start(1);
  GlRenderer& R = gl_renderer;
  // A 200 x 100 held frame of one colour.
  R.capture_texture = gl_make_texture(GL_RGBA8, 200, 100, GL_RGBA, GL_UNSIGNED_BYTE);
  ASSERT_NE(R.capture_texture, 0u);
  glf.GenFramebuffers(1, &R.capture_fbo);
  glf.BindFramebuffer(GL_FRAMEBUFFER, R.capture_fbo);
  glf.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, R.capture_texture, 0);
  ASSERT_EQ(glf.CheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
  glf.Disable(GL_SCISSOR_TEST);
  glf.Viewport(0, 0, 200, 100);
  glf.ClearColor(1.0f, 0.0f, 0.0f, 1.0f);
  glf.Clear(GL_COLOR_BUFFER_BIT);
  glf.BindFramebuffer(GL_FRAMEBUFFER, 0);
  R.capture_width = 200;
  R.capture_height = 100;
  R.captured = 1;
  clear_window(0.0f, 0.0f, 1.0f);
  gl_present_held_frame();
  const std::vector<uint8_t> win = read_window();
  int bad = 0;
  for (int y = 0; y < kH && bad < 8; ++y) {
    for (int x = 0; x < kW && bad < 8; ++x) {
      const bool inside = x < 200 && y < 100;  // rows from the bottom
      const uint8_t* p = &win[(y * kW + x) * 3];
      const uint8_t want[3] = {static_cast<uint8_t>(inside ? 255 : 0), 0, 0};
      if (p[0] != want[0] || p[1] != want[1] || p[2] != want[2]) {
        ++bad;
        ADD_FAILURE() << "pixel " << x << "," << y << " (from the bottom): " << int(p[0]) << "," << int(p[1]) << ","
                      << int(p[2]);
      }
    }
  }
}

// In CPU-authority dual raster the GPU's own rasteriser draws every primitive into VRAM too, but not the
// triangles of a generated frame's replay: they belong to the generated targets, not to the guest's picture.
// Rows: replaying (left alone), not replaying (drawn, resolved).
TEST_F(FrameGenHeld, AReplayLeavesTheCpuCopyOfVramAlone) {
  start(1);
  ASSERT_EQ(set_cpu_auth_dual(1), 1);
  struct Row {
    uint8_t replay;
    bool drawn;
  };
  const Row rows[] = {{1, false}, {0, true}};
  for (const Row& r : rows) {
    word(20, 20) = 0;
    gl_renderer.replay_drawing = r.replay;
    table->draw_flat_triangle(10, 10, 40, 10, 10, 40, 0x7FFF);
    gl_renderer.replay_drawing = 0;
    EXPECT_EQ(word(20, 20) != 0, r.drawn) << int(r.replay);
  }
  set_cpu_auth_dual(0);
  // Nor is the 16-bit copy resolved from the generated target the replay draws into.
  for (const Row& r : rows) {
    gl_renderer.stale16 = GlRect{0, 0, 63, 63, 1};
    gl_renderer.replay_drawing = r.replay;
    gl_resolve16();
    gl_renderer.replay_drawing = 0;
    EXPECT_EQ(gl_renderer.stale16.valid == 0, r.drawn) << int(r.replay);
  }
}

}  // namespace
