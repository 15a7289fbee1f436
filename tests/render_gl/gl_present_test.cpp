// Presentation on llvmpipe: the window's pixels against the renderer's VRAM, skipping unchanged frames, the
// last picture, overlay layers, and present shots decoded by Pillow.
#include <GL/glcorearb.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "render_gl/gl_host.h"
#include "core/trace_rings.h"
#include "gl_fixture.h"
#include "render_gl/pipeline/gl_functions.h"
#include "render_gl/pipeline/gl_platform.h"
#include "gpu/gpu_ports.h"
#include "render_gl/present/gl_present_internal.h"
#include "render_gl/gl_renderer_internal.h"

namespace {

constexpr int kW = 640, kH = 480;  // the EGL pbuffer

// The window as RGB, bottom row first.
std::vector<uint8_t> read_window() { return gl_read_window_rgb(kW, kH); }

uint64_t timeline_count(uint32_t kind, uint32_t value) {
  uint64_t n = 0;
  for (uint64_t i = 0; i < gpu_timeline_total(); ++i) {
    GpuTimelineEntry e{};
    if (gpu_timeline_get(i, &e) && e.kind == kind && e.a == value) ++n;
  }
  return n;
}

// The host side of the tests: shot requests, the vsync answer and overlay layers.
struct FakeHost {
  std::string shot_path;
  int shot_pending = 0, shots_done = 0, last_ok = -1, vsync = 0;
  std::vector<uint32_t> status_layer;
  int32_t status_w = 0, status_h = 0;
  uint64_t frame = 0;
};
FakeHost g_host;

void install_fake_host() {
  g_host = FakeHost{};
  GlHost ops;
  ops.present_shot_take = [](char* buffer, int length) {
    if (g_host.shot_pending == 0) return 0;
    g_host.shot_pending = 0;
    std::snprintf(buffer, static_cast<size_t>(length), "%s", g_host.shot_path.c_str());
    return 1;
  };
  ops.present_shot_done = [](int ok) {
    ++g_host.shots_done;
    g_host.last_ok = ok;
  };
  ops.present_vsync_matches_guest = [] { return g_host.vsync; };
  ops.osd_layer_image = [](int layer, const uint32_t** px, int32_t* w, int32_t* h) {
    const bool has = layer == 1 && !g_host.status_layer.empty();
    *px = has ? g_host.status_layer.data() : nullptr;
    *w = has ? g_host.status_w : 0;
    *h = has ? g_host.status_h : 0;
    return has ? 1 : 0;
  };
  ops.osd_any_visible = [] { return g_host.status_layer.empty() ? 0 : 1; };
  ops.frame_count = [] { return g_host.frame; };
  gl_host = ops;
}

class Present : public GlPipeline {
 protected:
  void SetUp() override {
    install_fake_host();
    gpu_timeline_reset();
  }
  void TearDown() override {
    GlPipeline::TearDown();
    gl_host = GlHost{};
    unsetenv("PSX_PRESENT_SHOT_BURST");
    unsetenv("PSX_PRESENT_SHOT_GENERATED");
  }

  // A VRAM pattern with every 5-bit level in each channel, uploaded, with a drawn rectangle over part of it,
  // then brought back to the CPU side.
  void fill_pattern() {
    for (int y = 0; y < 512; ++y) {
      for (int x = 0; x < 1024; ++x) {
        word(x, y) = static_cast<uint16_t>((x & 31) | ((y & 31) << 5) | (((x >> 5) ^ y) & 31) << 10);
      }
    }
    gl_queue_upload_rect(0, 0, 1023, 511);
    flush_cpu_uploads();
    table->draw_flat_rect(100, 100, 50, 40, 0x00C08040);
    sync_cpu();
  }
};

TEST_F(Present, WindowMatchesVramWithinTheDroppedBits) {
  start(1);
  fill_pattern();
  present_display(0, 0, kW, kH, 0, 0);
  const std::vector<uint8_t> win = read_window();
  int bad = 0;
  for (int wy = 0; wy < kH && bad < 8; ++wy) {
    for (int x = 0; x < kW && bad < 8; ++x) {
      const uint16_t c = word(x, kH - 1 - wy);
      const int k[3] = {c & 31, (c >> 5) & 31, (c >> 10) & 31};
      for (int ch = 0; ch < 3; ++ch) {
        const int v = win[(wy * kW + x) * 3 + ch];
        if (v < k[ch] * 8 || v > k[ch] * 8 + 7) {
          ADD_FAILURE() << "pixel " << x << "," << kH - 1 - wy << " channel " << ch << ": " << v << " for " << k[ch];
          ++bad;
        }
      }
    }
  }
  EXPECT_EQ(gl_renderer.presents, 1u);
  EXPECT_EQ(gl_renderer.swaps, 1u);
  EXPECT_EQ(timeline_count(6, 2), 1u);
}

TEST_F(Present, FourTimesSurfaceShowsOneToOne) {
  start(4);
  fill_pattern();
  const int x = 64, y = 32, w = kW / 4, h = kH / 4;
  present_display(x, y, w, h, 0, 0);
  const std::vector<uint8_t> win = read_window();
  std::vector<uint8_t> surface(kW * kH * 3);
  glf.BindFramebuffer(GL_READ_FRAMEBUFFER, gl_renderer.vram_fbo);
  glf.PixelStorei(GL_PACK_ALIGNMENT, 1);
  glf.ReadPixels(x * 4, y * 4, kW, kH, GL_RGB, GL_UNSIGNED_BYTE, surface.data());
  glf.BindFramebuffer(GL_FRAMEBUFFER, 0);
  int bad = 0;
  for (int wy = 0; wy < kH && bad < 8; ++wy) {
    // Surface row r (from the area's top) shows at window row kH - 1 - r.
    const uint8_t* a = &win[wy * kW * 3];
    const uint8_t* b = &surface[(kH - 1 - wy) * kW * 3];
    for (int i = 0; i < kW * 3 && bad < 8; ++i) {
      if (a[i] != b[i]) {
        ADD_FAILURE() << "window row " << wy << " byte " << i << ": " << int(a[i]) << " vs " << int(b[i]);
        ++bad;
      }
    }
  }
}

TEST_F(Present, UnchangedAreaSkipsUntilSomethingAsksForADraw) {
  start(1);
  fill_pattern();
  present_display(0, 0, 320, 240, 0, 1);
  present_display(0, 0, 320, 240, 0, 1);
  EXPECT_EQ(gl_renderer.swaps, 1u);
  EXPECT_EQ(gl_renderer.present_skips, 1u);
  EXPECT_EQ(timeline_count(7, 2), 1u);
  const struct {
    const char* why;
    void (*cause)(const RendererBackend*);
  } rows[] = {
      {"another rectangle", [](const RendererBackend*) { present_display(0, 0, 320, 232, 0, 1); }},
      {"a draw inside the area", [](const RendererBackend* t) { t->draw_flat_rect(10, 10, 4, 4, 0xFF); }},
      {"vsync pacing", [](const RendererBackend*) { g_host.vsync = 1; }},
      {"an overlay", [](const RendererBackend*) { g_host.status_layer.assign(4, 0xFFFFFFFFu), g_host.status_w = 2,
                                                      g_host.status_h = 2; }},
  };
  for (const auto& r : rows) {
    r.cause(table);
    const uint64_t swaps = gl_renderer.swaps;
    present_display(0, 0, 320, 240, 0, 1);
    EXPECT_EQ(gl_renderer.swaps, swaps + 1) << r.why;
    g_host.vsync = 0;
    g_host.status_layer.clear();
  }
  // A draw outside the area leaves it clean.
  table->draw_flat_rect(500, 300, 4, 4, 0xFF);
  const uint64_t swaps = gl_renderer.swaps;
  present_display(0, 0, 320, 240, 0, 1);
  EXPECT_EQ(gl_renderer.swaps, swaps);
  invalidate_present();
  for (int i = 0; i < 9; ++i) present_display(0, 0, 320, 240, 0, 1);
  EXPECT_EQ(gl_renderer.swaps, swaps + 8);
}

TEST_F(Present, HoldLastShowsTheWindowCopyAgain) {
  start(1);
  EXPECT_EQ(present_hold_last(), 0);  // nothing shown yet
  fill_pattern();
  present_display(0, 0, kW, kH, 0, 0);
  const std::vector<uint8_t> before = read_window();
  present_blank();
  EXPECT_EQ(gl_renderer.last_present_kind, 3);
  EXPECT_EQ(present_hold_last(), 1);
  EXPECT_EQ(timeline_count(6, 4), 1u);
  // The blank replaced the copy: the held picture is the black window.
  const std::vector<uint8_t> held = read_window();
  EXPECT_EQ(held, std::vector<uint8_t>(before.size(), 0));
  present_display(0, 0, kW, kH, 0, 0);
  ASSERT_EQ(present_hold_last(), 1);
  EXPECT_EQ(read_window(), before);
}

TEST_F(Present, CpuFrameFillsItsRectangle) {
  start(1);
  std::vector<uint32_t> frame(320 * 160, 0xFF204080u);  // B,G,R,A bytes 0x80, 0x40, 0x20
  testing::internal::CaptureStdout();
  present(frame.data(), 320, 160, 0, 1, 0);
  const std::string line = testing::internal::GetCapturedStdout();
  // 160 lines of 240 in a 480-line rectangle: 320 lines, centred.
  EXPECT_EQ(line, "TREVAND_PRESENT path=2 source=320x160 drawable=640x480 image_rect=0,80,640,320\n");
  const std::vector<uint8_t> win = read_window();
  const uint8_t* inside = &win[(240 * kW + 320) * 3];
  EXPECT_EQ(inside[0], 0x20);
  EXPECT_EQ(inside[1], 0x40);
  EXPECT_EQ(inside[2], 0x80);
  EXPECT_EQ(win[(40 * kW + 320) * 3 + 2], 0);  // the band below is black
  EXPECT_EQ(gl_renderer.last_present_kind, 2);
}

TEST_F(Present, TooWideStatusLayerIsSqueezedAtTheMargin) {
  start(1);
  g_host.status_w = 700;
  g_host.status_h = 10;
  g_host.status_layer.assign(700 * 10, 0xFF00FF00u);
  present_blank();
  const std::vector<uint8_t> win = read_window();
  // 480 lines: scale 1, margin 8; the layer starts at x 8 and is squeezed to the window's right edge.
  const int row = kH - 1 - (kH - 10) / 2;
  EXPECT_EQ(win[(row * kW + 7) * 3 + 1], 0);
  EXPECT_EQ(win[(row * kW + 8) * 3 + 1], 255);
  EXPECT_EQ(win[(row * kW + kW - 1) * 3 + 1], 255);
}

// Shots: Pillow decodes the file to the window, top row first; a missing folder fails and the run goes on.
class PresentShot : public Present {
 protected:
  void SetUp() override {
    Present::SetUp();
    std::string tmpl = (std::filesystem::temp_directory_path() / "cv_shot_XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    Present::TearDown();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  // The picture as Pillow decodes it, RGB rows top first.
  static std::vector<uint8_t> decode(const std::string& path) {
    const std::string raw = path + ".raw";
    const std::string cmd = "/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
                            "assert im.mode == 'RGB'; open(sys.argv[2], 'wb').write(im.tobytes())\" '" +
                            path + "' '" + raw + "'";
    if (std::system(cmd.c_str()) != 0) return {};
    std::ifstream in(raw, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }
  std::filesystem::path dir;
};

TEST_F(PresentShot, PillowReadsTheWindowTopRowFirst) {
  start(1);
  fill_pattern();
  g_host.shot_path = (dir / "shot.png").string();
  g_host.shot_pending = 1;
  present_display(0, 0, kW, kH, 0, 0);
  EXPECT_EQ(g_host.last_ok, 1);
  const std::vector<uint8_t> win = read_window();
  std::vector<uint8_t> top_first(win.size());
  for (int y = 0; y < kH; ++y) std::copy_n(&win[(kH - 1 - y) * kW * 3], kW * 3, &top_first[y * kW * 3]);
  EXPECT_EQ(decode(g_host.shot_path), top_first);

  g_host.shot_path = (dir / "missing" / "shot.png").string();
  g_host.shot_pending = 1;
  testing::internal::CaptureStdout();
  present_blank();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(g_host.last_ok, 0);
  EXPECT_EQ(g_host.shots_done, 2);
  EXPECT_EQ(gl_renderer.presents, 2u);
}

TEST_F(PresentShot, BurstWritesNumberedFrames) {
  setenv("PSX_PRESENT_SHOT_BURST", "3", 1);
  start(1);
  g_host.shot_path = (dir / "burst").string();
  g_host.shot_pending = 1;
  // Without the render thread each frame is numbered by the host frame it was presented in.
  g_host.frame = 100;
  for (int i = 0; i < 4; ++i) {
    present_blank();
    ++g_host.frame;
  }
  EXPECT_EQ(g_host.shots_done, 1);
  EXPECT_EQ(g_host.last_ok, 1);
  for (const char* name : {"burst_00_r_f100.png", "burst_01_r_f101.png", "burst_02_r_f102.png"}) {
    EXPECT_EQ(decode((dir / name).string()).size(), size_t{kW} * kH * 3) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "burst_03_r_f103.png"));
}

TEST_F(PresentShot, GeneratedOnlyLeavesTheRequestPending) {
  setenv("PSX_PRESENT_SHOT_GENERATED", "1", 1);
  start(1);
  g_host.shot_path = (dir / "never.png").string();
  g_host.shot_pending = 1;
  present_blank();
  EXPECT_EQ(g_host.shot_pending, 1);
  EXPECT_EQ(g_host.shots_done, 0);
}

}  // namespace

namespace {

TEST_F(Present, BezelSizesOutsideTheLimitsAreRefused) {
  start(1);
  const std::vector<uint8_t> rgba(4 * 4 * 4, 0x80);
  EXPECT_EQ(set_bezel(rgba.data(), 4, 4), 1);
  EXPECT_EQ(has_bezel(), 1);
  GLint limit = 0;
  glf.GetIntegerv(GL_MAX_TEXTURE_SIZE, &limit);
  const struct {
    int32_t w, h, result, kept;
  } rows[] = {{0, 4, 1, 0}, {4, 0, 1, 0}, {-3, 4, 1, 0}, {limit + 1, 1, 0, 0}, {1, limit + 1, 0, 0}, {4, 4, 1, 1}};
  for (const auto& r : rows) {
    EXPECT_EQ(set_bezel(rgba.data(), r.w, r.h), r.result) << r.w << "x" << r.h;
    EXPECT_EQ(has_bezel(), r.kept) << r.w << "x" << r.h;
  }
  EXPECT_EQ(set_bezel(nullptr, 4, 4), 1);
  EXPECT_EQ(has_bezel(), 0);
}

}  // namespace

namespace {

TEST_F(Present, HoldLastRefitsAKeptSourceRectangle) {
  start(1);
  fill_pattern();
  present_keep_source_image(gl_renderer.vram_fbo, 0, 0, 320, 240, 1, 0);
  EXPECT_EQ(gl_renderer.last_image_kind, 2);
  ASSERT_EQ(present_hold_last(), 1);
  EXPECT_EQ(timeline_count(6, 4), 1u);
  // Shown at 4:3 over the whole window, the first word at the top-left corner and the last at the bottom-right,
  // then kept as a window copy.
  const std::vector<uint8_t> win = read_window();
  const struct {
    int wx, wy_top, vx, vy;
  } corners[] = {{0, 0, 0, 0}, {kW - 1, kH - 1, 319, 239}};
  for (const auto& k : corners) {
    const uint16_t c = word(k.vx, k.vy);
    const uint8_t* px = &win[((kH - 1 - k.wy_top) * kW + k.wx) * 3];
    EXPECT_NEAR(px[0], (c & 31) * 8 + 3.5, 3.5) << k.vx;
    EXPECT_NEAR(px[1], ((c >> 5) & 31) * 8 + 3.5, 3.5) << k.vx;
  }
  EXPECT_EQ(gl_renderer.last_image_kind, 1);
}

TEST_F(Present, TwentyFourBitDisplayEntryAndExit) {
  start(1);
  fill_pattern();
  present_display(0, 0, 320, 240, 0, 0);
  EXPECT_EQ(gl_renderer.last_present_kind, 0);
  gpu_gp1_write(0x08000010);  // 24-bit display
  table->fill_rect(0, 0, 16, 16, 0);
  EXPECT_EQ(gl_renderer.mode24, 1);
  EXPECT_EQ(gl_renderer.gpu_dirty, 0);  // read back on entry
  gpu_gp1_write(0x08000000);
  table->fill_rect(0, 0, 16, 16, 0);
  EXPECT_EQ(gl_renderer.mode24, 0);
  EXPECT_EQ(gl_renderer.last_present_kind, -1);
  EXPECT_EQ(gl_renderer.redraw_countdown, 8);
}

// While the CPU shows a 24-bit picture, a movie frame written over it waits on the CPU side (its area is noted),
// other writes are uploaded, a write of the whole of VRAM is uploaded and starts the area afresh, and leaving the
// mode redraws the area from the CPU side.
TEST_F(Present, TwentyFourBitMovieFramesWaitOnTheCpuSide) {
  start(1);
  gpu_gp1_write(0x05000000);  // the display starts at (0, 0)
  gpu_gp1_write(0x08000010);  // 24-bit display
  table->fill_rect(0, 0, 16, 16, 0);
  ASSERT_EQ(gl_renderer.mode24, 1);
  DisplayInfo d{};
  gpu_display_info(&d);
  ASSERT_TRUE(d.depth24 != 0 && d.width > 0 && d.height > 0);
  const int32_t area_w = (3 * d.width + 1) / 2;
  std::vector<uint16_t> words(1024 * 512, 0x1234);
  struct Row {
    const char* what;
    int32_t x, y, w, h;
    bool uploaded, area_grows;
  };
  const Row rows[] = {
      {"a movie frame over the picture", 0, 0, area_w, d.height, false, true},
      {"half the picture's area", 0, 0, area_w, d.height / 2 + 1, false, true},
      {"small", 0, 0, 200, 200, true, false},
      {"beside the picture", area_w + 8, 0, 300, d.height, true, false},
      {"the whole of VRAM", 0, 0, 1024, 512, true, true},
  };
  for (const Row& r : rows) {
    gl_renderer.pending_count = 0;
    gl_renderer.area24 = GlRect{};
    table->oversize_upload(r.x, r.y, r.w, r.h, words.data());
    EXPECT_EQ(gl_renderer.pending_count > 0, r.uploaded) << r.what;
    EXPECT_EQ(gl_renderer.area24.valid != 0, r.area_grows) << r.what;
  }
  gl_renderer.pending_count = 0;
  gl_renderer.area24 = GlRect{};
  table->oversize_upload(0, 0, area_w, d.height, words.data());
  ASSERT_TRUE(gl_renderer.area24.valid);
  gpu_gp1_write(0x08000000);
  table->fill_rect(600, 0, 16, 16, 0);
  EXPECT_EQ(gl_renderer.mode24, 0);
  EXPECT_FALSE(gl_renderer.area24.valid) << "the area was redrawn";
  sync_cpu();
  EXPECT_EQ(word(5, 5), 0x1234) << "the frame reached the GPU side when the mode ended";
}

TEST_F(Present, ProbeLinesAndCentrePixels) {
  setenv("PSX_GL_PRESENT_PROBE", "1", 1);
  start(1);
  fill_pattern();
  testing::internal::CaptureStdout();
  present_display(0, 0, 320, 240, 0, 1);
  invalidate_present();
  present_display(0, 0, 320, 240, 0, 1);
  present_blank();
  const std::string out = testing::internal::GetCapturedStdout();
  unsetenv("PSX_GL_PRESENT_PROBE");
  EXPECT_EQ(out,
            "TREVAND_PRESENT path=0 source=320x240 drawable=640x480 image_rect=0,0,640,480\n"
            "TREVAND_PRESENT path=3 source=0x0 drawable=640x480 image_rect=0,0,640,480\n");
  PresentProbeRecord first{};
  ASSERT_EQ(present_probe_get(1, &first), 1);
  EXPECT_EQ(first.path, 0);
  EXPECT_EQ(first.vram_sampled, 1);
  // The window centre (320, 240 from the bottom) shows VRAM (160, 119); the surface sample at (160, 120) has the
  // same red.
  const uint16_t c = word(160, 119);
  EXPECT_NEAR(first.r, (c & 31) * 8, 7);
  EXPECT_NEAR(first.g, ((c >> 5) & 31) * 8, 7);
  EXPECT_NEAR(first.b, ((c >> 10) & 31) * 8, 7);
  EXPECT_EQ(first.r, first.vram_r);
  EXPECT_EQ(present_probe_get(3, &first), 0);
}

TEST_F(Present, OverlayScaleAndMarginFollowTheWindowHeight) {
  std::string why;
  ASSERT_TRUE(egl_platform_install(&why)) << why;
  const struct {
    int w, h, scale, margin;
  } rows[] = {{1920, 1080, 2, 16}, {1280, 720, 1, 8}};
  for (const auto& r : rows) {
    gl_renderer_reset();
    void* window = egl_window_sized(r.w, r.h);
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(gl_renderer_init_window(window), 1);
    g_host.status_w = 4;
    g_host.status_h = 4;
    g_host.status_layer.assign(16, 0xFFFF0000u);  // red
    testing::internal::CaptureStdout();
    present_blank();
    testing::internal::GetCapturedStdout();
    // Status layer: right-aligned at the margin, centred vertically, 4 * scale pixels a side.
    const int side = 4 * r.scale, x0 = r.w - side - r.margin, y_top = (r.h - side) / 2;
    std::vector<uint8_t> px(3 * (side + 2));
    glf.PixelStorei(GL_PACK_ALIGNMENT, 1);
    glf.ReadPixels(x0 - 1, r.h - 1 - y_top, side + 2, 1, GL_RGB, GL_UNSIGNED_BYTE, px.data());
    EXPECT_EQ(px[0], 0) << r.h;
    for (int i = 1; i <= side; ++i) EXPECT_EQ(px[i * 3], 255) << r.h << " column " << i;
    EXPECT_EQ(px[(side + 1) * 3], 0) << r.h;
    gl_renderer_shutdown();
  }
}

// The record executor's capture replaces the swap: the finished window lands 1:1 in the capture target, nothing
// is swapped, and the next present without the request swaps again.
TEST_F(Present, CaptureInsteadOfSwapCopiesTheFinishedWindow) {
  start(1);
  fill_pattern();
  gl_renderer.capture_instead_of_swap = 1;
  present_display(0, 0, kW, kH, 0, 0);
  EXPECT_EQ(gl_renderer.swaps, 0u);
  ASSERT_EQ(gl_renderer.captured, 1);
  ASSERT_EQ(gl_renderer.capture_width, kW);
  ASSERT_EQ(gl_renderer.capture_height, kH);
  const std::vector<uint8_t> win = read_window();
  std::vector<uint8_t> captured(win.size());
  glf.BindFramebuffer(GL_READ_FRAMEBUFFER, gl_renderer.capture_fbo);
  glf.PixelStorei(GL_PACK_ALIGNMENT, 1);
  glf.ReadPixels(0, 0, kW, kH, GL_RGB, GL_UNSIGNED_BYTE, captured.data());
  glf.BindFramebuffer(GL_FRAMEBUFFER, 0);
  EXPECT_TRUE(captured == win);
  gl_renderer.capture_instead_of_swap = 0;
  present_blank();
  EXPECT_EQ(gl_renderer.swaps, 1u);
}

// Every present, drawn or skipped, latches the frame's backdrop-stretch counters and starts the next frame's at 0;
// a level left pending by dynamic resolution is taken after the present, drawn, skipped or without a context.
TEST_F(Present, PresentsLatchTheFrameCountersAndTakeThePendingLevel) {
  gl_renderer.dynres_pending = 3;
  present_display(0, 0, 320, 240, 0, 1);
  EXPECT_EQ(gl_renderer.dynres_pending, 0);
  start(1);
  fill_pattern();
  for (int i = 0; i < 2; ++i) {
    gl_renderer.stretch_frame = GlStretchFrameStats{uint64_t(5 + i), 9, 1, 2, 3, 4};
    gl_renderer.dynres_pending = 2;
    present_display(0, 0, 320, 240, 0, 1);
    EXPECT_EQ(gl_renderer.present_skips, uint64_t(i)) << i;
    EXPECT_EQ(gl_renderer.stretch_latched.stretches, uint64_t(5 + i)) << i;
    EXPECT_EQ(gl_renderer.stretch_latched.wide_offset, 4) << i;
    EXPECT_EQ(gl_renderer.stretch_frame.stretches, 0u) << i;
    EXPECT_EQ(gl_renderer.dynres_pending, 0) << i;
  }
}

// Swap costs count only while cost statistics are on; the frame-timing switch answers its previous state; null
// outputs are ignored.
TEST_F(Present, SwapCostsAndFrameTimingSwitch) {
  start(1);
  present_blank();
  DynresCostStats cost{};
  dynres_cost_stats(&cost);
  EXPECT_EQ(cost.swaps, 0u);
  gl_renderer.cost_stats_on = 1;
  present_blank();
  present_blank();
  dynres_cost_stats(&cost);
  EXPECT_EQ(cost.swaps, 2u);
  EXPECT_EQ(gl_renderer.swaps, 3u);
  dynres_cost_stats(nullptr);
  frame_timing_stats(nullptr);
  const struct {
    int32_t on, previous;
  } rows[] = {{1, 0}, {5, 1}, {0, 1}, {0, 0}};
  for (const auto& r : rows) EXPECT_EQ(set_frame_timing(r.on), r.previous) << r.on;
  FrameTimingStats t{1, 1, 1, 1, 1, 1};
  frame_timing_stats(&t);
  EXPECT_EQ(t.frames, 0u);
}

}  // namespace

namespace {

// A display present keeps a copy of the texels it shows: the window is the quad drawn from the full-VRAM surface,
// and present_hold_last shows exactly that window again from the copy, after the surface changed and after the
// scanlines it was drawn with changed.
TEST_F(Present, HeldDisplayPictureIsThePictureShown) {
  const struct {
    const char* what;
    int32_t scale, x, y, w, h, linear, aspect_num, aspect_den, scanlines;
  } rows[] = {
      {"1x, whole window", 1, 0, 0, 640, 480, 0, 4, 3, 0},
      {"1x, magnified with bars, linear", 1, 8, 16, 320, 240, 1, 16, 9, 0},
      {"1x, odd size, nearest, scanlines", 1, 100, 37, 256, 224, 0, 16, 9, 1},
      {"4x, shown 1:1", 4, 64, 32, 160, 120, 0, 4, 3, 0},
      {"4x, minified (area resolve)", 4, 0, 0, 320, 240, 0, 16, 9, 0},
      {"4x, magnified, linear, scanlines", 4, 700, 256, 96, 80, 1, 4, 3, 1},
      {"4x, at the surface's far corner", 4, 704, 272, 320, 240, 1, 4, 3, 0},
  };
  const std::vector<uint8_t> bezel(8 * 8 * 4, 0x60);
  for (const auto& r : rows) {
    if (&r != rows) GlPipeline::TearDown();
    start(r.scale);
    fill_pattern();
    set_display_aspect(r.aspect_num, r.aspect_den);
    set_scanlines(r.scanlines, 0.5f);
    ASSERT_EQ(set_bezel(bezel.data(), 8, 8), 1);
    testing::internal::CaptureStdout();
    present_display(r.x, r.y, r.w, r.h, r.linear, 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(gl_renderer.last_image_kind, 1) << r.what;
    EXPECT_EQ(gl_renderer.last_image_deferred, 1) << r.what;
    const std::vector<uint8_t> shown = read_window();

    const GlRenderer& R = gl_renderer;
    const int32_t* out = R.present_rect;
    clear_window(kW, kH);
    present_draw_bezel(kW, kH, GlOutputRect{out[0], out[1], out[2], out[3]});
    present_draw_quad(R.vram_texture, 1024.0f, 512.0f, r.x, r.y, r.w, r.h, r.linear, out[0], out[1], out[2], out[3],
                      1, 1, R.internal_scale);
    EXPECT_EQ(read_window(), shown) << r.what;

    present_blank();
    ASSERT_EQ(present_hold_last(), 1) << r.what;
    EXPECT_EQ(read_window(), std::vector<uint8_t>(shown.size(), 0)) << r.what;
    present_display(r.x + 1, r.y, r.w, r.h, r.linear, 0);
    present_display(r.x, r.y, r.w, r.h, r.linear, 0);
    present_blank();
    present_display(r.x, r.y, r.w, r.h, r.linear, 0);
    table->fill_rect(r.x, r.y, r.w, r.h, 0);  // the surface changes; the kept picture does not
    ASSERT_EQ(present_hold_last(), 1) << r.what;
    EXPECT_EQ(read_window(), shown) << r.what;
    set_scanlines(1 - r.scanlines, 1.0f);
    ASSERT_EQ(present_hold_last(), 1) << r.what;
    EXPECT_EQ(read_window(), shown) << r.what;
    EXPECT_EQ(gl_renderer.last_image_kind, 1) << r.what;
    EXPECT_EQ(gl_renderer.last_image_deferred, 0) << r.what;  // the scanline change made the copy
  }
}

TEST_F(Present, HeldPictureIsFixedBeforeTheBezelChanges) {
  start(1);
  fill_pattern();
  set_display_aspect(16, 9);
  const std::vector<uint8_t> grey(4 * 4 * 4, 0x80);
  ASSERT_EQ(set_bezel(grey.data(), 4, 4), 1);
  present_display(0, 0, 320, 240, 0, 0);
  const std::vector<uint8_t> shown = read_window();
  EXPECT_NE(shown[0], 0);  // the bezel shows in the bars
  ASSERT_EQ(set_bezel(nullptr, 0, 0), 1);
  ASSERT_EQ(present_hold_last(), 1);
  EXPECT_EQ(read_window(), shown);
  // Shown again with no bezel, the bars are black.
  invalidate_present();
  present_display(0, 0, 320, 240, 0, 0);
  EXPECT_EQ(read_window()[0], 0);
}

// Held in a window of another size, the picture is fitted as the copy of the window it was shown in.
TEST_F(Present, HeldPictureIsFittedIntoAResizedWindow) {
  start(1);
  fill_pattern();
  present_display(0, 0, kW, kH, 0, 0);
  const std::vector<uint8_t> shown = read_window();
  constexpr int w = kW / 2, h = kH / 2;
  void* small = egl_window_sized(w, h);
  ASSERT_NE(small, nullptr);
  gl_renderer.window = small;
  ASSERT_EQ(gl_platform().make_current(small, gl_renderer.context), 0);
  ASSERT_EQ(present_hold_last(), 1);
  EXPECT_EQ(gl_renderer.last_image_kind, 1);
  EXPECT_EQ(gl_renderer.last_image_deferred, 0);  // the other window's size made the copy
  std::vector<uint8_t> held(w * h * 3);
  glf.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  glf.PixelStorei(GL_PACK_ALIGNMENT, 1);
  glf.ReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, held.data());
  glf.PixelStorei(GL_PACK_ALIGNMENT, 4);
  // Nearest sampling with the half-texel inset, rows from the bottom in both.
  int bad = 0;
  for (int j = 0; j < h && bad < 8; ++j) {
    const int ty = static_cast<int>(0.5 + (kH - 1) * (j + 0.5) / h);
    for (int i = 0; i < w && bad < 8; ++i) {
      const int tx = static_cast<int>(0.5 + (kW - 1) * (i + 0.5) / w);
      for (int c = 0; c < 3; ++c) {
        if (held[(j * w + i) * 3 + c] != shown[(ty * kW + tx) * 3 + c]) {
          ADD_FAILURE() << "pixel " << i << "," << j << " channel " << c;
          ++bad;
        }
      }
    }
  }
}

// A CPU frame stays in the upload texture: present_hold_last draws it again with the filter, chroma smoothing and
// crop it was shown with, also after the scanlines changed.
TEST_F(Present, HeldCpuFrameIsTheFrameShown) {
  const struct {
    const char* what;
    int32_t linear, filter, chroma, height, crop;
  } rows[] = {
      {"nearest", 0, 0, 0, 240, 0},
      {"linear", 1, 1, 0, 240, 0},
      {"sharp bilinear, short frame", 1, 2, 0, 160, 0},
      {"bicubic, chroma smoothing", 1, 3, 1, 240, 0},
      {"cropped", 1, 1, 0, 240, 256},
  };
  std::vector<uint32_t> frame(320 * 240);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = 0xFF000000u | static_cast<uint32_t>(i * 2654435761u >> 8);
  for (const auto& r : rows) {
    if (&r != rows) GlPipeline::TearDown();
    start(1);
    set_fmv_filter(static_cast<uint32_t>(r.filter));
    fmv_chroma(r.chroma);
    present_d24(r.chroma);
    testing::internal::CaptureStdout();
    present(frame.data(), 320, r.height, r.linear, 1, r.crop);
    testing::internal::GetCapturedStdout();
    const std::vector<uint8_t> shown = read_window();
    EXPECT_EQ(gl_renderer.last_image_kind, 1) << r.what;
    EXPECT_EQ(gl_renderer.last_image_deferred, 1) << r.what;
    set_fmv_filter(0);
    fmv_chroma(0);
    ASSERT_EQ(present_hold_last(), 1) << r.what;
    EXPECT_EQ(read_window(), shown) << r.what;
    set_scanlines(1, 1.0f);
    ASSERT_EQ(present_hold_last(), 1) << r.what;
    EXPECT_EQ(read_window(), shown) << r.what;
  }
}

}  // namespace
