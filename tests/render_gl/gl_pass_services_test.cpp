// The renderer's render-pass and stereo services on llvmpipe, with temporal blending on and following guest
// frame flips: opening and closing passes over VRAM rectangles (VRAM put back, a local view kept), the VRAM-write
// check journaling writes outside the pass, generations of pass images promoted and presented at their instants,
// stereo pairs published, dumped, presented and copied into a VR swapchain image.
#include <GL/glcorearb.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "enhance/gl_pass_ops.h"
#include "enhance/render_pass.h"
#include "enhance/vr_runtime.h"
#include "gl_fixture.h"
#include "platform/host_clock.h"
#include "render_gl/batch/gl_executors.h"
#include "render_gl/pass/pass_services.h"
#include "render_gl/pipeline/gl_functions.h"
#include "render_gl/present/gl_vr_hooks.h"
#include "render_gl/present/temporal_blend.h"

namespace {

constexpr int kW = 640, kH = 480;  // the EGL pbuffer

uint64_t g_now = 0;
uint64_t test_now() { return g_now += 1000; }
void test_sleep(uint64_t ns) { g_now += ns; }

class PassServices : public GlPipeline {
 protected:
  void SetUp() override {
    gl_blend = TemporalBlendState{};
    g_now = 1000000000ull;
    host_clock_set(test_now, test_sleep);
    unsetenv("PSX_RENDER_PASS_VERIFY");
    unsetenv("PSX_RENDER_PASS_REFUSE");
    start(1);
    gl_pass.refuse = 0;
    gl_pass.verify = 0;
  }
  void TearDown() override {
    host_clock_set(nullptr, nullptr);
    xr_runtime = xr_null_runtime();
    GlPipeline::TearDown();
    gl_blend = TemporalBlendState{};
    gl_pass = GlPassState{};
    gl_stereo = GlStereoState{};
    unsetenv("PSX_RENDER_PASS_VERIFY");
  }

  // Blending at 120 Hz over 60 guest frames a second, following guest flips; `blend` 2 holds pass images.
  void blend_on(int32_t blend) {
    testing::internal::CaptureStdout();
    set_interpolation(1, 120, 0, 60, blend);
    set_interpolation_source(1);
    testing::internal::GetCapturedStdout();
  }
  // One captured 320 x 240 picture, so that passes may run.
  void capture() { ASSERT_EQ(blend_capture(gl_renderer.vram_fbo, 0, 0, 320, 240, 0, 0, 0, 0, 0, 1), 1); }

  void picture(int seed) {
    for (int y = 0; y < 512; ++y) {
      for (int x = 0; x < 1024; ++x) {
        word(x, y) = static_cast<uint16_t>(((x + seed) & 31) | (((y * 3 + seed) & 31) << 5) | (((x ^ y) & 31) << 10));
      }
    }
    gl_queue_upload_rect(0, 0, 1023, 511);
    flush_cpu_uploads();
  }

  // The full-VRAM surface (RGBA), the 16-bit surface and the CPU-side words: what a pass must put back.
  struct Snapshot {
    std::vector<uint8_t> rgba;
    std::vector<uint16_t> raw, cpu;
    bool operator==(const Snapshot&) const = default;
  };
  Snapshot snapshot() {
    flush_cpu_uploads();
    Snapshot s;
    s.rgba.resize(1024 * 512 * 4);
    s.raw.resize(1024 * 512);
    glf.PixelStorei(GL_PACK_ALIGNMENT, 1);
    glf.BindFramebuffer(GL_READ_FRAMEBUFFER, gl_renderer.vram_fbo);
    glf.ReadPixels(0, 0, 1024, 512, GL_RGBA, GL_UNSIGNED_BYTE, s.rgba.data());
    glf.BindFramebuffer(GL_READ_FRAMEBUFFER, gl_renderer.vram16_fbo);
    glf.ReadPixels(0, 0, 1024, 512, GL_RED_INTEGER, GL_UNSIGNED_SHORT, s.raw.data());
    glf.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    s.cpu.assign(vram->pixels, vram->pixels + 1024 * 512);
    return s;
  }
  // The RGBA texel at (x, y) of the full-VRAM surface.
  std::vector<uint8_t> surface_pixel(int x, int y) {
    std::vector<uint8_t> p(4);
    glf.PixelStorei(GL_PACK_ALIGNMENT, 1);
    glf.BindFramebuffer(GL_READ_FRAMEBUFFER, gl_renderer.vram_fbo);
    glf.ReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p.data());
    glf.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return p;
  }
  // A texture's w x h texels as RGBA, first row first.
  std::vector<uint8_t> texture_pixels(uint32_t texture, int w, int h) {
    std::vector<uint8_t> p(static_cast<size_t>(w) * h * 4);
    uint32_t fbo = 0;
    glf.GenFramebuffers(1, &fbo);
    glf.BindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    glf.FramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    glf.PixelStorei(GL_PACK_ALIGNMENT, 1);
    glf.ReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, p.data());
    glf.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glf.DeleteFramebuffers(1, &fbo);
    return p;
  }
  std::vector<uint8_t> window_pixel(int x, int y) {
    std::vector<uint8_t> p(3);
    glf.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glf.PixelStorei(GL_PACK_ALIGNMENT, 1);
    glf.ReadPixels(x, y, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, p.data());
    return p;
  }
  // A pass that fills its rectangle with one colour (24-bit GP0 colour) and ends keeping it at `alpha`.
  void extra_frame(bool open_gen, uint32_t alpha, uint32_t colour) {
    ASSERT_TRUE(pass_begin(0, 0, 320, 240, open_gen, 1, false)) << (gl_pass.diag.reason ? gl_pass.diag.reason : "");
    table->fill_rect(0, 0, 320, 240, colour);
    pass_end(alpha, true);
  }
};

// Fill words and the byte their channel becomes in the surface (the 5 bits shifted up).
constexpr uint32_t kRed = 0x001F, kGreen = 0x03E0, kBlue = 0x7C00, kDimRed = 0x0010;
constexpr uint8_t kFull = 248, kDim = 128;

TEST_F(PassServices, OpeningRowsAndTheirReasons) {
  EXPECT_EQ(pass_unavailable(), 1) << "blending off";
  blend_on(0);
  EXPECT_EQ(pass_unavailable(), 6) << "nothing captured yet";
  capture();
  EXPECT_EQ(pass_unavailable(), 0);
  const struct {
    int32_t x, y, w, h;
    bool ok;
    const char* reason;
  } rows[] = {
      {0, 0, 1024, 512, true, nullptr}, {1, 0, 1024, 512, false, "rect_range"}, {0, 1, 16, 512, false, "rect_range"},
      {-1, 0, 16, 16, false, "rect_range"}, {0, 0, 0, 16, false, "rect_range"}, {0, 0, 16, 0, false, "rect_range"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << r.x << "," << r.y << " " << r.w << "x" << r.h);
    EXPECT_EQ(pass_begin(r.x, r.y, r.w, r.h, false, 1, false), false) << "no generation open yet";
    EXPECT_STREQ(gl_pass.diag.reason, r.ok ? "generation_state" : r.reason);
    EXPECT_EQ(stereo_begin(r.x, r.y, r.w, r.h, false), r.ok);
    if (!r.ok) {
      EXPECT_STREQ(gl_pass.diag.reason, r.reason);
    }
    if (r.ok) {
      EXPECT_FALSE(stereo_begin(0, 0, 16, 16, false)) << "a second open";
      EXPECT_STREQ(gl_pass.diag.reason, "gl_active");
      EXPECT_TRUE(stereo_end(0, false)) << "not kept: done";
    }
  }
  EXPECT_FALSE(pass_begin(0, 0, 1024, 512, true, 1, false));
  EXPECT_STREQ(gl_pass.diag.reason, "capture_size") << "the generation must match the captured picture";
  pass_force_refuse(1);
  EXPECT_EQ(pass_unavailable(), 2);
  EXPECT_FALSE(stereo_begin(0, 0, 16, 16, false));
  EXPECT_STREQ(gl_pass.diag.reason, "gl_status");
  EXPECT_EQ(gl_pass.diag.status, 2);
  pass_force_refuse(0);
  EXPECT_EQ(local_view_unavailable(), 2) << "without the CPU-authority dual raster";
}

TEST(PassSwitches, BudgetShares) {
  const struct {
    const char* text;
    int32_t share;
  } rows[] = {{nullptr, 80}, {"50", 50}, {"5", 5}, {"100", 100}, {"4", 80}, {"101", 80}, {"", 80}, {"60%", 80},
              {"-20", 80}, {"abc", 80}};
  for (const auto& r : rows) EXPECT_EQ(pass_budget_share(r.text), r.share) << (r.text ? r.text : "(unset)");
}

TEST_F(PassServices, ImageLimits) {
  const struct {
    int32_t w, h, limit;
  } rows[] = {{2048, 1024, 10}, {1024, 512, 17}, {4096, 2048, 2}, {8192, 4096, 0}, {0, 512, 0}};
  for (const auto& r : rows) EXPECT_EQ(generation_image_limit(r.w, r.h), r.limit) << r.w << "x" << r.h;
}

// The planner admits at most limit - 1 passes: 9 at 2048 x 1024, 16 at 1024 x 512.
TEST_F(PassServices, PlansStopAtTheImageLimit) {
  blend_on(2);
  capture();
  const struct {
    int32_t w, h;
    uint32_t most;
  } rows[] = {{2048, 1024, 9}, {1024, 512, 16}};
  for (const auto& r : rows) {
    gl_blend.capture_w = r.w;
    gl_blend.capture_h = r.h;
    gl_blend.model.host_interval = 1e9 / 2000.0;  // 33 refreshes in one guest frame
    gl_blend.model.frame_start = 5e9;
    gl_blend.model.frame_end = 5e9 + 1e9 / 60.0;
    gl_blend.model.next_present_slot = 5e9;
    gl_pass.presents_since_plan = 1;
    gl_blend.idle_ticks += 100000000;  // a tenth of a second idle: budget enough
    // A warm estimate of 1 us a pass (a cold one admits a single pass to measure it).
    gl_pass.estimator = PassCostEstimator{};
    gl_pass.estimator_w = r.w;
    gl_pass.estimator_h = r.h;
    for (int i = 0; i < 3; ++i) pass_cost_add_sample(&gl_pass.estimator, 1000.0, false);
    uint32_t times[16] = {}, found = 0;
    const uint32_t n = pass_plan(1, 0, times, 16, &found);
    EXPECT_EQ(n, r.most) << r.w << "x" << r.h;
    EXPECT_GT(found, r.most);
    for (uint32_t i = 1; i < n; ++i) EXPECT_LT(times[i - 1], times[i]);
    EXPECT_EQ(gl_pass.cost.planned, n);
  }
  uint32_t times[4], found = 7;
  EXPECT_EQ(pass_plan(1, 0, times, 4, &found), 0u) << "no present since the last plan";
  EXPECT_EQ(found, 0u);
}

// Kept extra frames go into the open generation at their instants: 32768 between 16384 and 49152; a zero
// instant is never kept. VRAM is put back after every pass.
TEST_F(PassServices, ExtraFramesInsertedByInstant) {
  blend_on(2);
  picture(1);
  capture();
  const Snapshot before = snapshot();
  extra_frame(true, 16384, kRed);
  EXPECT_EQ(snapshot(), before);
  extra_frame(false, 49152, kGreen);
  extra_frame(false, 32768, kDimRed);
  extra_frame(false, 0, kBlue);
  const GenerationSlot& g = gl_pass.slots[gl_pass.open_slot];
  ASSERT_EQ(g.image_count, 4u);
  EXPECT_EQ(g.times[0], 0u);
  EXPECT_EQ(g.times[1], 16384u);
  EXPECT_EQ(g.times[2], 32768u);
  EXPECT_EQ(g.times[3], 49152u);
  EXPECT_EQ(texture_pixels(g.textures[1], 320, 240)[0], kFull);
  EXPECT_EQ(texture_pixels(g.textures[2], 320, 240)[0], kDim) << "the 32768 image at index 2";
  EXPECT_EQ(texture_pixels(g.textures[3], 320, 240)[1], kFull) << "green: the 49152 image";
  EXPECT_EQ(snapshot(), before) << "VRAM put back";
  uint64_t bytes = 0;
  EXPECT_EQ(pass_image_textures(&bytes), 4u);
  EXPECT_EQ(bytes, 4u * 320 * 240 * 4);
}

// With verification on, a pass filling and copying inside and outside its rectangle leaves VRAM byte-identical:
// the writes outside were journaled and put back.
TEST_F(PassServices, VerifiedPassLeavesVramIdentical) {
  gl_pass.verify = -1;
  setenv("PSX_RENDER_PASS_VERIFY", "1", 1);
  blend_on(0);
  picture(2);
  capture();
  const Snapshot before = snapshot();
  ASSERT_TRUE(stereo_begin(0, 0, 320, 240, false));
  table->fill_rect(16, 16, 64, 64, 0x1234);
  table->copy_rect(0, 0, 100, 100, 50, 50);
  table->fill_rect(400, 300, 32, 32, kGreen);  // outside
  table->copy_rect(0, 0, 512, 256, 64, 32);    // outside
  table->fill_rect(300, 200, 64, 64, kBlue);  // across the edge
  EXPECT_EQ(pass_journaled(), 3u);
  EXPECT_NE(snapshot(), before) << "the pass drew";
  EXPECT_TRUE(stereo_end(0, false));
  EXPECT_TRUE(pass_verify_vram());
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(pass_leaks(), 0u);
  // A word changed behind the check's back is found.
  ASSERT_TRUE(stereo_begin(0, 0, 320, 240, false));
  word(900, 400) ^= 1;
  EXPECT_TRUE(stereo_end(0, false));
  EXPECT_FALSE(pass_verify_vram());
  word(900, 400) ^= 1;
}

// Writes outside the pass that the journal cannot take are refused, counted and reported; outside a pass every
// write goes ahead.
TEST_F(PassServices, AFullJournalRefusesWritesOutsideThePass) {
  blend_on(0);
  capture();
  EXPECT_TRUE(gl_write_allowed("fill", 600, 400, 8, 8)) << "no pass open";
  ASSERT_TRUE(stereo_begin(0, 0, 64, 64, false));
  EXPECT_TRUE(gl_write_allowed("fill", 8, 8, 8, 8)) << "inside";
  // 63 rectangles fill the journal; the next one is widened to all of VRAM and covers every later write.
  for (int i = 0; i < 63; ++i) ASSERT_TRUE(gl_write_allowed("poke", 100 + i, 300, 1, 1));
  EXPECT_EQ(gl_pass.journal.count, 63);
  ASSERT_TRUE(gl_write_allowed("upload", 700, 10, 4, 4));
  EXPECT_EQ(gl_pass.journal.count, 64);
  EXPECT_EQ(gl_pass.journal.w[63], 1024);
  EXPECT_TRUE(gl_write_allowed("copy", 900, 500, 10, 10));
  EXPECT_EQ(pass_journaled(), 64u);
  // A journal whose last entry is not all of VRAM (as after a failed widening) refuses.
  gl_pass.journal.w[63] = 4;
  gl_pass.journal.h[63] = 4;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(gl_write_allowed("poke", 1000, 500, 1, 1));
  const std::string line = testing::internal::GetCapturedStderr();
  EXPECT_NE(line.find("corvaline: render pass refused poke 1000,500 1x1 outside 0,0 64x64"), std::string::npos)
      << line;
  EXPECT_EQ(pass_leaks(), 1u);
  gl_pass.journal.w[63] = 1024;
  gl_pass.journal.h[63] = 512;
  EXPECT_TRUE(stereo_end(0, false));
}

// A kept local view keeps its high-resolution colour; the CPU-side words and the 16-bit copy are put back.
TEST_F(PassServices, ALocalViewIsKept) {
  gl_renderer.cpu_auth_dual = 1;
  picture(4);
  EXPECT_EQ(local_view_unavailable(), 0);
  const Snapshot before = snapshot();
  ASSERT_TRUE(local_view_begin(0, 0, 64, 64));
  table->fill_rect(0, 0, 64, 64, kRed);
  EXPECT_TRUE(local_view_end(true));
  EXPECT_EQ(gl_pass.local_views_kept, 1u);
  EXPECT_FALSE(local_view_end(true)) << "nothing open";
  const Snapshot after = snapshot();
  EXPECT_EQ(after.cpu, before.cpu);
  EXPECT_EQ(after.raw, before.raw);
  EXPECT_EQ(surface_pixel(10, 10)[0], kFull) << "the view's drawing stays in the surface";
  EXPECT_NE(gl_renderer.present_tiles[0] & 1u, 0u) << "its tiles are presented again";
  ASSERT_TRUE(local_view_begin(0, 0, 64, 64));
  EXPECT_TRUE(local_view_end(false));
  EXPECT_EQ(gl_pass.local_views_kept, 1u);
  gl_renderer.cpu_auth_dual = 0;
}

// A generation is promoted at the next guest frame and presented by blending at its instants: with 120 Hz over
// 60 the frame's two refreshes show the real frame (instant 0) and the pass image at 32768.
TEST_F(PassServices, AGenerationIsPromotedAndPresentedAtItsInstants) {
  blend_on(2);
  picture(1);
  present_display(0, 0, 320, 240, 0, 0);
  ASSERT_EQ(gl_blend.captures, 1u);
  extra_frame(true, 32768, kRed);
  picture(6);  // the next guest frame
  present_display(0, 0, 320, 240, 0, 0);
  EXPECT_EQ(gl_pass.present.promotions, 1u);
  EXPECT_EQ(gl_pass.present.pass_presents, 2u);
  EXPECT_EQ(gl_pass.present.blended_presents, 0u) << "held: one image each";
  const GenerationSlot& g = gl_pass.slots[gl_blend.presented_slot];
  EXPECT_EQ(g.promoted, 1);
  EXPECT_GT(g.duration, 0.0);
  const std::vector<uint8_t> centre = window_pixel(kW / 2, kH / 2);
  EXPECT_EQ(centre[0], kFull) << "the last refresh shows the pass image";
  EXPECT_EQ(centre[1], 0);
  PassPresentStats d{};
  pass_diag(&d);
  EXPECT_EQ(d.frame_images, 2u);
  EXPECT_TRUE(pass_present_frame(static_cast<uint64_t>(g.base_time + g.duration * 0.75)));
  EXPECT_EQ(gl_pass.present.late_presents, 0u);
  EXPECT_TRUE(pass_present_frame(static_cast<uint64_t>(g.base_time + g.duration * 1.02)));
  EXPECT_EQ(gl_pass.present.late_presents, 1u) << "past 1.015625";
  EXPECT_FALSE(pass_present_frame(static_cast<uint64_t>(g.base_time + g.duration * 4.5))) << "expired";
  EXPECT_EQ(gl_pass.present.expired, 1u);
  EXPECT_EQ(g.valid, 0);
}

// Presents that fall due while a pass runs are made by the pass service: each due refresh shows the promoted
// generation and counts an early present.
TEST_F(PassServices, DuePresentsAreServicedBetweenPasses) {
  blend_on(2);
  picture(1);
  present_display(0, 0, 320, 240, 0, 0);
  extra_frame(true, 32768, kRed);
  picture(6);
  present_display(0, 0, 320, 240, 0, 0);
  ASSERT_EQ(gl_pass.present.promotions, 1u);
  const uint64_t shown = gl_pass.present.pass_presents, swaps = gl_renderer.swaps;
  pass_service_presents();
  EXPECT_EQ(gl_pass.present.early_presents, 0u) << "nothing due yet";
  g_now += 1000000000ull / 120 + 1000000;  // one refresh later
  pass_service_presents();
  EXPECT_GE(gl_pass.present.early_presents, 1u);
  EXPECT_EQ(gl_pass.present.pass_presents, shown + gl_pass.present.early_presents);
  EXPECT_EQ(gl_renderer.swaps, swaps + gl_pass.present.early_presents);
  ASSERT_TRUE(stereo_begin(0, 0, 16, 16, false));
  const uint64_t early = gl_pass.present.early_presents;
  g_now += 1000000000ull / 120;
  pass_service_presents();
  EXPECT_EQ(gl_pass.present.early_presents, early) << "not while a pass is open";
  EXPECT_TRUE(stereo_end(0, false));
}

// What each kind of pass needs of the renderer.
TEST_F(PassServices, AvailabilityRows) {
  EXPECT_EQ(stereo_unavailable(), 0);
  gl_renderer.mode24 = 1;
  EXPECT_EQ(stereo_unavailable(), 1) << "24-bit display";
  EXPECT_EQ(local_view_unavailable(), 1);
  gl_renderer.mode24 = 0;
  gl_renderer.wide_width = 400;
  EXPECT_EQ(stereo_unavailable(), 2) << "wide surfaces";
  gl_renderer.wide_width = 0;
  gl_renderer.hd_texture_mode = 1;
  EXPECT_EQ(stereo_unavailable(), 2) << "HD textures";
  gl_renderer.hd_texture_mode = 0;
  EXPECT_EQ(local_view_unavailable(), 2) << "no CPU-authority dual raster";
  gl_renderer.cpu_auth_dual = 1;
  EXPECT_EQ(local_view_unavailable(), 0);
  EXPECT_EQ(stereo_unavailable(), 2);
  gl_renderer.cpu_auth_dual = 0;
  blend_on(0);
  capture();
  EXPECT_EQ(pass_unavailable(), 0);
  gl_renderer.cpu_auth_dual = 1;
  EXPECT_EQ(pass_unavailable(), 2) << "the dual raster without the pass allowance";
  pass_dual_allow(1);
  EXPECT_EQ(pass_unavailable(), 0);
  pass_dual_allow(0);
  gl_renderer.cpu_auth_dual = 0;
  interpolation_suspend(1);
  EXPECT_EQ(pass_unavailable(), 1) << "blending suspended";
}

// Only eyes 0 and 1 are staged; an eye that is not kept is done without a picture.
TEST_F(PassServices, OnlyTwoEyesAreStaged) {
  ASSERT_TRUE(stereo_begin(0, 0, 1024, 512, false));
  EXPECT_TRUE(stereo_end(0, true)) << "1024 x 512 at 1x fits";
  ASSERT_TRUE(stereo_begin(0, 0, 1024, 512, true));
  EXPECT_FALSE(stereo_end(2, true)) << "two eyes";
  ASSERT_TRUE(stereo_begin(0, 0, 1024, 512, true));
  EXPECT_TRUE(stereo_end(1, false));
  EXPECT_EQ(gl_stereo.stage[gl_stereo.published ^ 1].staged_mask, 1);
  EXPECT_FALSE(stereo_end(0, true)) << "nothing open";
}

// An eye capture is kept only while its picture, s·w x s·h RGBA8 counted four times over, fits in 2^28 bytes: at
// 8x a 512 x 512 rectangle is exactly at the limit and kept, one column more is refused (nothing staged).
TEST_F(PassServices, AnEyeIsKeptUpToTheCaptureLimit) {
  gl_renderer_shutdown();
  start(8);
  ASSERT_EQ(gl_renderer.internal_scale, 8);
  const struct {
    int32_t w, h;
    bool kept;
  } rows[] = {{512, 512, true}, {1024, 256, true}, {513, 512, false}, {1024, 257, false}};
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << r.w << "x" << r.h << " at 8x");
    gl_stereo.stage[gl_stereo.published ^ 1].staged_mask = 0;
    ASSERT_TRUE(stereo_begin(0, 0, r.w, r.h, false));
    EXPECT_EQ(stereo_end(0, true), r.kept);
    const StereoStage& stage = gl_stereo.stage[gl_stereo.published ^ 1];
    EXPECT_EQ(stage.staged_mask, r.kept ? 1 : 0);
    if (r.kept) {
      EXPECT_EQ(stage.eye[0].width, 8 * r.w);
      EXPECT_EQ(stage.eye[0].height, 8 * r.h);
    }
    EXPECT_EQ(gl_pass.pass_state, 0) << "closed either way";
  }
}

// The swapchain copy of an eye shows the eye's first row (the top of the display area) at the top of the image,
// where a GL image keeps its last row: read back, the last row is the top's colour and the first the bottom's,
// by the plain blit into an sRGB image and by the gamma quad into a linear one alike.
TEST_F(PassServices, AnEyeCopyKeepsItsTopRowAtTheTop) {
  picture(1);
  for (int32_t eye = 0; eye < 2; ++eye) {
    ASSERT_TRUE(stereo_begin(0, 0, 320, 240, eye == 1));
    table->fill_rect(0, 0, 320, 60, kRed);
    table->fill_rect(0, 60, 320, 180, kBlue);
    EXPECT_TRUE(stereo_end(eye, true));
  }
  const int32_t views[2][3] = {};
  ASSERT_TRUE(stereo_publish(1, 0, views));
  uint32_t target = 0;
  glf.GenTextures(1, &target);
  glf.BindTexture(GL_TEXTURE_2D, target);
  glf.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 320, 240, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glf.BindTexture(GL_TEXTURE_2D, 0);
  for (const bool srgb : {true, false}) {
    SCOPED_TRACE(srgb ? "plain blit into an sRGB image" : "gamma quad into a linear image");
    XrRuntimeOps ops = xr_null_runtime();
    if (srgb) {
      ops.get_status = [](XrStatus* out) {
        *out = XrStatus{};
        out->swapchain_format = GL_SRGB8_ALPHA8;
      };
    }
    xr_runtime = ops;
    ASSERT_EQ(openxr_eye_blit(0, target, 320, 240), 1);
    const std::vector<uint8_t> p = texture_pixels(target, 320, 240);
    const auto at = [&p](int row, int channel) { return p[(static_cast<size_t>(row) * 320 + 160) * 4 + channel]; };
    for (int row : {239, 190}) {  // the top quarter: red
      EXPECT_GT(at(row, 0), 200) << row;
      EXPECT_EQ(at(row, 2), 0) << row;
    }
    for (int row : {0, 170}) {  // the rest: blue
      EXPECT_EQ(at(row, 0), 0) << row;
      EXPECT_GT(at(row, 2), 200) << row;
    }
  }
  glf.DeleteTextures(1, &target);
}

// Promotion dumps every image of the generation while armed; a directory of 400 characters is refused.
TEST_F(PassServices, PromotionDumpsTheImages) {
  const std::filesystem::path dir = testing::TempDir() + "/cv_pass_dump_" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  EXPECT_EQ(pass_dump_arm(std::string(400, 'd').c_str(), 2), 0) << "too long";
  EXPECT_EQ(pass_dump_arm("", 2), 0);
  EXPECT_EQ(pass_dump_arm(dir.c_str(), 1), 1);
  blend_on(2);
  picture(1);
  present_display(0, 0, 320, 240, 0, 0);
  extra_frame(true, 40000, kGreen);
  picture(3);
  present_display(0, 0, 320, 240, 0, 0);
  EXPECT_EQ(gl_pass.dump_count, 0);
  const std::filesystem::path files[2] = {dir / "g000_00_a00000.png", dir / "g000_01_a40000.png"};
  for (const auto& f : files) {
    ASSERT_TRUE(std::filesystem::exists(f)) << f;
    const std::string command = "/usr/bin/python3 -c \"import struct,sys,zlib; d=open(sys.argv[1],'rb').read(); "
                                "print(d[:8]==b'\\x89PNG\\r\\n\\x1a\\n', struct.unpack('>II', d[16:24]))\" " +
                                f.string();
    std::FILE* p = ::popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buffer[128] = {};
    std::string out;
    while (std::fgets(buffer, sizeof buffer, p) != nullptr) out += buffer;
    ASSERT_EQ(::pclose(p), 0);
    EXPECT_EQ(out, "True (320, 240)\n");
  }
  // A directory that is not there: every file is skipped with its message, the count is used up.
  EXPECT_EQ(pass_dump_arm((dir / "missing").c_str(), 1), 1);
  extra_frame(true, 20000, kRed);
  picture(5);
  testing::internal::CaptureStderr();
  present_display(0, 0, 320, 240, 0, 0);
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_EQ(gl_pass.present.promotions, 2u);
  EXPECT_NE(errors.find("corvaline: pass image dump: "), std::string::npos) << errors;
  EXPECT_EQ(gl_pass.dump_count, 0);
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
  std::filesystem::remove_all(dir);
}

// Both eyes captured, the pair published (its dump written), shown side by side in place of the display area,
// and copied into a swapchain image.
TEST_F(PassServices, AStereoPairIsPublishedPresentedAndCopied) {
  picture(1);
  const std::filesystem::path dir = testing::TempDir() + "/cv_stereo_dump_" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  stereo_dump_arm(dir.c_str(), 500);
  EXPECT_EQ(gl_stereo.dump_count, 100) << "at most 100";
  stereo_dump_arm(dir.c_str(), 1);
  const int32_t views[2][3] = {{-32, 0, 0}, {32, 0, 0}};
  const int32_t none[2][3] = {};
  EXPECT_FALSE(stereo_publish(1, 0, none)) << "no eye staged";
  const uint32_t colours[2] = {kRed, kBlue};
  for (int32_t eye = 0; eye < 2; ++eye) {
    ASSERT_TRUE(stereo_begin(0, 0, 320, 240, eye == 1));
    table->fill_rect(0, 0, 320, 240, colours[eye]);
    EXPECT_TRUE(stereo_end(eye, true));
  }
  EXPECT_EQ(pass_backups_reused(), 1u) << "the second eye reuses the first eye's backups";
  EXPECT_EQ(gl_stereo.stage[gl_stereo.published ^ 1].staged_mask, 3);
  ASSERT_TRUE(stereo_publish(1, 0, views));
  StereoDiag d{};
  stereo_diag(&d);
  EXPECT_EQ(d.valid, 1);
  EXPECT_EQ(d.pair_id, 1u);
  EXPECT_EQ(d.width, 320);
  EXPECT_EQ(d.height, 240);
  EXPECT_EQ(d.staged_mask, 0);
  for (const char* name : {"p000001_left.png", "p000001_right.png", "p000001_sbs.png"}) {
    EXPECT_TRUE(std::filesystem::exists(dir / name)) << name;
  }
  StereoCaptureRecord records[4];
  ASSERT_EQ(stereo_capture_records(records, 4), 1);
  EXPECT_EQ(records[0].view_offset[1][0], 32);
  EXPECT_EQ(gl_stereo.dump_count, 0) << "the next pair writes nothing";
  std::filesystem::remove_all(dir);

  present_display(0, 0, 320, 240, 0, 0);
  EXPECT_EQ(gl_renderer.stereo_presents, 0u) << "presentation mode 0 shows the display area";
  EXPECT_FALSE(stereo_set_presentation(2));
  ASSERT_TRUE(stereo_set_presentation(1));
  testing::internal::CaptureStdout();
  present_display(0, 0, 320, 240, 0, 0);
  const std::string probe = testing::internal::GetCapturedStdout();
  EXPECT_EQ(gl_renderer.stereo_presents, 1u);
  EXPECT_EQ(gl_renderer.last_present_kind, 5);
  EXPECT_NE(probe.find("TREVAND_PRESENT path=5"), std::string::npos) << probe;
  EXPECT_EQ(window_pixel(kW / 4, kH / 2)[0], kFull) << "left eye on the left";
  EXPECT_EQ(window_pixel(3 * kW / 4, kH / 2)[2], kFull) << "right eye on the right";

  // The swapchain copy: a plain blit into an sRGB image at gamma 1, upright.
  XrRuntimeOps ops = xr_null_runtime();
  ops.get_status = [](XrStatus* out) {
    *out = XrStatus{};
    out->swapchain_format = GL_SRGB8_ALPHA8;
  };
  xr_runtime = ops;
  uint32_t target = 0;
  glf.GenTextures(1, &target);
  glf.BindTexture(GL_TEXTURE_2D, target);
  glf.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 320, 240, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glf.BindTexture(GL_TEXTURE_2D, 0);
  EXPECT_EQ(openxr_eye_blit(1, target, 320, 240), 1);
  EXPECT_EQ(texture_pixels(target, 320, 240)[2], kFull);
  EXPECT_EQ(openxr_eye_blit(2, target, 320, 240), 0) << "two eyes";
  // A linear image takes the gamma quad's sRGB-to-linear step.
  xr_runtime = xr_null_runtime();
  EXPECT_EQ(openxr_eye_blit(0, target, 320, 240), 1);
  const double c = kFull / 255.0;
  const double linear = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  EXPECT_NEAR(texture_pixels(target, 320, 240)[0], linear * 255.0, 1.0);
  glf.DeleteTextures(1, &target);
  stereo_reset();
  stereo_diag(&d);
  EXPECT_EQ(d.valid, 0);
}

// The record the enhancements call through is the services' once the renderer started.
TEST_F(PassServices, TheRecordReachesTheServices) {
  EXPECT_EQ(gl_pass_ops.filled, 1);
  EXPECT_EQ(gl_pass_ops.pass_begin, &pass_begin);
  EXPECT_EQ(gl_pass_ops.stereo_publish, &stereo_publish);
  EXPECT_EQ(gl_pass_ops.pass_present_frame, &pass_present_frame);
  EXPECT_EQ(gl_pass_ops.pass_set_flip_shown(5), 1);
  EXPECT_EQ(gl_pass.flip_shown, 1);
  gl_pass_ops.pass_set_flip_shown(0);
}

}  // namespace
