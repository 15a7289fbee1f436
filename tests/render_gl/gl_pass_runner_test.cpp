// The render-pass runner over the renderer's own pass services on llvmpipe: a planned extra frame drawn by its
// body becomes an image of a generation, the machine and VRAM are rolled back, and the next guest frame presents
// the generation at the planned instant; a stereo pair runs both eyes and is published (verified, with a copy outside
// its rectangle journaled and put back); an eye that reads the drive fails the pair.
#include <GL/glcorearb.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/bus.h"
#include "core/host_state.h"
#include "diag/debug_port_run.h"
#include "enhance/enhance_faces.h"
#include "enhance/render_pass.h"
#include "gl_fixture.h"
#include "platform/host_clock.h"
#include "render_gl/pass/pass_services.h"
#include "render_gl/pipeline/gl_functions.h"
#include "render_gl/present/temporal_blend.h"
#include "savestate/state_fixture.h"

namespace {

uint64_t g_now = 0;
uint64_t test_now() { return g_now += 1000; }
void test_sleep(uint64_t ns) { g_now += ns; }

// What a body draws: one fill of the pass rectangle through the renderer's table.
struct Drawing {
  const RendererBackend* table = nullptr;
  uint32_t colour = 0;
  int calls = 0;
};

int fill_body(CpuContext*, void* user, uint32_t alpha) {
  Drawing* d = static_cast<Drawing*>(user);
  ++d->calls;
  d->table->fill_rect(0, 0, 320, 240, d->colour + (alpha & 1));
  return 1;
}

class PassRunnerOnGl : public GlPipeline {
 protected:
  void SetUp() override {
    savestate_install_faces();
    power_on_all_devices();
    cpu_context_init(&ctx);
    ctx.pc = 0x80010000u;
    host_state_push(HostState{});
    gl_blend = TemporalBlendState{};
    g_now = 1000000000ull;
    host_clock_set(test_now, test_sleep);
    start(1);
    gl_pass.refuse = 0;
    gl_pass.verify = 0;
    render_pass_reread_env();
    pass_system_reset();
    testing::internal::CaptureStdout();
    set_interpolation(1, 120, 0, 60, 2);
    set_interpolation_source(1);
    testing::internal::GetCapturedStdout();
  }
  void TearDown() override {
    host_clock_set(nullptr, nullptr);
    GlPipeline::TearDown();
    gl_blend = TemporalBlendState{};
    gl_pass = GlPassState{};
    gl_stereo = GlStereoState{};
    host_state_push(HostState{});
  }
  void picture(int seed) {
    for (int y = 0; y < 512; ++y) {
      for (int x = 0; x < 1024; ++x) word(x, y) = static_cast<uint16_t>((x + y + seed) & 0x7FFF);
    }
    gl_queue_upload_rect(0, 0, 1023, 511);
    flush_cpu_uploads();
  }
  std::vector<uint8_t> surface() {
    std::vector<uint8_t> rgba(1024 * 512 * 4);
    glf.PixelStorei(GL_PACK_ALIGNMENT, 1);
    glf.BindFramebuffer(GL_READ_FRAMEBUFFER, gl_renderer.vram_fbo);
    glf.ReadPixels(0, 0, 1024, 512, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    glf.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return rgba;
  }
  RenderPassStats stats() {
    RenderPassStats s{};
    pass_stats_snapshot(&s);
    return s;
  }
  CpuContext ctx{};
};

TEST_F(PassRunnerOnGl, APlannedExtraFrameIsPresentedAtItsInstant) {
  picture(1);
  EXPECT_EQ(render_pass_status(), 6u) << "blending has not captured a picture yet";
  present_display(0, 0, 320, 240, 0, 0);
  EXPECT_EQ(render_pass_status(), 0u);
  uint32_t times[16] = {};
  // The presenter showed this frame's refreshes already: the plan is for the next one.
  const uint32_t n = render_pass_plan(1, 1, times, 16);
  PassCostStats c{};
  pass_cost_stats(&c);
  ASSERT_GE(n, 1u) << "the renderer planned nothing: wanted " << c.wanted << ", budget " << c.budget_ms << " ms";
  const std::vector<uint8_t> before = surface();
  Drawing red{table, 0x001E};
  const RenderPassRequest q{.struct_size = 16, .alpha_q16 = times[0], .x = 0, .y = 0, .w = 320, .h = 240};
  ASSERT_EQ(render_pass_run_extra(&ctx, &q, fill_body, &red), 1) << stats().last_failure.reason;
  EXPECT_EQ(red.calls, 1);
  EXPECT_EQ(surface(), before) << "VRAM rolled back";
  EXPECT_EQ(stats().passes, 1u);
  const GenerationSlot& g = gl_pass.slots[gl_pass.open_slot];
  ASSERT_EQ(g.image_count, 2u);
  EXPECT_EQ(g.times[1], times[0]);
  EXPECT_GT(gl_pass.estimator.sample_count + gl_pass.estimator.skipped, 0u) << "the pass's cost was noted";
  picture(7);  // the next guest frame
  present_display(0, 0, 320, 240, 0, 0);
  EXPECT_EQ(gl_pass.present.promotions, 1u);
  EXPECT_EQ(gl_pass.present.pass_presents, 2u);
  // The debug port's statistics carry both sides.
  const std::string reply = run(R"({"cmd":"render_pass_stats","id":1})");
  for (const char* part : {"\"passes\":1,", "\"promotions\":1,", "\"pass_presents\":2,", "\"frame_images\":2,",
                           "\"image_textures\":2,", "\"status\":0,"}) {
    EXPECT_NE(reply.find(part), std::string::npos) << part << " in " << reply;
  }
}

int eye_body(CpuContext*, void* user, uint32_t eye) {
  Drawing* d = static_cast<Drawing*>(user);
  ++d->calls;
  d->table->fill_rect(0, 0, 320, 240, eye == 0 ? 0x001F : 0x7C00);
  return 1;
}

TEST_F(PassRunnerOnGl, AStereoPairIsPublished) {
  picture(2);
  const std::vector<uint8_t> before = surface();
  Drawing eyes{table, 0};
  const RenderPassRequest q{.struct_size = 16, .alpha_q16 = 1, .x = 0, .y = 0, .w = 320, .h = 240};
  ASSERT_EQ(render_pass_run_stereo(&ctx, &q, eye_body, &eyes), 1);
  EXPECT_EQ(eyes.calls, 2);
  EXPECT_EQ(surface(), before);
  StereoDiag d{};
  stereo_diag(&d);
  EXPECT_EQ(d.valid, 1);
  EXPECT_EQ(d.pair_id, 1u);
  EXPECT_EQ(d.width, 320);
  StereoStats s{};
  stereo_stats_snapshot(&s);
  EXPECT_EQ(s.pairs, 1u);
  const std::string reply = run(R"({"cmd":"stereo_stats","id":2})");
  EXPECT_NE(reply.find("\"published\":{\"valid\":1,\"pair_id\":1,"), std::string::npos) << reply;
  EXPECT_NE(reply.find("\"width\":320,\"height\":240,"), std::string::npos) << reply;
}

// With verification on, each eye fills inside the pass rectangle and copies a block outside it (journaled); the
// pair is published and the runner's and the renderer's checks both find the machine and VRAM as they were.
int drawing_eye(CpuContext*, void* user, uint32_t eye) {
  Drawing* d = static_cast<Drawing*>(user);
  ++d->calls;
  d->table->fill_rect(16, 16, 64, 32, eye == 0 ? 0x001F : 0x03E0);
  d->table->copy_rect(16, 16, 600, 300, 32, 16);
  bus_write32(0x80001000u, 0xABCD0000u | eye);
  return 1;
}

// The right eye reads the drive's status: the pair fails by the abort.
int reading_eye(CpuContext*, void* user, uint32_t eye) {
  Drawing* d = static_cast<Drawing*>(user);
  ++d->calls;
  d->table->fill_rect(16, 16, 64, 32, 0x7C00);
  if (eye == 1) (void)bus_read8(0x1F801800u);
  return 1;
}

TEST_F(PassRunnerOnGl, VerifiedEyesDrawingOutsideTheirRectangleLeaveVramAsItWas) {
  setenv("PSX_RENDER_PASS_VERIFY", "1", 1);
  render_pass_reread_env();
  gl_pass.verify = -1;
  picture(3);
  const std::vector<uint8_t> before = surface();
  const std::vector<uint16_t> cpu(vram->pixels, vram->pixels + 1024 * 512);
  const uint32_t ram = bus_read32(0x80001000u);
  Drawing eyes{table, 0};
  const RenderPassRequest q{.struct_size = 16, .alpha_q16 = 2, .x = 0, .y = 0, .w = 320, .h = 240};
  testing::internal::CaptureStderr();
  const int published = render_pass_run_stereo(&ctx, &q, drawing_eye, &eyes);
  const std::string err = testing::internal::GetCapturedStderr();
  unsetenv("PSX_RENDER_PASS_VERIFY");
  render_pass_reread_env();
  ASSERT_EQ(published, 1) << err;
  EXPECT_EQ(surface(), before);
  EXPECT_TRUE(std::equal(cpu.begin(), cpu.end(), vram->pixels)) << "the CPU-side VRAM as it was";
  EXPECT_EQ(bus_read32(0x80001000u), ram);
  const RenderPassStats s = stats();
  EXPECT_EQ(s.passes, 2u);
  EXPECT_EQ(s.verify_checks, 2u);
  EXPECT_EQ(s.verify_mismatch, 0u) << err;
  EXPECT_EQ(s.vram_leaks, 0u);
  EXPECT_GT(pass_journaled(), 0u) << "the copy outside the rectangle was journaled";
}

TEST_F(PassRunnerOnGl, AnEyeThatReadsTheDriveFailsThePairAndPutsVramBack) {
  enhance_install_faces();  // the bus's guard reaches the runner, as start-up wires it
  picture(4);
  const std::vector<uint8_t> before = surface();
  Drawing eyes{table, 0};
  const RenderPassRequest q{.struct_size = 16, .alpha_q16 = 1, .x = 0, .y = 0, .w = 320, .h = 240};
  testing::internal::CaptureStderr();
  EXPECT_EQ(render_pass_run_stereo(&ctx, &q, reading_eye, &eyes), 0);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(eyes.calls, 2);
  EXPECT_EQ(surface(), before);
  StereoDiag d{};
  stereo_diag(&d);
  EXPECT_EQ(d.valid, 0);
  StereoStats t{};
  stereo_stats_snapshot(&t);
  EXPECT_EQ(t.failed, 1u);
  ASSERT_NE(t.last_failed_reason, nullptr);
  EXPECT_STREQ(t.last_failed_reason, "eye_abort");
  EXPECT_EQ(t.last_failed_eye, 1);
  EXPECT_EQ(stats().device_reads, 1u);
}

}  // namespace
