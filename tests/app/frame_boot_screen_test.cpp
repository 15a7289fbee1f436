// End to end in a real X window: our translated BIOS boots on the runtime, draws its boot screen through GP0, and
// the host frame presents it. Xvfb serves the display; xwd captures the window and ffmpeg decodes the capture.
// The picture must equal the boot pattern scaled 2x with nearest filtering into the 640 x 480 window.
#include <SDL.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/frame/frame_diagnostics.h"
#include "app/frame/frame_state.h"
#include "app/frame_x11_window.h"
#include "app/frame/host_frame.h"
#include "app/frame/host_video_setup.h"
#include "xvfb_server.h"
#include "gpu/gpu_ports.h"

#if defined(CV_HAVE_BIOS_UNIT) && defined(CV_OPENBIOS_IMAGE)
#include "core/code_validity.h"
#include "core/cpu_context.h"
#include "core/guest_dispatch.h"
#include "core/guest_exceptions.h"
#include "core/machine_fixture.h"
#include "guest/bios_backend.h"
#include "bundled_bios.h"
#if __has_include("gpu/renderer.h")
#include "gpu/renderer.h"
#define CV_HAVE_GPU_CORE 1
#endif
#endif

extern char** environ;

// SDL loads the X11 and D-Bus client libraries at run time and unloads them at SDL_Quit; what those libraries
// keep for the life of the process then shows up in the sanitizer's exit-time leak check without a name to
// suppress it by. Only the process that opened the window skips that check; every other test keeps it.
namespace {
bool g_window_opened = false;
}  // namespace
extern "C" int __lsan_is_turned_off() { return g_window_opened ? 1 : 0; }

namespace {

// The boot pattern at display pixel (x, y), 320 x 240, as 0xRRGGBB after the 5-to-8-bit expansion.
uint32_t boot_pattern(int x, int y) {
  auto c8 = [](uint32_t c5) { return c5 << 3 | c5 >> 2; };
  auto rgb = [&](uint32_t r5, uint32_t g5, uint32_t b5) { return c8(r5) << 16 | c8(g5) << 8 | c8(b5); };
  static const uint32_t bars[8][3] = {{31, 31, 31}, {31, 31, 0}, {0, 31, 31}, {0, 31, 0},
                                      {31, 0, 31},  {31, 0, 0},  {0, 0, 31},  {0, 0, 0}};
  if (y < 160) {
    const uint32_t* b = bars[x / 40];
    return rgb(b[0], b[1], b[2]);
  }
  if (x >= 152 && x < 168 && y >= 192 && y < 208) return rgb(31, 0, 0);
  if (x >= 32 && x < 288 && y >= 176 && y < 224) return rgb(16, 16, 16);
  return rgb(0, 0, 8);
}

// Runs a program to its end with an argument vector (no shell); true on exit status 0.
bool run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

using cvtest::DisplayEnvKeep;
using cvtest::Xvfb;

bool tool_present(const char* name) {
  const std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

struct Capture {
  bool taken = false;
  bool display_on = false;
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;  // decoded by ffmpeg, width x height x 3
  std::string error;
};

constexpr uint64_t kCaptureFrame = 20;

void capture_window(Capture* c) {
  c->taken = true;
  DisplayInfo d{};
  gpu_display_info(&d);
  c->display_on = !d.disabled;
  const unsigned long id = frame_x11_window_id(g_frontend.window);
  if (id == 0) {
    c->error = "no X11 window";
    return;
  }
  const std::string base = testing::TempDir() + "/cv_boot_" + std::to_string(getpid());
  const std::string xwd = base + ".xwd", raw = base + ".rgb";
  if (!run({"xwd", "-silent", "-id", std::to_string(id), "-out", xwd})) {
    c->error = "xwd failed";
    return;
  }
  if (!run({"ffmpeg", "-loglevel", "error", "-y", "-i", xwd, "-f", "rawvideo", "-pix_fmt", "rgb24", raw})) {
    c->error = "ffmpeg could not decode the capture";
    return;
  }
  SDL_GetWindowSize(g_frontend.window, &c->width, &c->height);
  c->rgb = read_file_bytes(raw);
  std::remove(xwd.c_str());
  std::remove(raw.c_str());
}

// An OpenGL request on a real X display: the window asks for OpenGL (when the display offers it), the scale
// that matches the display is measured and the OpenGL renderer presents at it; a display without OpenGL leaves
// the software renderer presenting.
TEST(OpenGlWindow, DisplayMatchedScaleThenSoftwareFallback) {
  if (!tool_present("Xvfb")) GTEST_SKIP() << "Xvfb is missing (scripts/setup.sh installs it)";
  Xvfb x;
  ASSERT_TRUE(x.start()) << "Xvfb did not start";
  const DisplayEnvKeep keep;
  setenv("DISPLAY", x.display.c_str(), 1);
  setenv("SDL_VIDEODRIVER", "x11", 1);
  setenv("SDL_VIDEO_ALLOW_SCREENSAVER", "1", 1);
  g_frontend = FrontendState{};
  g_present = PresentSettings{};
  g_pacing = PacingValues{};
#ifdef CV_HAVE_GPU_CORE
  renderer_select(RendererKind::opengl);
#endif
  HostVideoOptions o;
  o.renderer = RendererKind::opengl;
  o.internal_resolution = -1;  // match the display: 1024 lines over 240 reference lines
  g_window_opened = true;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int setup = host_presentation_setup(o);
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(setup, 0) << err;
  ASSERT_NE(g_frontend.window, nullptr);
  const bool gl_window = (SDL_GetWindowFlags(g_frontend.window) & SDL_WINDOW_OPENGL) != 0;
  if (gl_window) {
    EXPECT_NE(out.find("corvaline: internal resolution Match display: 1024 px -> 5x requested\n"), std::string::npos)
        << out;
    EXPECT_TRUE(g_frontend.high_pixel_density);
  } else {
    EXPECT_NE(err.find("corvaline: OpenGL window unavailable ("), std::string::npos) << err;
  }
  EXPECT_EQ(g_frontend.gl_active, gl_window);
  EXPECT_EQ(g_frontend.cpu_present, !gl_window);
  if (!gl_window) { EXPECT_NE(g_frontend.renderer, nullptr); }
#ifdef CV_HAVE_GPU_CORE
  EXPECT_EQ(renderer_id(), gl_window ? RendererKind::opengl : RendererKind::software);
  const std::string display = gl_window ? "TREVAND_DISPLAY renderer=opengl requested_scale=5 effective_scale=5"
                                        : "TREVAND_DISPLAY renderer=0 requested_scale=1\n";
  EXPECT_NE(out.find(display), std::string::npos) << out;
  renderer_set_scale(1);
#endif
  host_presentation_teardown();
  g_present = PresentSettings{};
}

#if defined(CV_HAVE_BIOS_UNIT) && defined(CV_OPENBIOS_IMAGE)

TEST(BootScreen, WindowShowsThePatternScaledAndLetterboxed) {
  if (!tool_present("Xvfb") || !tool_present("xwd") || !tool_present("ffmpeg")) {
    GTEST_SKIP() << "Xvfb, xwd or ffmpeg is missing (scripts/setup.sh installs them)";
  }
  Xvfb x;
  ASSERT_TRUE(x.start()) << "Xvfb did not start";
  const DisplayEnvKeep keep;
  setenv("DISPLAY", x.display.c_str(), 1);
  setenv("SDL_VIDEODRIVER", "x11", 1);
  // Keeping the screensaver allowed keeps SDL off the session's D-Bus, which the test does not need.
  setenv("SDL_VIDEO_ALLOW_SCREENSAVER", "1", 1);

  ASSERT_NO_FATAL_FAILURE(power_on_bundled_bios());
#ifdef CV_HAVE_GPU_CORE
  renderer_select(RendererKind::software);
  gpu_power_on();
#endif

  HostVideoOptions o;
  o.window_title = "corvaline boot screen";
  g_window_opened = true;
  testing::internal::CaptureStdout();
  const int setup = host_presentation_setup(o);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(setup, 0);
  // Pace as fast as the guest runs: the test checks pictures, not time.
  g_pacing.pacer_interval_ms = 0.0;

  Capture cap;
  const AppFrameObserver obs{&cap, [](void* u, uint64_t frame) {
                               if (frame != kCaptureFrame) return;
                               capture_window(static_cast<Capture*>(u));
                               sched_request_exit();
                             }};
  host_frame_set_observer(&obs);
  gpu_set_host_frame_callback(host_frame);
  const uint64_t first = host_frame_count();

  CpuContext ctx{};
  cpu_context_init(&ctx);
  cpu_context_bind(&ctx);
  ctx.pc = 0xBFC00000u;
  sched_run(&ctx);
  sched_clear_exit_request();

  host_frame_set_observer(nullptr);
  gpu_set_host_frame_callback(nullptr);
  const uint64_t frames = host_frame_count() - first;
  host_presentation_teardown();

  if (!cap.taken || !cap.display_on) {
    GTEST_SKIP() << "the GPU reports no drawing (" << frames
                 << " host frames, display never on): the boot screen needs the GPU core and the rasteriser";
  }
  ASSERT_TRUE(cap.error.empty()) << cap.error;
  ASSERT_EQ(cap.width, 640);
  ASSERT_EQ(cap.height, 480);
  ASSERT_EQ(cap.rgb.size(), 640u * 480u * 3u);
  int wrong = 0;
  for (int y = 0; y < 480; ++y) {
    for (int x = 0; x < 640; ++x) {
      const uint8_t* p = &cap.rgb[(static_cast<size_t>(y) * 640 + x) * 3];
      const uint32_t got = uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
      const uint32_t want = boot_pattern(x / 2, y / 2);
      if (got != want && wrong++ < 8) {
        ADD_FAILURE() << "pixel " << x << "," << y << ": 0x" << std::hex << got << " want 0x" << want;
      }
    }
  }
  EXPECT_EQ(wrong, 0);
  // The windowed presents were recorded with the display's width and lines.
  PresentRingEntry last{};
  ASSERT_GT(present_ring_count(), 0u);
  ASSERT_TRUE(present_ring_get(present_ring_count() - 1, &last));
  EXPECT_EQ(last.width, 320);
  EXPECT_EQ(last.lines, 240);
  EXPECT_EQ(last.present_width, 320);
  EXPECT_NE(last.kind, 0);
}

#endif

}  // namespace
