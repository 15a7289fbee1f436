// Whole generated sequences on llvmpipe through EGL (no window system), on a clock the test controls: real frames
// of a keyed scene go through the executor (journalled and drawn), the flip that finds a usable camera solve holds
// the real frame and shows the generated ones at their deadlines, and the sequence ends with the held frame. The
// scene's backdrop covers the whole view in the newer frame; moved back towards the older one it uncovers a strip
// at one border, which the newer frame's picture fills: no generated frame shows the frame's clear colour. A wide
// (oversize) frame's view is widened over the margins, where its strip then lies.
#include <GL/glcorearb.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

#include "gl_fixture.h"
#include "platform/host_clock.h"
#include "render_gl/framegen/frame_gen_passes.h"
#include "render_gl/framegen/frame_gen_state.h"
#include "render_gl/threads/render_ring.h"
#include "render_gl/threads/render_thread_state.h"
#include "render_ring/frame_gen_frames.h"

namespace {

constexpr int kW = 640, kH = 480;  // the EGL pbuffer: the 320 x 240 display at 2x
constexpr uint16_t kClear = 0x0842, kBackdrop = 0x001F, kCloud = 0x03E0;

std::atomic<uint64_t> g_now{1000000000ull};
uint64_t test_now() { return g_now.load(); }
void test_sleep(uint64_t ns) { g_now.fetch_add(ns); }

// The camera angle at which the backdrop fills the picture exactly, and the wide margin (0: a 4:3 picture).
double g_backdrop_angle = 0.0;
int32_t g_margin = 0;
constexpr int32_t kWideWidth = 448, kWideMargin = 64;

void run(int16_t op, const void* payload, uint32_t length) {
  RenderRecordHeader h{};
  h.op = op;
  h.payload_length = length;
  render_thread_execute(0, &h, static_cast<const uint8_t*>(payload));
}

// Records go through the executor, each under its drawing area (an area record first when it changes).
void executed(int16_t op, const uint8_t* payload, uint32_t length, const int32_t area[4]) {
  if (std::memcmp(area, gl_renderer.draw_area, sizeof gl_renderer.draw_area) != 0) run(20, area, 16);
  run(op, payload, length);
}

// A present record through the executor (op 31, or op 32 for the wide picture): presented, or held by the flip
// handling.
bool presented(int32_t y, int32_t width) {
  uint8_t payload[80];
  present_payload(y, width, payload);
  if (g_margin != 0) {
    const int32_t args[4] = {0, y, 240, 0}, count = 4;
    std::memcpy(payload + 44, args, sizeof args);
    std::memcpy(payload + 76, &count, 4);
  }
  run(g_margin != 0 ? 32 : 31, payload, sizeof payload);
  return fg_schedule.armed != 0;
}

// One frame: the display buffer cleared by a flat rectangle (redrawn in a generated frame; over the whole 4:3 width
// it covers the wide margins too), the backdrop (two keyed triangles at depth 1000 whose corners meet the picture's
// corners at g_backdrop_angle) and the keyed cloud in front of it. A wide frame draws into the wide surface of its
// display.
void scene_frame(double angle, int32_t origin_y) {
  const int32_t area[4] = {0, origin_y, 319, origin_y + 239};
  if (g_margin != 0) {
    const int32_t key = 0;
    executed(24, reinterpret_cast<const uint8_t*>(&key), sizeof key, area);
  }
  const int32_t clear[5] = {0, origin_y, 320, 240, kClear};
  executed(13, reinterpret_cast<const uint8_t*>(clear), sizeof clear, area);
  double corner[4][3];
  const double a = g_backdrop_angle, z = 1000.0;
  for (int k = 0; k < 4; ++k) {
    const double half = 160.0 + g_margin;
    const double cx = ((k & 1) != 0 ? half : -half) * z / 256, cy = ((k & 2) != 0 ? 120.0 : -120.0) * z / 256;
    corner[k][0] = std::cos(a) * cx - std::sin(a) * z;
    corner[k][1] = cy;
    corner[k][2] = std::sin(a) * cx + std::cos(a) * z;
  }
  const int tris[2][3] = {{0, 1, 2}, {1, 2, 3}};
  for (const auto& t : tris) {
    const uint32_t keys[3] = {1u + t[0], 1u + t[1], 1u + t[2]};
    const double world[3][3] = {{corner[t[0]][0], corner[t[0]][1], corner[t[0]][2]},
                                {corner[t[1]][0], corner[t[1]][1], corner[t[1]][2]},
                                {corner[t[2]][0], corner[t[2]][1], corner[t[2]][2]}};
    keyed_triangle(executed, area, keys, world, angle, origin_y, kBackdrop);
  }
  draw_frame(angle, origin_y, 320, 40, executed, kCloud);
}

// Window pixels of the clear colour (every channel dark: the backdrop and the cloud each have one at 248).
int dark_pixels(const std::vector<uint8_t>& rgb) {
  int n = 0;
  for (size_t i = 0; i + 2 < rgb.size(); i += 3) n += rgb[i] < 64 && rgb[i + 1] < 64 && rgb[i + 2] < 64 ? 1 : 0;
  return n;
}

struct SequenceRow {
  const char* what;
  double angle;     // the newer frame's camera angle (the older one's is 0)
  int32_t refresh;  // Hz, over a 60 Hz guest
  bool forced;
  int32_t frames;  // generated frames the sequence shows
  int32_t gap_x;   // a column of the strip the generated frames fill (from the display's first; past it in a margin)
  bool wide;
};

// The generated picture at 1x, bottom row first, and its width: the window's 2x picture of a 4:3 display (what the
// window shows), the wide target's rows of the display for a wide one (the window letterboxes it).
std::vector<uint8_t> generated_picture(bool wide, int32_t* width, int32_t* scale) {
  if (!wide) {
    *width = kW;
    *scale = 2;
    return gl_read_window_rgb(kW, kH);
  }
  std::vector<uint8_t> rgb(static_cast<size_t>(kWideWidth) * 240 * 3);
  glf.BindFramebuffer(GL_READ_FRAMEBUFFER, fg_passes.wide.framebuffer);
  glf.PixelStorei(GL_PACK_ALIGNMENT, 1);
  glf.ReadPixels(0, 256, kWideWidth, 240, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
  glf.PixelStorei(GL_PACK_ALIGNMENT, 4);
  glf.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  *width = kWideWidth;
  *scale = 1;
  return rgb;
}

class FrameGenSequence : public GlPipeline {
 protected:
  void SetUp() override {
    host_clock_set(test_now, test_sleep);
    g_now = 1000000000ull;
    fg_control.hold_until = 0;
    fg_control.method = 0;
    fg_render.breaker = GenerationBreaker{};
    fg_render.cost = GenerationCostModel{};
    fg_render.controllers_made = 0;
  }
  void TearDown() override {
    frame_generation(0);
    ::unsetenv("PSX_FRAME_GEN_FORCE");
    GlPipeline::TearDown();
    host_clock_set(nullptr, nullptr);
  }
};

// Each row starts a renderer of its own: what the row before left (the flip handling's timer queries among it) must
// not name objects of a context that is gone (the fixture fails on every KHR_debug error).
TEST_F(FrameGenSequence, GeneratedFramesAreShownAndTheHeldFrameEndsTheSequence) {
  const SequenceRow rows[] = {{"turning right, 120 Hz", 0.02, 120, false, 1, 319, false},
                              {"turning left, 240 Hz, forced", -0.02, 240, true, 3, 0, false},
                              {"wide, turning right, 120 Hz", 0.02, 120, false, 1, 319 + kWideMargin, true},
                              {"wide, turning left, 120 Hz", -0.02, 120, false, 1, -kWideMargin, true}};
  for (const SequenceRow& r : rows) {
    SCOPED_TRACE(r.what);
    start(1);
    if (r.forced) ::setenv("PSX_FRAME_GEN_FORCE", "1", 1);
    else ::unsetenv("PSX_FRAME_GEN_FORCE");
    frame_gen_bookkeeping_reset();
    frame_generation(1);
    set_frame_generation_rates(r.refresh, 60);
    g_backdrop_angle = r.angle;
    g_margin = r.wide ? kWideMargin : 0;
    if (r.wide) {
      const int32_t size[2] = {kWideWidth, kWideMargin};
      run(22, size, sizeof size);
    }
    warm_up(0.0, scene_frame, presented);
    ASSERT_EQ(fg_schedule.armed, 0);
    const uint64_t generated = fg_control.generated.load(), real = fg_control.real.load();
    const uint64_t swaps = gl_swap_count();
    scene_frame(r.angle, 256);
    ASSERT_TRUE(presented(256, 320)) << "the real frame is held";
    EXPECT_EQ(fg_counters.verdict_ok.load(), 1);
    ASSERT_EQ(fg_schedule.planned, r.frames);
    const uint64_t flip_time = g_now.load(), period = fg_schedule.period_ns;
    for (int32_t n = 1; n <= r.frames; ++n) {
      SCOPED_TRACE(testing::Message() << "generated frame " << n);
      if (n > 1) {
        g_now = flip_time + static_cast<uint64_t>(n - 1) * period;
        EXPECT_NE(render_thread_deadline(0, g_now.load()), 0u);
      }
      EXPECT_EQ(fg_control.generated.load(), generated + static_cast<uint64_t>(n));
      EXPECT_EQ(gl_swap_count(), swaps + static_cast<uint64_t>(n));
      int32_t width = 0, scale = 1;
      const std::vector<uint8_t> picture = generated_picture(r.wide, &width, &scale);
      EXPECT_EQ(dark_pixels(picture), 0) << "the uncovered strip shows the newer frame";
      // The strip's column, half-way down: the backdrop's red.
      const size_t column = static_cast<size_t>(scale) * static_cast<size_t>(r.gap_x + g_margin);
      const uint8_t* p = &picture[(static_cast<size_t>(120 * scale) * static_cast<size_t>(width) + column) * 3];
      EXPECT_GT(p[0], 200);
    }
    g_now = flip_time + static_cast<uint64_t>(r.frames) * period;
    EXPECT_EQ(render_thread_deadline(0, g_now.load()), 0u) << "every planned frame shown";
    EXPECT_EQ(fg_schedule.armed, 0);
    EXPECT_EQ(fg_slots.present_due, 0);
    EXPECT_EQ(fg_control.real.load(), real + 1) << "the held frame";
    EXPECT_EQ(gl_swap_count(), swaps + static_cast<uint64_t>(r.frames) + 1);
    if (!r.wide) EXPECT_EQ(dark_pixels(gl_read_window_rgb(kW, kH)), 0) << "the newer frame covers its view";
    frame_generation(0);
    // As a render thread's stop does: the frame timing's queries go with the context, the state starts over.
    frame_timing_release();
    render_thread_state_reset(gl_rt);
    gl_renderer_shutdown();
  }
}

}  // namespace
