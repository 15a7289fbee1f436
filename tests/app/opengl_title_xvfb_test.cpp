// The OpenGL renderer in a real X window: the default title run with --renderer opengl under an Xvfb server of
// the test's own (SDL2 on GLX, Mesa's llvmpipe) reaches its "demo: all checks passed" line and reports the
// renderer's scale; --headless-opengl announces its hidden context. Each run starts the built program in a fresh
// folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/private_install.h"
#include "app/temp_folder.h"
#include "child_run.h"
#include "wait_until.h"
#include "xvfb_server.h"

namespace {

using DemoOpenGl = TempFolderTest;

// The environment of a run on `display`: no headless switch or dummy video driver reaches the program.
std::vector<std::string> x_environment(const std::string& display) {
  return {"DISPLAY=" + display, "SDL_VIDEODRIVER", "WAYLAND_DISPLAY", "PSX_HEADLESS", "SDL_AUDIODRIVER=dummy",
          "LIBGL_ALWAYS_SOFTWARE=1"};
}

TEST_F(DemoOpenGl, TitlePassesItsChecksInAnXvfbWindow) {
  cvtest::Xvfb x;
  ASSERT_TRUE(x.start()) << "Xvfb did not start (scripts/setup.sh installs it)";
  const cvtest::ChildResult r =
      cvtest::run_child(private_install(dir_), {"--renderer", "opengl", "--disc", kDemoDisc}, dir_,
                        x_environment(x.display));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("corvaline: renderer = opengl (opengl)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("TREVAND_DISPLAY renderer=opengl requested_scale=1 effective_scale=1 drawable=640x480"),
            std::string::npos)
      << r.out;
  // The title's own lines come through its debug console on standard error.
  EXPECT_NE(r.err.find("tty: demo: all checks passed"), std::string::npos) << r.err;
  // Its frames advanced throughout: the freeze watchdog saw no freeze, so it left no dump in the working folder.
  for (const auto& e : std::filesystem::directory_iterator(dir_)) {
    EXPECT_NE(e.path().filename().string().rfind("psx_freeze_dump_", 0), 0u) << e.path();
  }
}

// With the render thread on, the frame report gives the render thread's share of wall time: above 0 in some line.
TEST_F(DemoOpenGl, FrameReportShowsTheRenderThreadBusy) {
  cvtest::Xvfb x;
  ASSERT_TRUE(x.start()) << "Xvfb did not start (scripts/setup.sh installs it)";
  std::vector<std::string> env = x_environment(x.display);
  env.push_back("PSX_RENDER_THREAD=1");
  env.push_back("PSX_FRAME_REPORT_MS=200");
  const cvtest::ChildResult r =
      cvtest::run_child(private_install(dir_), {"--renderer", "opengl", "--disc", kDemoDisc}, dir_, env);
  EXPECT_EQ(r.status, 0) << r.err;
  double busiest = 0.0;
  int lines = 0;
  const std::string key = " render_busy=";
  for (size_t at = r.out.find(key); at != std::string::npos; at = r.out.find(key, at + 1)) {
    busiest = std::max(busiest, std::strtod(r.out.c_str() + at + key.size(), nullptr));
    ++lines;
  }
  EXPECT_GT(lines, 0) << r.out;
  EXPECT_GT(busiest, 0.0) << r.out;
}

// The hidden context's line, then a terminating signal ends the run (the title's checks are the test above's).
TEST_F(DemoOpenGl, HiddenHeadlessContextAnnouncesItself) {
  cvtest::Xvfb x;
  ASSERT_TRUE(x.start()) << "Xvfb did not start (scripts/setup.sh installs it)";
  const std::string line = "corvaline: hidden OpenGL headless enabled (backend=opengl hidden=1";
  bool seen = false;
  const cvtest::ChildResult r = cvtest::run_child(
      private_install(dir_), {"--headless-opengl", "--disc", kDemoDisc}, dir_, x_environment(x.display),
      [&](pid_t pid) {
        // Until the line is out (or the run ended without it), however long the context takes to come up on a
        // loaded machine.
        const auto said = [&] { return cvtest::slurp(dir_ / ".child_stdout").find(line) != std::string::npos; };
        cvtest::wait_until([&] { return said() || cvtest::child_ended(pid); }, std::chrono::milliseconds(100));
        seen = said();
        kill(pid, SIGTERM);
      });
  EXPECT_TRUE(seen) << r.out << r.err;
  EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
}

}  // namespace
