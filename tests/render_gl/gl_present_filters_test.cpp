// The present program's filters on llvmpipe, judged by numpy from the filters' formulas (present_judge.py):
// the area resolve, Catmull-Rom bicubic, movie chroma smoothing, scanlines with post gamma, and the gamma blit
// with sRGB to linear.
#include <GL/glcorearb.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "gl_fixture.h"
#include "render_gl/pipeline/gl_functions.h"
#include "render_gl/gl_renderer_internal.h"

namespace {

// RGB bytes of a framebuffer rectangle, rows in GL order (bottom first; the VRAM surface's first row is VRAM row
// y), or top first (a window).
std::vector<uint8_t> read_rows(uint32_t framebuffer, int x, int y, int w, int h) {
  std::vector<uint8_t> out(size_t(w) * h * 3);
  glf.BindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
  glf.PixelStorei(GL_PACK_ALIGNMENT, 1);
  glf.ReadPixels(x, y, w, h, GL_RGB, GL_UNSIGNED_BYTE, out.data());
  glf.PixelStorei(GL_PACK_ALIGNMENT, 4);
  glf.BindFramebuffer(GL_FRAMEBUFFER, 0);
  return out;
}
std::vector<uint8_t> read_top_first(uint32_t framebuffer, int x, int y, int w, int h) {
  std::vector<uint8_t> bottom_up(size_t(w) * h * 3), out(bottom_up.size());
  glf.BindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
  glf.PixelStorei(GL_PACK_ALIGNMENT, 1);
  glf.ReadPixels(x, y, w, h, GL_RGB, GL_UNSIGNED_BYTE, bottom_up.data());
  glf.PixelStorei(GL_PACK_ALIGNMENT, 4);
  glf.BindFramebuffer(GL_FRAMEBUFFER, 0);
  for (int r = 0; r < h; ++r) std::copy_n(&bottom_up[size_t(h - 1 - r) * w * 3], w * 3, &out[size_t(r) * w * 3]);
  return out;
}

// A CPU frame of random colours (B,G,R,A words) and the same picture as RGB bytes.
struct Frame {
  std::vector<uint32_t> bgra;
  std::vector<uint8_t> rgb;
};
Frame random_frame(int w, int h, uint32_t seed) {
  std::mt19937 rng(seed);
  Frame f;
  for (int i = 0; i < w * h; ++i) {
    const uint8_t r = rng() & 0xFF, g = rng() & 0xFF, b = rng() & 0xFF;
    f.bgra.push_back(0xFF000000u | uint32_t(r) << 16 | uint32_t(g) << 8 | b);
    f.rgb.insert(f.rgb.end(), {r, g, b});
  }
  return f;
}

class PresentFilters : public GlPipeline {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "cv_filters_XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    GlPipeline::TearDown();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  // Runs the judge; "" when it accepts, else its verdict.
  std::string judge(const char* mode, const std::vector<uint8_t>& src, int sw, int sh,
                    const std::vector<uint8_t>& win, int ww, int wh, const std::string& params = "") {
    const std::string s = (dir / "src.raw").string(), w = (dir / "win.raw").string(),
                      verdict = (dir / "verdict.txt").string();
    std::ofstream(s, std::ios::binary).write(reinterpret_cast<const char*>(src.data()), std::streamsize(src.size()));
    std::ofstream(w, std::ios::binary).write(reinterpret_cast<const char*>(win.data()), std::streamsize(win.size()));
    const std::string cmd = std::string("/usr/bin/python3 ") + CV_PRESENT_JUDGE + " " + mode + " " + s + " " +
                            std::to_string(sw) + " " + std::to_string(sh) + " " + w + " " + std::to_string(ww) +
                            " " + std::to_string(wh) + " " + params + " > " + verdict + " 2>&1";
    if (std::system(cmd.c_str()) == 0) return "";
    std::ifstream in(verdict);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::filesystem::path dir;
};

TEST_F(PresentFilters, AWideSurfaceIsPresentedWithItsMarginsThroughTheQuad) {
  std::string why;
  ASSERT_TRUE(egl_platform_install(&why)) << why;
  // A 16:9 window of 640 x 360: the 426-column wide surface at 4x (1704 x 960) shrinks by 2.66.
  gl_renderer_reset();
  gl_renderer.requested_scale = 4;
  gl_renderer.dithering = 0;
  void* window = egl_window_sized(640, 360);
  ASSERT_NE(window, nullptr);
  ASSERT_EQ(gl_renderer_init_window(window), 1);
  set_display_aspect(16, 9);
  vram = std::make_unique<Vram>();
  table = gl_backend_ops();
  table->init(vram.get());
  table->set_draw_area(0, 0, 319, 239);
  table->set_wide_size(426, 53);
  ASSERT_NE(table->select_wide_buffer(0), nullptr);
  // A backdrop from beyond the left edge to beyond the right one: the margins show it.
  table->draw_shaded_triangle(-53, 0, 0x001F, 373, 0, 0x03E0, -53, 240, 0x7C00);
  table->draw_shaded_triangle(373, 0, 0x03E0, -53, 240, 0x7C00, 373, 240, 0x7FFF);
  table->draw_line(-40, 5, 360, 200, 0x7FFF);
  flush_cpu_uploads();
  testing::internal::CaptureStdout();
  EXPECT_EQ(present_oversize(0, 0, 240, 0), 1);
  testing::internal::GetCapturedStdout();
  const std::vector<uint8_t> surface = read_rows(gl_renderer.wide[0].fbo, 0, 0, 1704, 960);
  const std::vector<uint8_t> win = read_top_first(0, 0, 0, 640, 360);
  for (int column : {20, 1690}) {  // inside the left and the right margin
    const uint8_t* px = &surface[(size_t(480) * 1704 + column) * 3];
    EXPECT_GT(px[0] + px[1] + px[2], 0) << "the backdrop reached the margin at column " << column;
  }
  EXPECT_EQ(judge("area", surface, 1704, 960, win, 640, 360), "");
  // Held, the wide picture is drawn again from its kept texels, whatever the surface holds by then.
  EXPECT_EQ(gl_renderer.last_image_kind, 1);
  EXPECT_EQ(gl_renderer.last_image_deferred, 1);
  table->fill_rect(0, 0, 320, 240, 0);
  ASSERT_EQ(present_hold_last(), 1);
  EXPECT_EQ(read_top_first(0, 0, 0, 640, 360), win);
}

TEST_F(PresentFilters, AreaResolvePastOneAndAQuarterEvenWithLinearOff) {
  std::string why;
  ASSERT_TRUE(egl_platform_install(&why)) << why;
  // A 400 x 300 window: 4x 320 x 240 shrinks by 3.2, two samples a side.
  gl_renderer_reset();
  gl_renderer.requested_scale = 4;
  gl_renderer.dithering = 0;
  void* window = egl_window_sized(400, 300);
  ASSERT_NE(window, nullptr);
  ASSERT_EQ(gl_renderer_init_window(window), 1);
  vram = std::make_unique<Vram>();
  table = gl_backend_ops();
  table->init(vram.get());
  table->set_draw_area(0, 0, 1023, 511);
  table->draw_shaded_triangle(0, 0, 0x001F, 320, 0, 0x03E0, 0, 240, 0x7C00);
  table->draw_shaded_triangle(320, 0, 0x03E0, 0, 240, 0x7C00, 320, 240, 0x7FFF);
  table->draw_line(0, 5, 319, 200, 0x7FFF);
  flush_cpu_uploads();
  testing::internal::CaptureStdout();
  present_display(0, 0, 320, 240, 0, 0);
  testing::internal::GetCapturedStdout();
  const std::vector<uint8_t> surface = read_rows(gl_renderer.vram_fbo, 0, 0, 1280, 960);
  const std::vector<uint8_t> win = read_top_first(0, 0, 0, 400, 300);
  EXPECT_EQ(judge("area", surface, 1280, 960, win, 400, 300), "");
}

TEST_F(PresentFilters, BicubicCatmullRom) {
  start(1);
  // 200 lines: tall enough to fill the rectangle (shorter frames keep their 240-line height).
  const Frame f = random_frame(80, 200, 7);
  set_fmv_filter(3);
  testing::internal::CaptureStdout();
  present(f.bgra.data(), 80, 200, 1, 1, 0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(judge("bicubic", f.rgb, 80, 200, read_top_first(0, 0, 0, 640, 480), 640, 480), "");
}

TEST_F(PresentFilters, ChromaSmoothingOfTwentyFourBitFrames) {
  start(1);
  const Frame f = random_frame(640, 480, 11);
  fmv_chroma(1);
  present_d24(1);
  testing::internal::CaptureStdout();
  present(f.bgra.data(), 640, 480, 0, 1, 0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(fmv_chroma_stats(), 1u);
  EXPECT_EQ(judge("chroma", f.rgb, 640, 480, read_top_first(0, 0, 0, 640, 480), 640, 480), "");
}

TEST_F(PresentFilters, ScanlinesThenGamma) {
  start(1);
  const Frame f = random_frame(320, 240, 13);
  set_scanlines(1, 0.5f);
  set_post_gamma(2.0f);
  testing::internal::CaptureStdout();
  present(f.bgra.data(), 320, 240, 0, 1, 0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(judge("scanlines", f.rgb, 320, 240, read_top_first(0, 0, 0, 640, 480), 640, 480, "0.5 2.0"), "");
}

TEST_F(PresentFilters, GammaBlitConvertsSrgbToLinear) {
  start(1);
  std::vector<uint8_t> ramp;
  for (int i = 0; i < 256; ++i) ramp.insert(ramp.end(), {uint8_t(i), uint8_t(255 - i), uint8_t(i * 7), 255});
  const uint32_t source = gl_make_texture(GL_RGBA8, 256, 1, GL_RGBA, GL_UNSIGNED_BYTE);
  glf.BindTexture(GL_TEXTURE_2D, source);
  glf.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 256, 1, GL_RGBA, GL_UNSIGNED_BYTE, ramp.data());
  const uint32_t target = gl_make_texture(GL_RGBA8, 256, 1, GL_RGBA, GL_UNSIGNED_BYTE);
  uint32_t fbo = 0;
  ASSERT_NE(gl_texture_framebuffer(&fbo, target, 0), 0);
  glf.BindFramebuffer(GL_FRAMEBUFFER, fbo);
  ASSERT_EQ(gl_blit_gamma_linear(source, 256, 1, 1, 1.6f, 1), 1);
  std::vector<uint8_t> src_rgb;
  for (int i = 0; i < 256; ++i) src_rgb.insert(src_rgb.end(), {ramp[i * 4], ramp[i * 4 + 1], ramp[i * 4 + 2]});
  EXPECT_EQ(judge("srgb", src_rgb, 256, 1, read_top_first(fbo, 0, 0, 256, 1), 256, 1, "1.6"), "");
  glf.DeleteFramebuffers(1, &fbo);
  glf.DeleteTextures(1, &source);
  glf.DeleteTextures(1, &target);
}

}  // namespace
