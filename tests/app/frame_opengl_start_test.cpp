// Start-up's OpenGL branch as this build runs it: the precision and renderer-option lines, the window flags,
// the fall back to the software renderer when no OpenGL renderer starts, the hidden validation that refuses to
// fall back, bezel artwork, and the render-thread request on the first host frame.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/frame/frame_state.h"
#include "app/frame/host_control.h"
#include "app/frame/host_frame.h"
#include "app/frame/host_video_setup.h"
#include "base/png_writer.h"
#include "app/paths.h"
#include "app/startup/frontend_config.h"
#include "app/startup/internal_scale.h"
#include "app/startup/renderer_choice.h"
#include "app/startup/startup_state.h"
#include "gpu/renderer.h"
#include "gte/gte_screen_caches.h"
#include "gte/pgxp.h"
#include "render_gl/gl_backend.h"

namespace {

// Doesn't cover frontend_config or frontend_flags, so tests that change those reset them
// separately.
void reset_frontend() {
  g_frontend = FrontendState{};
  g_present = PresentSettings{};
  g_pacing = PacingValues{};
  gl_renderer_reset();
  host_control_reset();
}

// A substring search, so a caller that wants the end of a line pinned down has to include the
// newline in what it looks for.
bool has(const std::string& out, const std::string& line) { return out.find(line) != std::string::npos; }

struct PrecisionRow {
  bool geometry, perspective;
  int32_t supersampling;
  const char* precision_line;
  // Printed when either correction is on. The supersampling hint is added only when geometry
  // correction runs without perspective texturing at scale 1, as in the second row; the fourth row
  // has perspective on and gets no hint.
  const char* summary;  // nullptr: no summary line
};

TEST(OpenGlStart, PrecisionLinesInTheRendererChoice) {
  const PrecisionRow rows[] = {
      {false, false, 1, "TREVAND_PRECISION geometry=0 perspective=0 cpu_tracking=0 culling=0\n", nullptr},
      {true, false, 1, "TREVAND_PRECISION geometry=1 perspective=0 cpu_tracking=0 culling=0\n",
       "corvaline: geometry correction on, perspective texturing off (needs [video] supersampling >= 2 to be "
       "visible)\n"},
      {true, true, 2, "TREVAND_PRECISION geometry=1 perspective=1 cpu_tracking=0 culling=0\n",
       "corvaline: geometry correction on, perspective texturing on\n"},
      {false, true, 1, "TREVAND_PRECISION geometry=0 perspective=1 cpu_tracking=0 culling=0\n",
       "corvaline: geometry correction off, perspective texturing on\n"},
  };
  for (const PrecisionRow& r : rows) {
    SCOPED_TRACE(r.precision_line);
    reset_frontend();
    frontend_config_reset();
    FrontendConfig& fc = frontend_config();
    // The precision record is printed for the software renderer as well, so the test needs no
    // OpenGL.
    fc.renderer = RendererKind::software;
    fc.geometry_correction = r.geometry;
    fc.perspective_texturing = r.perspective;
    fc.supersampling = r.supersampling;
    frontend_flags() = FrontendFlags{};
    frontend_flags().headless = true;
    StartupState s;
    testing::internal::CaptureStdout();
    ASSERT_EQ(startup_renderer_choice(s), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    const size_t precision = out.find(r.precision_line);
    ASSERT_NE(precision, std::string::npos) << out;
    if (r.summary) {
      const size_t summary = out.find(r.summary);
      ASSERT_NE(summary, std::string::npos) << out;
      EXPECT_LT(precision, summary);  // the machine-readable record comes first
    } else {
      // With both corrections off, the record stands alone and no sentence may follow it.
      EXPECT_FALSE(has(out, "corvaline: geometry correction")) << out;
    }
  }
  // Scale, flags and configuration are shared by the whole process, and one row asks for
  // supersampling 2, so all of them go back to their defaults here.
  renderer_set_scale(1);
  internal_scale_set(1);
  frontend_flags() = FrontendFlags{};
  frontend_config_reset();
}

// Each environment variable replaces the configured value before the renderer's setter receives it.
TEST(OpenGlStart, RendererOptionsFromConfigurationAndEnvironment) {
  // One list serves both for clearing the environment first and for cleaning up at the end, so a
  // variable added to the test belongs here too.
  const char* vars[] = {"PSX_PGXP_DEPTH",   "PSX_PGXP_COLOR",        "PSX_PGXP_SEAM",
                        "PSX_FMV_CHROMA",   "PSX_TEXTURE_LOD",       "PSX_ANISO",
                        "PSX_ACCURATE_BLENDING", "PSX_DITHERING",    "PSX_PGXP_DEPTH_THRESHOLD",
                        "PSX_GL_TEXWIN_BATCH"};
  // A value inherited from the shell would override the configuration and spoil the first half of
  // the test.
  for (const char* v : vars) unsetenv(v);
  reset_frontend();
  FrontendConfig fc;
  fc.pgxp_depth_buffer = true;
  fc.pgxp_color_correction = true;
  fc.pgxp_seam = 3;
  fc.fmv_chroma_smoothing = false;
  fc.texture_lod = 1;
  fc.anisotropic_filtering = 4;
  fc.accurate_blending = true;
  fc.dithering = 2;
  fc.pgxp_depth_threshold = 4096.0;
  // Batching is driven by its variable alone in this test, so it is given a known value before the
  // call to show that an unset variable keeps it.
  set_texture_window_batching(1);
  startup_gl_options(fc);
  EXPECT_EQ(get_pgxp_depth(), 1);
  EXPECT_EQ(get_pgxp_color_perspective(), 1);
  EXPECT_EQ(get_pgxp_seam(), 2);  // clamped to 0..2
  EXPECT_EQ(get_fmv_chroma(), 0);
  EXPECT_EQ(get_texture_lod(), 1);
  EXPECT_EQ(get_anisotropy(), 4);
  EXPECT_EQ(get_accurate_blending(), 1);
  EXPECT_EQ(get_dithering(), 2);
  // The configuration value is written as a double and read back as a float; 4096 and 12.5 are
  // both exact in either type.
  EXPECT_FLOAT_EQ(get_pgxp_depth_threshold(), 4096.0f);
  EXPECT_EQ(get_texture_window_batching(), 1);  // unset: the batching switch is left alone

  // Switches are on when set, not empty and not beginning with "0"; the others are numbers.
  setenv("PSX_PGXP_DEPTH", "0", 1);
  // Set but empty means off, which differs from unset: the configured true is overridden here.
  setenv("PSX_PGXP_COLOR", "", 1);
  setenv("PSX_PGXP_SEAM", "1", 1);
  setenv("PSX_FMV_CHROMA", "yes", 1);
  // For a number, 0 is a real value that replaces the configured 1, not a sign that the variable
  // is missing.
  setenv("PSX_TEXTURE_LOD", "0", 1);
  setenv("PSX_ANISO", "16", 1);
  // Only the first character decides a switch, so 0x is off although it isn't a plain zero.
  setenv("PSX_ACCURATE_BLENDING", "0x", 1);
  setenv("PSX_DITHERING", "0", 1);
  setenv("PSX_PGXP_DEPTH_THRESHOLD", "12.5", 1);
  setenv("PSX_GL_TEXWIN_BATCH", "0", 1);
  // Same record as before, now with the environment on top: the seam goes from the configured 3 to
  // 1, and anisotropy from 4 to 16.
  startup_gl_options(fc);
  EXPECT_EQ(get_pgxp_depth(), 0);
  EXPECT_EQ(get_pgxp_color_perspective(), 0);
  EXPECT_EQ(get_pgxp_seam(), 1);
  EXPECT_EQ(get_fmv_chroma(), 1);
  EXPECT_EQ(get_texture_lod(), 0);
  EXPECT_EQ(get_anisotropy(), 16);
  EXPECT_EQ(get_accurate_blending(), 0);
  EXPECT_EQ(get_dithering(), 0);
  EXPECT_FLOAT_EQ(get_pgxp_depth_threshold(), 12.5f);
  EXPECT_EQ(get_texture_window_batching(), 0);
  // The configuration record keeps what the environment decided.
  EXPECT_FALSE(fc.pgxp_depth_buffer);
  EXPECT_TRUE(fc.fmv_chroma_smoothing);
  // Code that reads the record later sees 16, not the 4 set above, so it agrees with the renderer.
  EXPECT_EQ(fc.anisotropic_filtering, 16);
  for (const char* v : vars) unsetenv(v);
}

TEST(OpenGlStart, PrecisionModesFollowTheSettings) {
  FrontendConfig fc;
  fc.geometry_correction = true;
  fc.pgxp_cpu_mode = true;
  testing::internal::CaptureStdout();
  const PgxpResolvedModes m = startup_precision_modes(fc, false);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "TREVAND_PRECISION geometry=1 perspective=0 cpu_tracking=1 culling=0\n");
  EXPECT_EQ(m.geometry_correction, 1);
  EXPECT_EQ(m.cpu_tracking, 1);
  EXPECT_FALSE(m.mod_request);
  EXPECT_TRUE(fc.geometry_correction);
  // The call doesn't just return the modes. It also switches the geometry engine and the tracking,
  // which these two checks read back.
  EXPECT_TRUE(gte_geometry_correction_enabled());
  EXPECT_TRUE(pgxp_tracking_active());
  // The switches are process-wide, so a second call with both settings off has to turn them off
  // again, not merely leave them unset.
  fc.geometry_correction = fc.pgxp_cpu_mode = false;
  testing::internal::CaptureStdout();
  startup_precision_modes(fc, false);
  // The text was checked above; this call only ends the capture and drops the output.
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(gte_geometry_correction_enabled());
  EXPECT_FALSE(pgxp_tracking_active());
}

// target is passed on as internal_resolution, where -1 asks for the display's size. authority is
// the second argument of host_window_flags, not one of the options.
struct FlagRow {
  const char* what;
  RendererKind renderer;
  int scale, target;
  bool hidden, authority;
  uint32_t flags;
};

// The high-DPI flag needs three things together: OpenGL, authority, and either a scale above 1 or
// a display target. Scale 3 with software doesn't get it, nor does OpenGL at scale 4 without
// authority. Hiding the window adds its own flag and changes none of the others.
TEST(OpenGlStart, WindowFlags) {
  const uint32_t R = SDL_WINDOW_RESIZABLE, G = SDL_WINDOW_OPENGL, D = SDL_WINDOW_ALLOW_HIGHDPI;
  const FlagRow rows[] = {
      {"software", RendererKind::software, 1, 0, false, true, R},
      {"software scaled", RendererKind::software, 3, -1, false, true, R},
      {"opengl native", RendererKind::opengl, 1, 0, false, true, G | R},
      {"opengl scale 2", RendererKind::opengl, 2, 0, false, true, G | R | D},
      {"opengl display target", RendererKind::opengl, 1, -1, false, true, G | R | D},
      {"opengl without authority", RendererKind::opengl, 4, -1, false, false, G | R},
      {"hidden software", RendererKind::software, 1, 0, true, true, R | SDL_WINDOW_HIDDEN},
      {"hidden opengl", RendererKind::opengl, 2, 0, true, true, G | R | D | SDL_WINDOW_HIDDEN},
      {"vulkan", RendererKind::vulkan, 1, 0, false, true, R | SDL_WINDOW_VULKAN},
  };
  for (const FlagRow& r : rows) {
    HostVideoOptions o;
    o.renderer = r.renderer;
    o.scale = r.scale;
    o.internal_resolution = r.target;
    o.hidden_window = r.hidden;
    // The whole mask is compared, so an extra flag fails the row just as a missing one does.
    EXPECT_EQ(host_window_flags(o, r.authority), r.flags) << r.what;
  }
}

// Requesting OpenGL on a display without an OpenGL renderer ends in the software renderer with CPU
// presentation, whichever way the OpenGL start fails.
TEST(OpenGlStart, WindowedRequestFallsBackToSoftware) {
  reset_frontend();
  // Selecting OpenGL beforehand means the fallback has to change the active renderer, which the
  // renderer_id check then proves.
  renderer_select(RendererKind::opengl);
  HostVideoOptions o;
  o.renderer = RendererKind::opengl;
  o.hidden_window = true;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  ASSERT_EQ(host_presentation_setup(o), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  // Which error is printed depends on the stage that failed, so the text is dropped and only the
  // common end state is checked.
  testing::internal::GetCapturedStderr();
  // The record names the renderer that really started: 0 is software, although the options asked
  // for OpenGL.
  EXPECT_TRUE(has(out, "TREVAND_DISPLAY renderer=0 requested_scale=1\n")) << out;
  EXPECT_FALSE(has(out, "renderer=opengl")) << out;
  EXPECT_TRUE(has(out, "corvaline: present cadence: ")) << out;
  EXPECT_FALSE(g_frontend.gl_active);
  EXPECT_TRUE(g_frontend.cpu_present);
  EXPECT_EQ(renderer_id(), RendererKind::software);
  // The setting belongs to the OpenGL path and must not stay on once the software renderer has
  // taken over.
  EXPECT_EQ(get_cpu_auth_dual(), 0);
  ASSERT_NE(g_frontend.renderer, nullptr);
  // CPU presentation draws through this texture and the SDL renderer, so both must exist after the
  // fallback.
  ASSERT_NE(g_frontend.present_texture, nullptr);
  host_presentation_teardown();
  EXPECT_EQ(g_frontend.window, nullptr);
}

// Unlike the windowed request, this one must fail: a run meant to validate OpenGL would prove
// nothing if it quietly used software. Setup returns 1 and prints neither of the success lines.
TEST(OpenGlStart, HiddenValidationRefusesToFallBack) {
  reset_frontend();
  HostVideoOptions o;
  o.headless = true;
  o.hidden_opengl = true;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(host_presentation_setup(o), 1);
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  // The video subsystem, the hidden window or the renderer: whichever fails first ends the run.
  EXPECT_TRUE(has(err, "corvaline: hidden OpenGL SDL init failed: ") ||
              has(err, "corvaline: hidden OpenGL window failed: ") ||
              has(err, "corvaline: hidden OpenGL validation unavailable; refusing fallback\n"))
      << err;
  EXPECT_FALSE(has(out, "hidden OpenGL headless enabled")) << out;
  EXPECT_FALSE(has(out, "headless frontend enabled")) << out;
  EXPECT_FALSE(g_frontend.gl_active);
  // The failed setup also shuts down any video it had started, so the caller has nothing to tear
  // down.
  EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
}

TEST(OpenGlStart, BezelArtwork) {
  // The process id keeps test processes that run at the same time out of each other's directory.
  const std::filesystem::path dir = std::filesystem::path(testing::TempDir()) / ("cv_bezel_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::filesystem::path png = dir / "bezel.png";
  // Two rows of three pixels with three bytes each, 18 bytes in all.
  const uint8_t rgb[3 * 2 * 3] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 9, 9, 80, 80, 80, 200, 200, 200};
  std::FILE* f = std::fopen(png.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(write_png_rgb(f, rgb, 3, 2));
  // Closed before loading, since buffered bytes might otherwise not be in the file yet.
  std::fclose(f);
  gl_renderer_reset();
  // No file is created under this name; only its directory matters, as the base for relative
  // paths.
  const std::string argv0 = (dir / "corvaline").string();
  testing::internal::CaptureStdout();
  // True means the picture was found and decoded, not that it is on screen: has_bezel is still 0
  // below, because the upload had no OpenGL context.
  EXPECT_TRUE(bezel_artwork_load(png.c_str(), argv0.c_str()));
  // A relative path is looked for beside the executable.
  EXPECT_FALSE(bezel_artwork_load("no-such-bezel.png", argv0.c_str()));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(has(out, "corvaline: bezel artwork 3x2 from " + png.string() + "\n")) << out;
  // Built with the program's own path helper, so the expected message follows whatever form that
  // helper gives the path.
  const std::string missing = resolve_from_exe_dir(argv0.c_str(), "no-such-bezel.png").string();
  EXPECT_TRUE(has(out, "corvaline: bezel artwork not loaded: " + missing + "\n")) << out;
  // Without an OpenGL context the picture cannot be uploaded, and the run says so.
  EXPECT_TRUE(has(out, "corvaline: bezel artwork not shown: the OpenGL renderer could not take a 3x2 image\n")) << out;
  EXPECT_EQ(has_bezel(), 0);
  std::error_code ec;
  // With an error code the removal doesn't throw, so a leftover directory can't fail the test.
  std::filesystem::remove_all(dir, ec);

  // A mod's bezel asks for the OpenGL renderer; an empty path is rejected and changes nothing.
  host_control_reset();
  frontend_config_reset();
  // Starting from software makes the switch visible: the rejected path leaves it, the accepted one
  // changes it to OpenGL.
  frontend_config().renderer = RendererKind::software;
  testing::internal::CaptureStderr();
  EXPECT_EQ(host_set_bezel_artwork(""), 0);
  EXPECT_TRUE(has(testing::internal::GetCapturedStderr(), "corvaline: mod rejected empty bezel artwork path\n"));
  EXPECT_EQ(frontend_config().renderer, RendererKind::software);
  testing::internal::CaptureStdout();
  // Nothing here creates this file. The path is only stored for later, so a return of 1 doesn't
  // promise that the picture will load.
  EXPECT_EQ(host_set_bezel_artwork("art/frame.png"), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "corvaline: mod selected bezel artwork art/frame.png\n");
  EXPECT_EQ(host_control().bezel_path, "art/frame.png");
  EXPECT_EQ(frontend_config().renderer, RendererKind::opengl);
  frontend_config_reset();
  host_control_reset();
}

// Without the OpenGL backend the render thread cannot start: the first frame says so once, never again.
TEST(OpenGlStart, RenderThreadRequestedWithoutOpenGl) {
  reset_frontend();
  VideoEnv env;
  env.render_thread = true;
  env.frame_generation = true;
  // Carries the memory from one frame to the next; a fresh one would bring the messages again.
  RenderThreadStart start{false};
  testing::internal::CaptureStdout();
  // Three frames with the same start record: the first prints both lines, and the other two add
  // nothing to the captured text.
  render_threads_frame_step(&start, env);
  render_threads_frame_step(&start, env);
  render_threads_frame_step(&start, env);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "corvaline: render thread requested but not started (needs the OpenGL backend without netplay, frame "
            "interpolation or a 24-bit display)\n"
            "corvaline: Smooth motion (frame generation) needs the render thread; off\n");
  // Not requested: nothing at all.
  RenderThreadStart quiet{false};
  testing::internal::CaptureStdout();
  render_threads_frame_step(&quiet, VideoEnv{});
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // A frame without a request leaves the record unused, so the one attempt is not spent.
  EXPECT_FALSE(quiet.done);
}

}  // namespace
