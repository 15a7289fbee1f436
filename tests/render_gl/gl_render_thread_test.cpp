// The render thread on llvmpipe: start and its refusals, the hand-off rules of a frame, the gate fallback of a
// large upload, HD texture mode against a GPU reset, and the default title's scenes drawn through the queued
// table (1 and 8 frames in flight; present thread off, 2 and 4 slots) equal to the direct table's, word for word
// and pixel for pixel.
#include <GL/glcorearb.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <string>
#include <vector>

#include "core/host_state.h"
#include "gl_fixture.h"
#include "gpu/gpu_ports.h"
#include "gpu/renderer.h"
#include "gpu/software_raster.h"
#include "render_gl/gl_host.h"
#include "render_gl/pipeline/gl_functions.h"
#include "render_gl/pipeline/gl_platform.h"
#include "render_gl/present/temporal_blend.h"
#include "render_gl/threads/render_ring.h"
#include "render_gl/threads/render_thread_state.h"
#include "scene_fixture.h"
#include "wait_until.h"

namespace {

constexpr int32_t kSentinel = 0x7C1F;

class RenderThreadGl : public GlPipeline {
 protected:
  void start_thread(int32_t frames, int32_t slots = 0) {
    renderer_install(gl_backend_ops(), RendererKind::opengl);
    set_present_thread(slots > 0 ? 1 : 0, slots);
    ASSERT_EQ(render_thread_start(frames), 1);
    ASSERT_EQ(renderer_current(), gl_queued_backend());
  }
  void TearDown() override {
    render_thread_stop();
    gl_rt.ring_size = kRenderRingDefaultSize;
    set_present_thread(0, 3);
    gpu_gp1_write(0x08000000);  // 15-bit display
    renderer_install(sw_backend_ops(), RendererKind::software);
    GlPipeline::TearDown();
  }
  static RenderThreadStats stats() {
    RenderThreadStats s{};
    render_thread_stats(&s);
    return s;
  }
  static std::vector<uint8_t> window_pixels() {
    std::vector<uint8_t> px(640 * 480 * 4);
    glf.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glf.ReadPixels(0, 0, 640, 480, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    return px;
  }
};

TEST_F(RenderThreadGl, FramesInFlightClampAndASecondStartChangesNothing) {
  start(1);
  struct Row {
    int32_t asked, stored;
  };
  for (const Row& r : {Row{0, 1}, Row{-3, 1}, Row{20, 8}, Row{2, 2}}) {
    start_thread(r.asked);
    EXPECT_EQ(stats().max_frames, r.stored) << r.asked;
    EXPECT_EQ(render_thread_start(5), 1);
    EXPECT_EQ(stats().max_frames, r.stored) << "unchanged by a second start";
    render_thread_stop();
    EXPECT_EQ(renderer_current(), gl_direct_backend());
  }
}

TEST_F(RenderThreadGl, StartRefusals) {
  start(1);
  renderer_install(sw_backend_ops(), RendererKind::software);
  EXPECT_EQ(render_thread_start(2), 0) << "the GPU draws in software";
  renderer_install(gl_backend_ops(), RendererKind::opengl);
  gpu_gp1_write(0x08000010);
  EXPECT_EQ(render_thread_start(2), 0) << "a 24-bit display";
  gpu_gp1_write(0x08000000);
  gl_blend.enabled = 1;
  EXPECT_EQ(render_thread_start(2), 0) << "temporal blending";
  gl_blend.enabled = 0;
  HostState netplay = host_state();
  netplay.netplay_active = true;
  host_state_push(netplay);
  EXPECT_EQ(render_thread_start(2), 0) << "netplay";
  netplay.netplay_active = false;
  host_state_push(netplay);
  EXPECT_FALSE(render_thread_active());
}

// A netplay frame keeps the context on the emulation thread, as a 24-bit one does.
TEST_F(RenderThreadGl, ANetplayFrameHoldsTheContext) {
  start(1);
  start_thread(2);
  HostState state = host_state();
  state.netplay_active = true;
  host_state_push(state);
  ineligible();
  EXPECT_EQ(render_thread_held(), 1);
  state.netplay_active = false;
  host_state_push(state);
  ineligible();
  EXPECT_EQ(render_thread_held(), 0);
}

TEST_F(RenderThreadGl, A24BitFrameHoldsTheContextUntilThe16BitOne) {
  start(1);
  start_thread(2);
  ineligible();
  EXPECT_EQ(render_thread_held(), 0);
  gpu_gp1_write(0x08000010);
  ineligible();
  EXPECT_EQ(render_thread_held(), 1);
  ineligible();
  EXPECT_EQ(render_thread_held(), 1);
  EXPECT_EQ(stats().acquires, 1u);
  gpu_gp1_write(0x08000000);
  ineligible();
  EXPECT_EQ(render_thread_held(), 0);
  EXPECT_EQ(stats().releases, 1u);
  AcquireHistoryEntry h[1];
  ASSERT_EQ(render_thread_history(h, 1), 1);
  EXPECT_STREQ(h[0].reason, "ineligible");
}

TEST_F(RenderThreadGl, TwoGatedCallsInAFrameAcquireOnce) {
  start(1);
  start_thread(2);
  const RendererBackend& q = *gl_backend_ops();
  q.fill_rect(0, 0, 16, 16, 0x001F);
  EXPECT_EQ(q.vram_read(3, 3), 0x001F);
  EXPECT_EQ(q.vram_read(4, 4), 0x001F);
  EXPECT_EQ(stats().acquires, 1u);
  ineligible();
  EXPECT_EQ(render_thread_held(), 0);
}

// A level step while the render thread runs: queued (once for a repeated level), switched on the render thread
// while the emulation thread reads the statistics, and in place once the context comes back.
TEST_F(RenderThreadGl, LevelStepsRunOnTheRenderThread) {
  start(4);
  ASSERT_EQ(set_dynamic_resolution(1), 4);
  start_thread(2);
  ineligible();
  ASSERT_EQ(render_thread_held(), 0);
  EXPECT_EQ(dynres_step_to(2), 1);
  EXPECT_EQ(dynres_step_to(2), 1);
  DynresSnapshot s{};
  for (int i = 0; i < 200; ++i) dynres_snapshot(&s);
  EXPECT_EQ(s.level, 2) << "the producer sees the level it queued";
  gl_acquire_named("test");
  dynres_snapshot(&s);
  EXPECT_EQ(gl_renderer.internal_scale, 2);
  EXPECT_EQ(s.level, 2);
  EXPECT_EQ(s.steps, 1u);
  ineligible();
}

TEST_F(RenderThreadGl, AnUploadOverHalfTheRingTakesTheGate) {
  gl_rt.ring_size = kRenderRingMinSize;
  start(1);
  start_thread(2);
  std::vector<uint16_t> pixels(1024 * 512);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint16_t>(i * 7);
  gl_backend_ops()->oversize_upload(0, 0, 1024, 512, pixels.data());
  EXPECT_EQ(stats().oversize, 1u);
  EXPECT_EQ(render_thread_held(), 1);
  AcquireHistoryEntry h[1];
  ASSERT_EQ(render_thread_history(h, 1), 1);
  EXPECT_STREQ(h[0].reason, "oversize_upload");
  EXPECT_EQ(word(5, 300), pixels[300 * 1024 + 5]);
}

TEST_F(RenderThreadGl, HdModeResetClearSurvivesTheNextAcquire) {
  start(1);
  Vram* gpu = gpu_vram();
  for (uint16_t& w : gpu->pixels) w = 0x1234;
  gl_backend_ops()->init(gpu);
  set_hd_texture_mode(1);
  start_thread(2);
  gpu_reset(1);  // clears the GPU's VRAM and binds it again
  ineligible();
  EXPECT_EQ(render_thread_held(), 0);
  EXPECT_EQ(gl_backend_ops()->vram_read(10, 10), 0);
  EXPECT_EQ(gpu->pixels[10 * 1024 + 10], 0) << "the mirror's old words came back over the cleared VRAM";
  render_thread_stop();
  set_hd_texture_mode(0);
  gl_backend_ops()->init(vram.get());
}

// Frames timed on the render thread: by timer queries unless PSX_DYNRES_GPU_TIMER starts with "0"; a frame whose
// context the main thread took is counted as interrupted and gets no sample.
TEST_F(RenderThreadGl, FrameTimingOnTheGpuOrTheCpu) {
  start(1);
  set_frame_timing(1);
  for (const char* timer : {"0", "1"}) {
    setenv("PSX_DYNRES_GPU_TIMER", timer, 1);
    FrameTimingStats before{};
    frame_timing_stats(&before);
    start_thread(2);
    const RendererBackend& q = *gl_backend_ops();
    for (int frame = 0; frame < 12; ++frame) {
      q.fill_rect(0, 0, 64, 64, static_cast<uint32_t>(frame));
      if (frame == 1) q.vram_read(0, 0);  // takes the context in the middle of the frame
      ineligible();
      // Paced like guest frames: the queries' results come in while later frames are drawn.
      std::this_thread::sleep_for(std::chrono::milliseconds(4));
    }
    // On a loaded machine the first results may take longer: more frames until one is in, however long that takes.
    if (timer[0] == '1') {
      cvtest::wait_until(
          [&] {
            FrameTimingStats now{};
            frame_timing_stats(&now);
            if (now.gpu_timed_frames > before.gpu_timed_frames) return true;
            q.fill_rect(0, 0, 64, 64, 0);
            ineligible();
            return false;
          },
          std::chrono::milliseconds(4));
    }
    render_thread_stop();
    FrameTimingStats after{};
    frame_timing_stats(&after);
    EXPECT_EQ(after.interrupted_frames - before.interrupted_frames, 1u) << timer;
    if (timer[0] == '0') {
      EXPECT_GE(after.frames - before.frames, 3u);
      EXPECT_EQ(after.gpu_timed_frames, before.gpu_timed_frames) << "CPU timing only";
    } else {
      EXPECT_GE(after.gpu_timed_frames - before.gpu_timed_frames, 1u) << "timer queries on llvmpipe";
      EXPECT_GE(after.gpu_total_ns, before.gpu_total_ns);
    }
  }
  unsetenv("PSX_DYNRES_GPU_TIMER");
  set_frame_timing(0);
}

// Without the title: a few drawn frames presented through 2 and 4 slots equal the direct table's picture, and
// the present thread counts what it showed.
TEST_F(RenderThreadGl, PresentThreadShowsTheDirectPicture) {
  start(1);
  const auto draw = [](const RendererBackend& t) {
    t.fill_rect(0, 0, 320, 240, 0x001F);
    t.draw_flat_triangle(10, 10, 300, 30, 150, 220, 0x03E0);
    t.draw_shaded_line(0, 239, 319, 0, 0x7C00, 0x001F);
  };
  draw(*gl_direct_backend());
  invalidate_present();
  present_display(0, 0, 320, 240, 0, 0);
  const std::vector<uint8_t> expected = window_pixels();
  for (int32_t slots : {2, 4}) {
    start_thread(2, slots);
    ASSERT_EQ(present_thread_is_running(), 1);
    for (int frame = 0; frame < 4; ++frame) {
      draw(*gl_backend_ops());
      invalidate_present();
      ineligible();
      present_display(0, 0, 320, 240, 0, 0);
      ineligible();
    }
    char json[2048];
    ASSERT_GT(render_thread_stats_json(json, sizeof json), 0);
    EXPECT_NE(std::string(json).find("\"present_thread\":{\"active\":1,\"slots\":" + std::to_string(slots)),
              std::string::npos)
        << json;
    render_thread_stop();
    EXPECT_EQ(present_thread_is_running(), 0);
    EXPECT_TRUE(window_pixels() == expected) << slots << " slots";
  }
}

// The direct table's result for a scene: VRAM read back and the presented picture.
struct SceneResult {
  std::vector<uint16_t> words;
  std::vector<uint8_t> picture;
};

TEST_F(RenderThreadGl, ScenesThroughTheQueuedTableEqualTheDirectOnes) {
  const auto& scenes = still_scenes();
  ASSERT_FALSE(scenes.empty());
  start(1);
  std::vector<SceneResult> direct;
  RendererBackend d = *gl_direct_backend();
  d.init = [](Vram* v) {
    gl_direct_backend()->init(v);
    invalidate_present();
  };
  for (const SceneFixture& f : scenes) {
    scene_replay(d, f, vram.get(), kSentinel, true);
    present_display(0, 0, 320, 240, 0, 0);
    sync_cpu();
    direct.push_back({std::vector<uint16_t>(vram->pixels, vram->pixels + 1024 * 512), window_pixels()});
    const auto& p = direct.back().picture;
    EXPECT_TRUE(std::any_of(p.begin(), p.end(), [](uint8_t b) { return b != 0 && b != 255; }))
        << "scene " << f.scene << " presents a picture";
  }
  struct Config {
    int32_t frames, slots;
  };
  for (const Config c : {Config{1, 0}, Config{8, 0}, Config{1, 2}, Config{8, 4}}) {
    for (size_t i = 0; i < scenes.size(); ++i) {
      start_thread(c.frames, c.slots);
      EXPECT_EQ(present_thread_is_running(), c.slots > 0 ? 1 : 0);
      // The replay binds VRAM (which takes the context), then hands the context back: the calls are queued.
      RendererBackend q = *gl_queued_backend();
      q.init = [](Vram* v) {
        gl_queued_backend()->init(v);
        invalidate_present();
        ineligible();
      };
      scene_replay(q, scenes[i], vram.get(), kSentinel, true);
      EXPECT_EQ(render_thread_held(), 0);
      for (int frame = 0; frame < 3; ++frame) {
        present_display(0, 0, 320, 240, 0, 0);
        ineligible();
      }
      const RenderThreadStats s = stats();
      EXPECT_GT(s.records, scenes[i].calls.size() / 2) << "the scene was queued";
      EXPECT_EQ(s.acquires, 1u) << "only the VRAM binding took the context";
      render_thread_stop();
      sync_cpu();
      const std::string where = "scene " + std::to_string(scenes[i].scene) + ", " + std::to_string(c.frames) +
                                " frame(s), " + std::to_string(c.slots) + " slot(s)";
      EXPECT_TRUE(std::equal(direct[i].words.begin(), direct[i].words.end(), vram->pixels)) << where;
      EXPECT_TRUE(window_pixels() == direct[i].picture) << where;
    }
  }
}

}  // namespace

namespace {

int g_live_overlay = 0;

// On the render thread a present's skip test reads the overlay state its record captured when it was queued, not
// the on-screen display's live state, which by then may belong to the next frame.
TEST_F(RenderThreadGl, PresentSkipTestReadsTheOverlayFlagOfItsRecord) {
  start(1);
  const auto saved = gl_host.osd_any_visible;
  gl_host.osd_any_visible = [] { return g_live_overlay; };
  start_thread(2);
  struct Row {
    int when_queued, when_run;
    uint64_t skips;
  };
  for (const Row& r : {Row{0, 1, 1}, Row{1, 0, 0}}) {
    g_live_overlay = 0;
    present_display(0, 0, 320, 240, 0, 0);
    present_display(0, 0, 320, 240, 0, 0);
    flush_cpu_uploads();  // the thread has run both
    const uint64_t before = gl_renderer.present_skips;
    g_live_overlay = r.when_queued;
    present_display(0, 0, 320, 240, 0, 0);
    g_live_overlay = r.when_run;
    flush_cpu_uploads();
    EXPECT_EQ(gl_renderer.present_skips - before, r.skips) << r.when_queued << " when queued";
  }
  render_thread_stop();
  gl_host.osd_any_visible = saved;
}

}  // namespace

namespace {

// A render thread whose context does not become current (the platform reporting success regardless) is not
// started: one message, and the direct table goes on drawing on the main thread.
TEST_F(RenderThreadGl, AContextThatIsNotCurrentOnTheThreadFallsBackWithOneMessage) {
  start(1);
  renderer_install(gl_backend_ops(), RendererKind::opengl);
  egl_break_make_current_off_this_thread(true);
  testing::internal::CaptureStdout();
  const int32_t started = render_thread_start(2);
  const std::string out = testing::internal::GetCapturedStdout();
  egl_break_make_current_off_this_thread(false);
  EXPECT_EQ(started, 0);
  EXPECT_FALSE(render_thread_active());
  EXPECT_EQ(renderer_current(), gl_direct_backend());
  size_t lines = 0;
  for (size_t at = out.find("corvaline: render thread off:"); at != std::string::npos;
       at = out.find("corvaline: render thread off:", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 1u) << out;
  table->fill_rect(16, 16, 16, 16, 0x001F);
  sync_cpu();
  EXPECT_EQ(word(20, 20), 0x001F) << "the main thread draws";
}

}  // namespace

namespace {

size_t count_lines(const std::string& out, const std::string& start) {
  size_t n = 0;
  for (size_t at = out.find(start); at != std::string::npos; at = out.find(start, at + 1)) ++n;
  return n;
}

int32_t g_window_width = 0;

// A present slot whose framebuffer cannot be completed (a window wider than the GPU's largest texture) would
// show nothing from then on: the render thread ends with one message naming it, and the main thread draws.
TEST_F(RenderThreadGl, ASlotThatCannotBeCompletedFallsBackWithOneMessage) {
  start(1);
  GLint largest = 0;
  glf.GetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
  ASSERT_GT(largest, 0);
  g_window_width = largest + 1;
  const GlPlatformOps saved = gl_platform();
  GlPlatformOps wide = saved;
  wide.drawable_size = [](void*, int32_t* w, int32_t* h) {
    *w = g_window_width;
    *h = 4;
  };
  gl_platform_set(wide);
  start_thread(2, 2);
  ASSERT_EQ(present_thread_is_running(), 1);
  testing::internal::CaptureStdout();
  gl_backend_ops()->fill_rect(0, 0, 64, 64, 0x03E0);
  invalidate_present();
  present_display(0, 0, 320, 240, 0, 0);
  const bool ended = cvtest::wait_until([] {
    ineligible();
    return !render_thread_active();
  });
  const std::string out = testing::internal::GetCapturedStdout();
  gl_platform_set(saved);
  egl_take_debug_errors();  // the slot's storage was refused
  ASSERT_TRUE(ended) << out;
  EXPECT_EQ(count_lines(out, "corvaline: render thread off:"), 1u) << out;
  EXPECT_NE(out.find("render thread off: present thread: slot FBO incomplete"), std::string::npos) << out;
  EXPECT_EQ(present_thread_is_running(), 0);
  EXPECT_EQ(renderer_current(), gl_direct_backend());
  EXPECT_EQ(gl_cannot_draw(), nullptr) << "the main thread still draws";
  table->fill_rect(16, 16, 16, 16, 0x001F);
  sync_cpu();
  EXPECT_EQ(word(20, 20), 0x001F);
  EXPECT_EQ(word(40, 40), 0x03E0) << "what the render thread drew before it ended";
}

// A hand-off that leaves the main thread without its context (the platform reporting success regardless)
// leaves no thread to draw with: one message, and the renderer says why (the program then ends the run).
TEST_F(RenderThreadGl, AMainThreadWithoutTheContextCannotDrawAndSaysSoOnce) {
  start(1);
  start_thread(2);
  EXPECT_EQ(gl_cannot_draw(), nullptr);
  egl_break_make_current_on_this_thread(true);
  testing::internal::CaptureStdout();
  gl_acquire_named("first");
  ineligible();  // hands the context back to the render thread
  gl_acquire_named("second");
  const std::string out = testing::internal::GetCapturedStdout();
  egl_break_make_current_on_this_thread(false);
  ineligible();
  EXPECT_EQ(count_lines(out, "corvaline: GL cannot draw:"), 1u) << out;
  ASSERT_NE(gl_cannot_draw(), nullptr);
  EXPECT_NE(std::string(gl_cannot_draw()).find("not current on the main thread"), std::string::npos);
  gl_renderer_shutdown();
  EXPECT_EQ(gl_cannot_draw(), nullptr) << "the next start-up draws again";
}

}  // namespace
