// The default title with frame generation on the render thread, in an Xvfb window: both start lines, and up to
// the mesh checkpoint the statistics the program's renderer hands the debug port show the GTE's hints arriving
// on the render thread, real flips, frames logged for the camera solve, generated frames and the held real frames
// shown after them, a swap for every generated frame beside the real frames' (Python's json reads them); a shot
// asked for while the mesh holds still, with PSX_PRESENT_SHOT_GENERATED, is taken from a generated frame between
// two still frames and shows the cube (Pillow judges it). Nothing here depends on the machine's speed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/frame/host_control.h"
#include "app/xvfb_server.h"
#include "demo_run.h"
#include "gpu/renderer_services.h"
#include "render_gl/threads/render_ring.h"

namespace fs = std::filesystem;

namespace {

using namespace demo_e2e;

// The mesh's own frames (host frames after its scene line) in which it holds still.
constexpr uint64_t kStillFirst = 100, kStillLast = 200;
// Frames past the span's first that the render thread must have finished: the scene line's host frame and the
// guest's first still frame, the buffer drawn and the buffer shown, may lie a frame or two apart.
constexpr uint64_t kMargin = 4;

// How many frames the emulation has handed the render thread that it has not finished yet (read on the thread
// that hands them over; the render thread's own counts are atomics).
uint64_t render_frames_behind() {
  RenderThreadStats s{};
  render_thread_stats(&s);
  return s.frames_produced > s.frames_consumed ? s.frames_produced - s.frames_consumed : 0;
}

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
  // The host frames between which the shot was taken: the last frame the render thread had finished when it was
  // asked (the generated frame that takes it lies after that real frame), and the frame at whose end the file
  // was there (its newer real frame was produced by then).
  uint64_t asked_rendered = 0, written_by = 0;
  uint64_t mesh_begin = 0;
  o.on_frame = [&](uint64_t frame, const RunResult& so_far) {
    host_frames = frame + 1;
    if (so_far.checkpoints.size() < 2) return;
    const size_t mesh = static_cast<size_t>(checkpoint_places()[2].scene);
    if (so_far.scene_frames.size() <= mesh || so_far.scene_frames[mesh] == 0) return;
    mesh_begin = so_far.scene_frames[mesh];
    // Asked as soon as the render thread has finished a frame of the still span (not at a host frame: it may run
    // behind), so that the generated frame that takes it lies between two still frames and, on a loaded machine
    // where generated frames come seldom, most of the span is left for one to come.
    const uint64_t rendered = frame + 1 - std::min<uint64_t>(frame + 1, render_frames_behind());
    if (!asked && rendered >= mesh_begin + kStillFirst + kMargin) {
      asked = present_shot_request(shot.c_str()) == 1;
      if (asked) asked_rendered = rendered;
    }
    if (asked && written_by == 0 && fs::exists(shot)) written_by = frame;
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
                              " d[\"generated\"] > 0, d[\"real\"] > 0, d[\"swaps\"] >= d[\"real\"] + d[\"generated\"],"
                              " d[\"refresh_hz\"], d[\"reproject\"])' '" + json.string() + "'",
                          &fields))
      << last;
  fs::remove(json);
  const std::string method = std::string(GetParam()) == "reprojection" ? "1" : "0";
  // Every generated frame is a swap of its own beside the real frames'. How many there are against the host
  // frames depends on the machine's surplus (a loaded one cuts most sequences short at the next real flip).
  EXPECT_EQ(fields, "1 1 True True True True True True 120.0 " + method + "\n") << host_frames << " host frames; " << last;
  // The generated shot against the mesh checkpoint's picture: the share of pixels off the background (the most
  // common colour) within a tenth of the checkpoint's.
  ASSERT_TRUE(asked) << "the render thread never reached the still span";
  ASSERT_TRUE(fs::exists(shot)) << "no generated frame took the shot; " << last;
  // Both real frames of the generated one inside the still span (written after the run's last observer: the
  // render thread finished no frame past the run's end).
  EXPECT_GE(asked_rendered, mesh_begin + kStillFirst + kMargin) << mesh_begin;
  EXPECT_LE(written_by == 0 ? host_frames : written_by, mesh_begin + kStillLast) << mesh_begin;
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
