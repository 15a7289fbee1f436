// The default title with frame generation on the render thread, in an Xvfb window: both start lines, and up to
// the mesh checkpoint the statistics the program's renderer hands the debug port show the GTE's hints arriving
// on the render thread, real flips, and frames logged for the camera solve (Python's json reads them).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/xvfb_server.h"
#include "demo_run.h"
#include "gpu/renderer_services.h"

namespace fs = std::filesystem;

namespace {

using namespace demo_e2e;

TEST(DemoFrameGeneration, TitleHintsAndFlipsReachTheRenderThread) {
  cvtest::DisplayEnvKeep keep;
  cvtest::Xvfb x;
  ASSERT_TRUE(x.start()) << "Xvfb did not start (scripts/setup.sh installs it)";
  RunOptions o;
  o.opengl_window = true;
  o.checkpoints = 3;  // up to and with the mesh's
  o.environment = {{"DISPLAY", x.display},       {"SDL_VIDEODRIVER", "x11"}, {"LIBGL_ALWAYS_SOFTWARE", "1"},
                   {"PSX_RENDER_THREAD", "1"},   {"PSX_FRAME_GEN", "1"},     {"PSX_FRAME_GEN_FORCE", "1"},
                   {"PSX_HOST_REFRESH_HZ", "120"}};
  std::string last;
  o.on_frame = [&](uint64_t, const RunResult& so_far) {
    if (so_far.checkpoints.size() < 2) return;
    char buf[4096];
    const int32_t n = renderer_services.frame_generation_stats(buf, sizeof buf);
    if (n > 0) last.assign(buf, static_cast<size_t>(n));
  };
  testing::internal::CaptureStdout();
  const RunResult r = run_demo(fs::temp_directory_path(), o);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(r.status, 0) << r.tty;
  ASSERT_EQ(r.checkpoints.size(), 3u) << r.tty;
  ASSERT_NE(out.find("corvaline: render thread on (OpenGL, "), std::string::npos) << out.substr(0, 4000);
  EXPECT_NE(out.find("corvaline: Smooth motion (frame generation) on (render thread, from surplus only)\n"),
            std::string::npos)
      << out.substr(0, 4000);
  ASSERT_FALSE(last.empty());
  const fs::path json = fs::temp_directory_path() / ("cv_fg_demo_" + std::to_string(::getpid()) + ".json");
  std::ofstream(json) << "{" << last << "}";
  std::string fields;
  ASSERT_TRUE(run_command(std::string(CV_PYTHON) +
                              " -c 'import json,sys; d=json.load(open(sys.argv[1])); print(d[\"enabled\"],"
                              " d[\"forced\"], d[\"src_triangles\"] > 0, d[\"flips\"] > 0, d[\"prims\"] > 0, d[\"swaps\"] > 0,"
                              " d[\"refresh_hz\"])' '" + json.string() + "'",
                          &fields))
      << last;
  fs::remove(json);
  EXPECT_EQ(fields, "1 1 True True True True 120.0\n") << last;
}

}  // namespace
