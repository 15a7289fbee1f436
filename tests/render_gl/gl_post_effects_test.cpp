// Post effects on llvmpipe: FXAA keeps flat pictures, bloom lifts only the glow sources the drawing flagged and
// never the window's alpha, generated frames run bloom's composite alone, a file preset inverts the picture,
// the blur keeps a flat picture (its weights sum to 1), and the setters' clamps.
#include <GL/glcorearb.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "gl_fixture.h"
#include "render_gl/gl_renderer_internal.h"
#include "render_gl/pipeline/gl_functions.h"
#include "render_gl/present/post_effects.h"

namespace fs = std::filesystem;

namespace {

// Twice the 320 x 240 display area in each direction, so one display pixel covers 2 x 2 window
// pixels. The bloom test's bounds rely on that factor.
constexpr int kW = 640, kH = 480;  // the EGL pbuffer

// Reads the window's own framebuffer, with rows from the bottom up as OpenGL returns them. The
// pack alignment goes back to 4, its default, so later reads are not affected.
std::vector<uint8_t> read_window_rgba() {
  std::vector<uint8_t> rgba(kW * kH * 4);
  glf.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  glf.PixelStorei(GL_PACK_ALIGNMENT, 1);
  glf.ReadPixels(0, 0, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  glf.PixelStorei(GL_PACK_ALIGNMENT, 4);
  return rgba;
}

class PostEffects : public GlPipeline {
 protected:
  // Removing the switches here rather than in the tests also covers a test that an ASSERT ended
  // early.
  void TearDown() override {
    GlPipeline::TearDown();
    unsetenv("PSX_BLOOM");
    unsetenv("PSX_POST_SHADER");
  }
  // Writes the CPU copy of VRAM, then queues and flushes it, so the GPU surface holds the flat
  // colour before anything is drawn or presented.
  void fill(uint16_t word_value) {
    for (int i = 0; i < 1024 * 512; ++i) vram->pixels[i] = word_value;
    gl_queue_upload_rect(0, 0, 1023, 511);
    flush_cpu_uploads();
  }
  // The display area 320 x 240 at (0, 0) presented (2x into the window) and read back.
  std::vector<uint8_t> present_and_read() {
    // Forces a fresh present. Several callers change only an effect between two reads and leave
    // VRAM as it was.
    invalidate_present();
    present_display(0, 0, 320, 240, 0, 1);
    return read_window_rgba();
  }
  // An opaque 2D rectangle beside an additive one, both bright enough to glow.
  void draw_glow_scene() {
    // Both rectangles have the same size and colour and lie on black, so blending is the only
    // thing that sets them apart as glow sources.
    fill(0);
    table->set_blend_mode(0, 0);
    table->draw_flat_rect(20, 20, 60, 60, 0x00B4B4B4);
    table->set_blend_mode(1, 1);
    table->draw_flat_rect(120, 20, 60, 60, 0x00B4B4B4);
    table->set_blend_mode(0, 0);
    flush_cpu_uploads();
  }
};

TEST_F(PostEffects, FxaaKeepsAFlatPictureAtBothQualities) {
  start(1);
  fill(0x4210 | 0x0007);
  const std::vector<uint8_t> plain = present_and_read();
  for (int mode : {1, 2}) {
    post_aa(mode);
    EXPECT_EQ(get_post_aa(), mode);
    EXPECT_TRUE(present_and_read() == plain) << "mode " << mode;
  }
  // One FXAA run for each mode in the loop; the plain present before it does not count.
  EXPECT_EQ(post_aa_stats(), 2u);
  post_aa(-3);
  EXPECT_EQ(get_post_aa(), 0);
}

// Renders the scene without bloom, restarts the renderer, renders it again with bloom on, and
// compares the two window images pixel by pixel.
TEST_F(PostEffects, BloomLiftsOnlyItsSourcesAndKeepsTheWindowAlpha) {
  start(1);
  draw_glow_scene();
  const std::vector<uint8_t> plain = present_and_read();
  gl_renderer_shutdown();
  gl_renderer_reset();
  start(1);
  // Bloom is switched on before the scene is drawn, because the drawing itself has to flag the
  // glow sources. The two checks below show that the setting raises the demand for the mask and
  // for PGXP.
  set_bloom(1.0f);
  EXPECT_EQ(gl_renderer.post_mask_demand, 1);
  EXPECT_EQ(gl_wants_pgxp(), 1);
  draw_glow_scene();
  const std::vector<uint8_t> glow = present_and_read();
  int changed = 0, outside = 0, darker = 0, alpha = 0;
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      const size_t i = (static_cast<size_t>(y) * kW + x) * 4;
      // The additive rectangle: native (120..180, 20..80), 2x in the window, rows counted from the bottom.
      const bool source = x >= 240 && x < 360 && kH - 1 - y >= 40 && kH - 1 - y < 160;
      bool diff = false;
      for (int c = 0; c < 3; ++c) {
        if (glow[i + c] < plain[i + c]) ++darker;
        diff = diff || glow[i + c] != plain[i + c];
      }
      if (glow[i + 3] != plain[i + 3]) ++alpha;
      if (diff) ++changed;
      if (diff && !source) ++outside;
    }
  }
  // The source covers 120 x 120 = 14400 window pixels, so the bound of 1000 asks for a clear glow
  // without fixing its exact extent.
  EXPECT_GT(changed, 1000) << "the additive rectangle glows";
  EXPECT_EQ(outside, 0) << "glow outside its source";
  EXPECT_EQ(darker, 0);
  EXPECT_EQ(alpha, 0) << "the window's alpha changed";
  uint64_t runs = 0, aa = 0, reused = 0;
  post_effects_counts(&runs, &aa, &reused);
  EXPECT_EQ(runs, 1u);
  // A generated frame: FXAA stays off, bloom reuses its bright and blur passes and runs only the composite.
  post_aa(1);
  // The first argument is 0 for a generated frame. The run still counts, but FXAA is skipped
  // although it was just switched on.
  run_post_effects(0, 0, 0, 0, kW, kH);
  uint64_t runs2 = 0, aa2 = 0, reused2 = 0;
  post_effects_counts(&runs2, &aa2, &reused2);
  EXPECT_EQ(runs2, 2u);
  EXPECT_EQ(aa2, 0u);
  // Compared as a difference, because the counter keeps its earlier total: this frame alone must
  // reuse seven passes.
  EXPECT_EQ(reused2 - reused, 7u);
}

TEST_F(PostEffects, FilePresetsInvertAndBlurKeepsAFlatPicture) {
  start(1);
  fill(0x2108 | 0x0010);
  const std::vector<uint8_t> plain = present_and_read();
  // A writable array, because mkdtemp replaces the X characters in place.
  char dir[] = "/tmp/cv_pfx_gl_XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const fs::path invert = fs::path(dir) / "invert.pfx", blur = fs::path(dir) / "blur.pfx";
  // Each stream is a temporary that closes at the end of its statement, so the files are complete
  // before post_shader reads them.
  std::ofstream(invert) << "pfx 1\npass invert\nshader invert.glsl\ninput u_tex source\n";
  std::ofstream(fs::path(dir) / "invert.glsl") << "void main() { o = vec4(1.0 - texture(u_tex, v_uv).rgb, 1.0); }\n";
  std::ofstream(blur) << "pfx 1\npass b\nshader builtin:blur\ninput u_tex source\nuniform u_dir 1 0\n";
  testing::internal::CaptureStdout();
  post_shader(invert.c_str());
  const std::string said = testing::internal::GetCapturedStdout();
  EXPECT_EQ(said, "corvaline: post shader '" + invert.string() + "' (1 passes)\n");
  EXPECT_EQ(post_shader_active(), 1);
  const std::vector<uint8_t> inverted = present_and_read();
  int wrong = 0;
  for (size_t i = 0; i < plain.size(); i += 4) {
    // Inverting an 8-bit channel gives exactly 255 - value, so no tolerance is needed. Alpha is
    // left out because the shader writes a constant 1.0.
    for (int c = 0; c < 3; ++c) wrong += inverted[i + c] != 255 - plain[i + c] ? 1 : 0;
  }
  EXPECT_EQ(wrong, 0);
  // Loading a second preset replaces the first: were the inversion still active, the result would
  // not match the plain picture.
  post_shader(blur.c_str());
  const std::vector<uint8_t> blurred = present_and_read();
  int off = 0;
  for (size_t i = 0; i < plain.size(); i += 4) {
    // One step of difference is allowed for rounding in the weighted sum. The bytes are promoted
    // to int, so the subtraction can go negative before std::abs.
    for (int c = 0; c < 3; ++c) off += std::abs(blurred[i + c] - plain[i + c]) > 1 ? 1 : 0;
  }
  EXPECT_EQ(off, 0) << "the blur's weights do not sum to 1";
  std::error_code ec;
  // The error_code form does not throw, so a failed clean-up can't fail the test.
  fs::remove_all(dir, ec);
}

TEST_F(PostEffects, SmallRectsDropTheMaskRequest) {
  start(1);
  set_bloom(1.0f);
  present_note_mask_source(gl_renderer.vram_fbo, 0, 0, 320, 240);
  EXPECT_EQ(post_mask_request().pending, 1);
  // A rectangle only 7 pixels wide is too small for the effects, and the pending request is
  // dropped instead of being left for a later present.
  run_post_effects(1, 1, 0, 0, 7, 100);
  EXPECT_EQ(post_mask_request().pending, 0);
  // The request is already clear here, so a 0 afterwards shows that an unknown framebuffer does
  // not raise a new one.
  present_note_mask_source(12345, 0, 0, 320, 240);
  EXPECT_EQ(post_mask_request().pending, 0) << "a framebuffer of no known surface";
}

// The mask rectangle is given in VRAM units and stored in surface texels. At 3x, 10 and 20 become
// 30 and 60, and the far corner is (10 + 320) * 3 = 990 and (20 + 240) * 3 = 780.
TEST_F(PostEffects, MaskSourceInTexelsOfAThreeTimesSurface) {
  start(3);
  set_bloom(1.0f);
  present_note_mask_source(gl_renderer.vram_fbo, 10, 20, 320, 240);
  const PostMaskRequest& r = post_mask_request();
  ASSERT_EQ(r.pending, 1);
  EXPECT_EQ(r.view0.renderbuffer, gl_renderer.vram_depth_stencil);
  EXPECT_EQ(r.view0.width, 3072);
  EXPECT_EQ(r.view0.height, 1536);
  EXPECT_EQ(r.view0.x0, 30);
  EXPECT_EQ(r.view0.y0, 60);
  EXPECT_EQ(r.view0.x1, 990);
  EXPECT_EQ(r.view0.y1, 780);
  int32_t t[4];
  // The same conversion called directly: 3072 / 1024 gives the factor 3, and t[2] is the right
  // edge.
  post_mask_texels(3072, 1536, 1024.0f, 512.0f, 10, 20, 320, 240, t);
  EXPECT_EQ(t[2], 990);
}

TEST_F(PostEffects, SetterClampsAsRows) {
  start(1);
  // A named case: act calls the setter and holds checks the value read back. The rows share one
  // renderer and run in order, so each one leaves its settings to the next.
  struct Row {
    const char* what;
    std::function<void()> act;
    std::function<bool()> holds;
  };
  const Row rows[] = {
      {"bloom 3 stores 2", [] { set_bloom(3.0f); }, [] { return get_bloom() == 2.0f; }},
      {"bloom -1 stores 0", [] { set_bloom(-1.0f); }, [] { return get_bloom() == 0.0f; }},
      {"bloom_debug 5 keeps the strength",
       [] {
         // A strength of 5 is out of range and must leave the 1.25 set just before, where
         // set_bloom would clamp. The 0.0 threshold does not stick either.
         set_bloom(1.25f);
         bloom_debug(5.0f, 0.0f, -1, nullptr);
       },
       [] {
         // With -1 in every setting the call changes nothing and only fills in the stats.
         BloomDebugStats s{};
         bloom_debug(-1.0f, -1.0f, -1, &s);
         return s.strength == 1.25f && s.threshold == 0.55f;
       }},
      {"texture_lod aniso 0 stores 1", [] { texture_lod(1, 0); }, [] { return get_anisotropy() == 1 && get_texture_lod() == 1; }},
      {"texture_lod aniso 40 stores 16", [] { texture_lod(1, 40); }, [] { return get_anisotropy() == 16; }},
      {"dithering 3 stores 0", [] { dithering(3); }, [] { return get_dithering() == 0; }},
      {"dithering 2 stays", [] { dithering(2); }, [] { return get_dithering() == 2; }},
      {"accurate blending 7 stores 1", [] { accurate_blending(7); }, [] { return get_accurate_blending() == 1; }},
  };
  for (const Row& r : rows) {
    r.act();
    EXPECT_TRUE(r.holds()) << r.what;
  }
  // An unchanged dithering mode flushes nothing: the batch stays.
  table->draw_flat_rect(0, 0, 8, 8, 0x00FFFFFF);
  // The table's last dithering row left mode 2 in force, so the next call repeats the current
  // mode. The ASSERT makes sure that there is a batch to keep or flush.
  const int32_t batched = gl_renderer.flat_count;
  ASSERT_GT(batched, 0);
  dithering(2);
  EXPECT_EQ(gl_renderer.flat_count, batched);
  // A real change of mode must draw the waiting batch first, since it was queued under the old
  // mode.
  dithering(1);
  EXPECT_EQ(gl_renderer.flat_count, 0);
  // PSX_BLOOM, read once at the renderer's first bloom setting, wins over every call.
  gl_renderer_shutdown();
  gl_renderer_reset();
  // Set after the reset and before start, so the new renderer finds it at its first bloom setting.
  setenv("PSX_BLOOM", "0.5", 1);
  start(1);
  // The list includes 0.0, so even a request to turn bloom off leaves the strength at 0.5.
  for (float asked : {1.7f, 0.0f, 2.0f}) {
    set_bloom(asked);
    EXPECT_EQ(get_bloom(), 0.5f) << asked;
  }
}

}  // namespace
