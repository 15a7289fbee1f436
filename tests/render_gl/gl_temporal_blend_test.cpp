// Temporal blending on llvmpipe: the settings and their lines, the history's resets, waits and the cadence line
// on a clock the test controls, and blended pictures judged by numpy from the blend program's formulas.
#include <GL/glcorearb.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "enhance/vr_runtime.h"
#include "gl_fixture.h"
#include "platform/host_clock.h"
#include "render_gl/pipeline/gl_functions.h"
#include "render_gl/present/gl_present_internal.h"
#include "render_gl/present/temporal_blend.h"

namespace {

// Drives the temporal blender through its settings, history, waiting and presenting, and reads the
// results from the global gl_blend and from printed lines. Time comes from a fake clock, so waits
// finish at once and sleep lengths can be checked exactly. Tests of settings and timing run
// without a GL context; those that capture or present call start(1) first. The picture test saves
// raw RGB files and lets a Python script recompute the blend.
constexpr int kW = 640, kH = 480;  // the EGL pbuffer

// Every look at the clock costs 1 us; a sleep moves it on by what was asked.
uint64_t g_now = 0;
// Requested sleeps in nanoseconds, in call order.
std::vector<uint64_t> g_sleeps;
// Moving on at each reading is what lets a loop that spins on the clock reach its due time.
uint64_t test_now() { return g_now += 1000; }
void test_sleep(uint64_t ns) {
  g_sleeps.push_back(ns);
  g_now += ns;
}

// Returns what the call printed. Googletest allows one stdout capture at a time, so this must not
// be called while a test has its own capture open.
std::string settings_line(int32_t enable, double host, double target, double guest, int32_t blend) {
  testing::internal::CaptureStdout();
  set_interpolation(enable, host, target, guest, blend);
  return testing::internal::GetCapturedStdout();
}

class TemporalBlend : public GlPipeline {
 protected:
  void SetUp() override {
    // The blend state is global, so counters and history left by an earlier test would otherwise
    // carry over.
    gl_blend = TemporalBlendState{};
    g_now = 1000000000ull;
    g_sleeps.clear();
    host_clock_set(test_now, test_sleep);
    // A value inherited from the caller's environment would switch the cadence line on in the pass
    // that expects silence.
    unsetenv("PSX_GL_INTERP_DIAG");
  }
  void TearDown() override {
    // The test clock and the VR table are globals too, and must not outlast the test that set
    // them.
    host_clock_set(nullptr, nullptr);
    xr_runtime = xr_null_runtime();
    gl_blend = TemporalBlendState{};
    unsetenv("PSX_GL_INTERP_DIAG");
    // Tests that never start the renderer leave no VRAM here, and then the base teardown is
    // skipped.
    if (vram) GlPipeline::TearDown();
  }

  // The VRAM surface's w x h pixels at (0, 0) as RGB, top row first.
  std::vector<uint8_t> read_surface(int w, int h) {
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
    glf.BindFramebuffer(GL_READ_FRAMEBUFFER, gl_renderer.vram_fbo);
    // Rows must be packed without padding to fit the buffer: at the default alignment of 4, a
    // width of 321 would take 964 bytes a row instead of 963.
    glf.PixelStorei(GL_PACK_ALIGNMENT, 1);
    glf.ReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
    glf.BindFramebuffer(GL_FRAMEBUFFER, 0);
    return rgb;
  }
  // The window as RGB, bottom row first.
  std::vector<uint8_t> read_window() {
    std::vector<uint8_t> rgb(kW * kH * 3);
    // Swapping has no effect on an EGL pbuffer, so the picture can still be read after it was
    // presented.
    glf.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glf.PixelStorei(GL_PACK_ALIGNMENT, 1);
    glf.ReadPixels(0, 0, kW, kH, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
    return rgb;
  }
  // A picture in VRAM whose colours depend on `seed`, with flat areas and sharp edges.
  void picture(int seed) {
    for (int y = 0; y < 512; ++y) {
      for (int x = 0; x < 1024; ++x) {
        // Each channel is cut to 5 bits and bit 15 stays clear. At (0, 0) seed 1 gives r 1, g 0, b
        // 13, the word 0x3401; seed 9 gives 15, 1, 21.
        const int r = ((x + seed * 7) >> 2) & 31, g = ((y * 3 + seed) >> 3) & 31, b = ((x ^ y) + seed * 13) & 31;
        word(x, y) = static_cast<uint16_t>(r | g << 5 | b << 10);
      }
    }
    // The loop wrote only the CPU's copy. The upload has to be queued and flushed before the
    // surface shows the new picture; the corners are inclusive.
    gl_queue_upload_rect(0, 0, 1023, 511);
    flush_cpu_uploads();
  }
};

TEST_F(TemporalBlend, SettingsAndTheirLines) {
  std::string line = settings_line(1, 60, 0, 59.94, 0);
  EXPECT_NE(line.find("enabled: 60.0 presents/s from 59.940 guest frames/s"), std::string::npos) << line;
  EXPECT_NE(line.find("(linear blend; no motion vectors)"), std::string::npos) << line;
  EXPECT_EQ(get_interpolation(), 1);
  const struct {
    double host, target, guest;
    int32_t on;
    double rate;
  } rows[] = {
      {60, 30, 60, 1, 60},    // the guest rate is the least
      {144, 0, 60, 1, 144},   // 0: the host's
      {60, 0, 0.5, 0, 0},     // guest below 1
      {60, 1200, 60, 0, 0},   // past 1000 presents
      {60, 0, 1001, 0, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << r.host << " " << r.target << " " << r.guest);
    line = settings_line(1, r.host, r.target, r.guest, 0);
    // Starting values that no row expects, so an output left unwritten fails the comparison.
    double target = -1.0, host = -1.0;
    uint32_t enabled = 9;
    interpolation_diag(&enabled, nullptr, nullptr, &host, &target, nullptr);
    EXPECT_EQ(enabled, static_cast<uint32_t>(r.on));
    EXPECT_EQ(target, r.rate);
    EXPECT_EQ(host, r.host);
    if (r.on == 0) {
      EXPECT_NE(line.find("disabled (host 60.0 Hz)"), std::string::npos) << line;
    }
  }
  EXPECT_NE(settings_line(1, 60, 0, 60, 1).find("change-adaptive blend"), std::string::npos);
  EXPECT_NE(settings_line(1, 60, 0, 60, 2).find("hold, in-between frames from render passes"), std::string::npos);
  // A blend type outside the known ones falls back to linear.
  EXPECT_NE(settings_line(1, 60, 0, 60, 7).find("linear blend"), std::string::npos);
}

TEST_F(TemporalBlend, WhatEmptiesTheHistory) {
  settings_line(1, 60, 0, 60, 0);
  // The first call may reset, so counting starts after it; later checks are relative to this
  // value.
  uint64_t resets = gl_blend.resets;
  settings_line(1, 60, 0, 60, 0);
  EXPECT_EQ(gl_blend.resets, resets) << "equal calls reset once";
  settings_line(1, 60, 0, 60, 1);
  EXPECT_EQ(gl_blend.resets, resets) << "a type change never";
  // The result is 1 for type 2, and 0 for type 1 and for the unknown 7.
  EXPECT_EQ(set_interpolation_blend(2), 1);
  EXPECT_EQ(set_interpolation_blend(1), 0);
  EXPECT_EQ(set_interpolation_blend(7), 0);
  EXPECT_EQ(gl_blend.resets, resets);
  // Any non-zero argument is stored as 1, so the call with 1 below changes nothing.
  interpolation_suspend(5);
  EXPECT_EQ(gl_blend.suspended, 1);
  interpolation_suspend(1);
  EXPECT_EQ(gl_blend.resets, resets + 1) << "suspending twice resets once";
  interpolation_suspend(0);
  EXPECT_EQ(gl_blend.resets, resets + 2);
  testing::internal::CaptureStdout();
  set_interpolation_source(1);
  set_interpolation_source(1);
  const std::string line = testing::internal::GetCapturedStdout();
  EXPECT_EQ(gl_blend.resets, resets + 3);
  EXPECT_NE(line.find("follows guest frame flips (flip-aware source)"), std::string::npos);
  settings_line(1, 60, 0, 50, 0);
  EXPECT_EQ(gl_blend.resets, resets + 4) << "a new guest rate";
  EXPECT_EQ(interpolation_active(), 0) << "no context";
}

TEST_F(TemporalBlend, WaitsSleepToTwoHundredMicrosecondsBeforeTheDueTime) {
  // The extra 2000 ns pay for two looks at the clock.
  blend_wait_until(g_now + 2000 + 250000);
  EXPECT_TRUE(g_sleeps.empty()) << "250 us ahead only spins";
  const uint64_t due = g_now + 2000 + 1000000;
  blend_wait_until(due);
  ASSERT_EQ(g_sleeps.size(), 1u);
  // After those two looks 1000000 ns remain, less the 200000 left for spinning: 800000.
  EXPECT_EQ(g_sleeps[0], 800000u);
  EXPECT_GE(g_now, due);
  // Idle time adds up over both waits, 250000 + 1000000.
  EXPECT_GT(gl_blend.idle_ticks, 1250000u);
}

TEST_F(TemporalBlend, CadenceLineAtMostOnceInFiveSeconds) {
  const uint64_t s = 1000000000ull;
  // The silent pass must come first, since the variable stays set until TearDown.
  for (bool diag : {false, true}) {
    SCOPED_TRACE(diag);
    gl_blend = TemporalBlendState{};
    if (diag) setenv("PSX_GL_INTERP_DIAG", "1", 1);
    settings_line(1, 60, 0, 60, 0);
    testing::internal::CaptureStdout();
    // The first note only opens the period. The one at 14 s is too early, the one at 15 s prints
    // 300 / 5 = 60 and 600 / 5 = 120, and the one at 19 s is again only 4 s later.
    blend_cadence_note(10 * s);
    gl_blend.captures = 300;
    gl_blend.swaps = 600;
    blend_cadence_note(14 * s);
    blend_cadence_note(15 * s);
    blend_cadence_note(19 * s);
    const std::string out = testing::internal::GetCapturedStdout();
    if (!diag) {
      EXPECT_EQ(out, "");
    } else {
      EXPECT_EQ(out, "corvaline: GL temporal-blend cadence: 60.00 captures/s, 120.00 presents/s (single context)\n");
    }
  }
}

TEST_F(TemporalBlend, TheVrRuntimeRunningStopsBlending) {
  start(1);
  settings_line(1, 60, 0, 60, 0);
  EXPECT_EQ(interpolation_active(), 1);
  const uint64_t resets = gl_blend.resets;
  // Replaces one entry of the global table. The next interpolation_active() call notices the
  // change and counts the reset itself, once on each change of state.
  xr_runtime.session_running = [] { return int32_t{1}; };
  EXPECT_EQ(interpolation_active(), 0);
  EXPECT_EQ(gl_blend.resets, resets + 1);
  xr_runtime = xr_null_runtime();
  EXPECT_EQ(interpolation_active(), 1);
  EXPECT_EQ(gl_blend.resets, resets + 2);
}

TEST_F(TemporalBlend, ANewDisplaySizeRestartsTheHistory) {
  start(1);
  settings_line(1, 60, 0, 60, 0);
  picture(1);
  // There are two slots, so the newest index goes 0, 1, 0 while the history stays at 2.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(blend_capture(gl_renderer.vram_fbo, 0, 0, 320, 240, 0, 0, 0, 0, 0, 1), 1);
  EXPECT_EQ(gl_blend.history, 2);
  EXPECT_EQ(gl_blend.newest, 0) << "indexes 0 and 1 take turns";
  EXPECT_EQ(gl_blend.older, 1);
  ASSERT_EQ(blend_capture(gl_renderer.vram_fbo, 0, 0, 640, 480, 0, 0, 0, 0, 0, 1), 1);
  // Pictures of different sizes are not mixed, so only the new one counts; the capture total runs
  // on.
  EXPECT_EQ(gl_blend.history, 1);
  EXPECT_EQ(gl_blend.capture_w, 640);
  EXPECT_EQ(gl_blend.captures, 4u);
  interpolation_suspend(1);
  EXPECT_EQ(blend_capture(gl_renderer.vram_fbo, 0, 0, 640, 480, 0, 0, 0, 0, 0, 1), 0) << "suspended";
}

// The flip-aware source leaves unchanged pictures out and keeps blending the two it has.
TEST_F(TemporalBlend, FlipSourceCountsDuplicates) {
  start(1);
  settings_line(1, 60, 0, 60, 0);
  testing::internal::CaptureStdout();
  set_interpolation_source(1);
  testing::internal::GetCapturedStdout();
  picture(1);
  // A left-out duplicate also returns 1, so the counters below tell the cases apart.
  EXPECT_EQ(blend_capture(gl_renderer.vram_fbo, 0, 0, 320, 240, 0, 0, 0, 0, 0, 0), 1);
  EXPECT_EQ(blend_capture(gl_renderer.vram_fbo, 0, 0, 320, 240, 0, 0, 0, 0, 0, 0), 1);
  EXPECT_EQ(blend_capture(gl_renderer.vram_fbo, 0, 0, 320, 240, 0, 0, 0, 0, 0, 0), 1);
  EXPECT_EQ(gl_blend.captures, 1u);
  EXPECT_EQ(gl_blend.duplicates, 2u);
  // Only the next-to-last argument changes, from 0 to 240. That alone makes a new capture, though
  // the pixels are the same.
  EXPECT_EQ(blend_capture(gl_renderer.vram_fbo, 0, 0, 320, 240, 0, 0, 0, 0, 240, 0), 1) << "a flip";
  EXPECT_EQ(gl_blend.captures, 2u);
  EXPECT_EQ(gl_blend.pending_slot, -1) << "no pass images";
}

// Two captured pictures mixed at weight 0.3, linear and change-adaptive, against numpy.
TEST_F(TemporalBlend, BlendedFramesMatchNumpy) {
  start(1);
  settings_line(1, 60, 0, 60, 0);
  picture(1);
  // Taken from the surface before the capture, so the reference does not pass through the code
  // under test. Surface area and window have the same size, so no scaling enters the comparison.
  const std::vector<uint8_t> prev = read_surface(kW, kH);
  ASSERT_EQ(blend_capture(gl_renderer.vram_fbo, 0, 0, kW, kH, 0, 0, 0, 0, 0, 1), 1);
  picture(9);
  const std::vector<uint8_t> curr = read_surface(kW, kH);
  ASSERT_EQ(blend_capture(gl_renderer.vram_fbo, 0, 0, kW, kH, 0, 0, 0, 0, 0, 1), 1);
  const std::filesystem::path dir = testing::TempDir() + "/cv_blend_" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  auto save = [&](const char* name, const std::vector<uint8_t>& data) {
    // The temporary stream closes at the end of the statement, so the file is complete before
    // Python reads it.
    std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), data.size());
  };
  save("prev.raw", prev);
  save("curr.raw", curr);
  for (int mode : {0, 1}) {
    const uint64_t swaps = gl_blend.swaps;
    // The older picture goes first; 0.3 is the share of the newest.
    ASSERT_EQ(blend_present_draw(gl_renderer.present_textures[gl_blend.older],
                                 gl_renderer.present_textures[gl_blend.newest], 0.3, mode),
              1);
    EXPECT_EQ(gl_blend.swaps, swaps + 1);
    save(mode == 0 ? "linear.raw" : "adaptive.raw", read_window());
  }
  // The adaptive weight depends on the largest channel difference. At 0.14, t is 0.5, safe is 0.5
  // and the weight 0.15; from 0.2 up it is 0, which shows the older picture alone. The window is
  // flipped to top row first before comparing, and the last line proves that the two modes really
  // differ here.
  const std::string script =
      "import numpy as np, sys\n"
      "d = sys.argv[1]\n"
      "def load(n): return np.fromfile(d + '/' + n, np.uint8).reshape(480, 640, 3).astype(np.float64) / 255\n"
      "p, c = load('prev.raw'), load('curr.raw')\n"
      "a = 0.3\n"
      "lin = p * (1 - a) + c * a\n"
      "dd = np.abs(c - p).max(axis=2, keepdims=True)\n"
      "t = np.clip((dd - 0.08) / 0.12, 0, 1)\n"
      "safe = 1 - t * t * (3 - 2 * t)\n"
      "aa = (0.0 if a < 0.5 else 1.0) * (1 - safe) + a * safe\n"
      "ada = p * (1 - aa) + c * aa\n"
      "for name, want in (('linear.raw', lin), ('adaptive.raw', ada)):\n"
      "  got = load(name)[::-1]\n"
      "  err = int(np.round(np.abs(got - want).max() * 255))\n"
      "  print(name, 'ok' if err <= 1 else err)\n"
      "print('snapped', bool((np.abs(lin - ada) > 0.1).any()))\n";
  std::ofstream(dir / "judge.py") << script;
  const std::string command = "/usr/bin/python3 " + (dir / "judge.py").string() + " " + dir.string();
  std::FILE* p = ::popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buffer[256];
  std::string out;
  while (std::fgets(buffer, sizeof buffer, p) != nullptr) out += buffer;
  // Waits for Python and fails on a non-zero exit, for example when numpy cannot be imported.
  ASSERT_EQ(::pclose(p), 0) << out;
  EXPECT_EQ(out, "linear.raw ok\nadaptive.raw ok\nsnapped True\n") << "within 1/255; strong changes snap";
  std::filesystem::remove_all(dir);
}

// present_display with blending on: one capture, then every host refresh of the guest frame presented (120 Hz
// over 60: two), on the test clock.
TEST_F(TemporalBlend, PresentDisplayPresentsEveryRefreshOfTheFrame) {
  start(1);
  settings_line(1, 120, 0, 60, 0);
  picture(3);
  present_display(0, 0, 320, 240, 0, 0);
  EXPECT_EQ(gl_blend.captures, 1u);
  EXPECT_EQ(gl_blend.swaps, 2u);
  EXPECT_EQ(gl_renderer.swaps, 2u);
  EXPECT_FALSE(g_sleeps.empty()) << "the presents waited for their refreshes";
  // The picture is unchanged but still counts as a capture, because the flip-aware source is not
  // selected.
  present_display(0, 0, 320, 240, 0, 0);
  EXPECT_EQ(gl_blend.captures, 2u);
  EXPECT_EQ(gl_blend.swaps, 4u);
}

}  // namespace
