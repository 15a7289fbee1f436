// The default title with frame generation on the render thread, in an Xvfb window: both start lines, and up to
// the mesh checkpoint the statistics the program's renderer hands the debug port show the GTE's hints arriving
// on the render thread, real flips, frames logged for the camera solve, generated frames and the held real frames
// shown after them, more swaps than host frames (Python's json reads them); a shot asked for in the mesh scene
// with PSX_PRESENT_SHOT_GENERATED is taken from a generated frame and shows the cube (Pillow judges it).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/frame/host_control.h"
#include "app/xvfb_server.h"
#include "demo_run.h"
#include "gpu/renderer_services.h"

namespace fs = std::filesystem;

namespace {

using namespace demo_e2e;

// Both methods: the reprojection's captures are taken at each held frame (its warp needs a usable solve, which
// the title's eight-vertex cube never gives, so its frames are redrawn as well).
class DemoFrameGeneration : public testing::TestWithParam<const char*> {};

TEST_P(DemoFrameGeneration, TitleShowsGeneratedFramesBetweenRealOnes) {
  cvtest::DisplayEnvKeep keep;
  cvtest::Xvfb x;
  ASSERT_TRUE(x.start()) << "Xvfb did not start (scripts/setup.sh installs it)";
  RunOptions o;
  o.opengl_window = true;
  o.checkpoints = 3;  // up to and with the mesh's
  o.environment = {{"DISPLAY", x.display},       {"SDL_VIDEODRIVER", "x11"}, {"LIBGL_ALWAYS_SOFTWARE", "1"},
                   {"PSX_RENDER_THREAD", "1"},   {"PSX_FRAME_GEN", "1"},     {"PSX_FRAME_GEN_FORCE", "1"},
                   {"PSX_HOST_REFRESH_HZ", "120"}, {"PSX_PRESENT_SHOT_GENERATED", "1"},
                   {"PSX_FRAME_GEN_METHOD", GetParam()}};
  const fs::path shot = fs::temp_directory_path() / ("cv_fg_shot_" + std::to_string(::getpid()) + ".png");
  fs::remove(shot);
  std::string last;
  uint64_t host_frames = 0;
  bool asked = false;
  o.on_frame = [&](uint64_t frame, const RunResult& so_far) {
    host_frames = frame + 1;
    if (so_far.checkpoints.size() < 2) return;
    // In the mesh scene while the mesh holds still (its frames 100 to 200): one shot, taken by the next generated
    // frame shown, whose picture then does not depend on how far the render thread runs behind.
    const size_t mesh = static_cast<size_t>(checkpoint_places()[2].scene);
    const bool in_mesh = so_far.scene_frames.size() > mesh && so_far.scene_frames[mesh] != 0 &&
                         frame >= so_far.scene_frames[mesh] + 110;
    if (!asked && in_mesh) asked = present_shot_request(shot.c_str()) == 1;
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
                              " d[\"forced\"], d[\"src_triangles\"] > 0, d[\"flips\"] > 0, d[\"prims\"] > 0,"
                              " d[\"generated\"] > 0, d[\"real\"] > 0, d[\"swaps\"] > " + std::to_string(host_frames) + ","
                              " d[\"refresh_hz\"], d[\"reproject\"])' '" + json.string() + "'",
                          &fields))
      << last;
  fs::remove(json);
  const std::string method = std::string(GetParam()) == "reprojection" ? "1" : "0";
  EXPECT_EQ(fields, "1 1 True True True True True True 120.0 " + method + "\n") << last;
  // The generated shot against the mesh checkpoint's picture: the share of pixels off the background (the most
  // common colour) within a tenth of the checkpoint's.
  ASSERT_TRUE(asked);
  ASSERT_TRUE(fs::exists(shot)) << "no generated frame took the shot; " << last;
  const fs::path reference = fs::path(CV_SOURCE_DIR) / "tests" / "demo" / "checkpoints" /
                             ("scene" + std::to_string(checkpoint_places()[2].scene) + ".png");
  std::string verdict;
  ASSERT_TRUE(run_command(std::string(CV_PYTHON) +
                              " -c 'import sys\nfrom collections import Counter\nfrom PIL import Image\n"
                              "def share(p):\n"
                              "    px = list(Image.open(p).convert(\"RGB\").getdata())\n"
                              "    bg = Counter(px).most_common(1)[0][0]\n"
                              "    return sum(1 for c in px if max(abs(a - b) for a, b in zip(c, bg)) > 8) / len(px)\n"
                              "a, b = share(sys.argv[1]), share(sys.argv[2])\n"
                              "print(a > 0 and abs(a - b) <= 0.1 * b, round(a, 4), round(b, 4))' '" +
                              shot.string() + "' '" + reference.string() + "'",
                          &verdict));
  EXPECT_EQ(verdict.substr(0, 5), "True ") << verdict;
  fs::remove(shot);
}

INSTANTIATE_TEST_SUITE_P(Methods, DemoFrameGeneration, testing::Values("redraw", "reprojection"));

}  // namespace
