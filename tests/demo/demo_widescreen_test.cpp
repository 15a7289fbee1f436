// The default title at 16:9, set after the game's entry through the display layout: native-wide (the 2D scenes
// and the mesh drawn into the wide surface, 426 pixels across) and X squash, each pinned by its own recorded
// values and pictures; the movies stay 2D and show exactly the recorded 4:3 pictures. CV_DEMO_RECORD=1 rewrites
// the recorded values and pictures of these runs.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "demo_run.h"

namespace fs = std::filesystem;

namespace {

#if defined(CV_HAVE_DEMO) && defined(CV_PYTHON)

using namespace demo_e2e;

const fs::path kRecorded = fs::path(CV_SOURCE_DIR) / "tests" / "demo" / "checkpoints";
constexpr size_t kCheckpoints = 5;  // the 2D scenes, the mesh and both movies

struct WideCase {
  const char* what;
  int mode;
  const char* folder;
  int scene_width;  // of the widened scenes 0-2
};

class DemoWidescreen : public testing::TestWithParam<WideCase> {};

TEST_P(DemoWidescreen, RunMatchesItsRecordAndMoviesStay43) {
  const WideCase& w = GetParam();
  const char* record_switch = std::getenv("CV_DEMO_RECORD");
  const bool record = record_switch && record_switch[0] == '1';
  RunOptions o;
  o.disc = DiscForm::cue;
  o.checkpoints = kCheckpoints;
  o.widescreen = w.mode;
  const RunResult r = run_demo(fs::temp_directory_path(), o);
  std::printf("[ demo ] %s: %.1f s, %llu host frames, status %d\n", w.what, r.seconds,
              static_cast<unsigned long long>(r.frames), r.status);
  ASSERT_EQ(r.status, 0);
  ASSERT_EQ(r.checkpoints.size(), kCheckpoints) << r.tty;
  const fs::path folder = kRecorded / w.folder;
  if (record) {
    std::string error;
    ASSERT_TRUE(record_run(folder, r, &error)) << error;
  }
  std::string error;
  const std::vector<Recorded> want = read_recorded(folder / "values.txt", &error);
  ASSERT_TRUE(error.empty()) << error;
  ASSERT_EQ(want.size(), kCheckpoints);
  for (size_t i = 0; i < kCheckpoints; ++i) {
    const Checkpoint& c = r.checkpoints[i];
    const int scene = c.place.scene;
    SCOPED_TRACE(testing::Message() << w.what << ", scene " << scene);
    EXPECT_TRUE(c.still);
    EXPECT_EQ(want[i].vram_sha256, c.vram_sha256);
    EXPECT_EQ(want[i].spu_crc32, c.spu_crc32);
    const bool movie = scene == 3 || scene == 4;
    const fs::path png = (movie ? kRecorded : folder) / ("scene" + std::to_string(scene) + ".png");
    int pw = 0, ph = 0;
    const std::string sha = png_rgb_sha256(png, &pw, &ph);
    ASSERT_FALSE(sha.empty()) << "Pillow cannot read " << png;
    EXPECT_EQ(pw, c.width);
    EXPECT_EQ(ph, c.height);
    EXPECT_EQ(sha, rgb_sha256(c.rgb)) << png << " does not show the frame";
    if (!movie) {
      EXPECT_EQ(c.width, w.scene_width);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(At16By9, DemoWidescreen,
                         testing::Values(WideCase{"native-wide", 2, "wide_native", 426},
                                         WideCase{"x-squash", 1, "wide_squash", 320}),
                         [](const testing::TestParamInfo<WideCase>& info) {
                           return std::string(info.param.mode == 2 ? "NativeWide" : "XSquash");
                         });

#endif

}  // namespace
