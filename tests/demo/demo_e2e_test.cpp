// The default title end to end: start-up, our BIOS, the disc boot and the whole title, in-process, compared at
// checkpoints with recorded values and pictures. CV_DEMO_RECORD=1 rewrites the recorded values and pictures
// from the first run instead of comparing them.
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

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

class DemoEndToEnd : public ::testing::Test {
 protected:
  static RunResult run(const RunOptions& o, const char* what) {
    RunResult r = run_demo(fs::temp_directory_path(), o);
    std::printf("[ demo ] %s: %.1f s (processor %.1f s), %llu host frames, status %d\n", what, r.seconds,
                r.cpu_seconds, static_cast<unsigned long long>(r.frames), r.status);
    return r;
  }

  // What every normal run shows: a clean end, the guest's own checks passed once, every checkpoint on a still
  // scene with a picture.
  static void expect_complete(const RunResult& r) {
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(count_of(r.tty, "corvaline demo\n"), 1u) << r.tty;
    EXPECT_EQ(count_of(r.tty, "FAIL "), 0u) << r.tty;
    EXPECT_GE(count_of(r.tty, "PASS "), 8u) << r.tty;
    EXPECT_EQ(count_of(r.tty, "demo: all checks passed\n"), 1u) << r.tty;
    EXPECT_EQ(count_of(r.tty, "demo: overlays passed\n"), 1u) << r.tty;
    EXPECT_EQ(count_of(r.tty, "interrupts: vblank "), 1u) << r.tty;
    ASSERT_EQ(r.checkpoints.size(), checkpoint_places().size()) << r.tty;
    for (const Checkpoint& c : r.checkpoints) {
      EXPECT_TRUE(c.still) << "scene " << c.place.scene << " moves around its checkpoint";
      EXPECT_FALSE(c.rgb.empty()) << "scene " << c.place.scene;
      EXPECT_GT(c.spu_frames, 0u) << "scene " << c.place.scene;
    }
  }

  // The run's checkpoints are the first `count` recorded ones (all of them by default).
  static void expect_recorded(const RunResult& r, const char* what, size_t count = checkpoint_places().size()) {
    std::string error;
    const std::vector<Recorded> want = read_recorded(kRecorded / "values.txt", &error);
    ASSERT_TRUE(error.empty()) << error;
    ASSERT_EQ(want.size(), checkpoint_places().size()) << what;
    ASSERT_EQ(r.checkpoints.size(), count) << what;
    for (size_t i = 0; i < count; ++i) {
      const Checkpoint& c = r.checkpoints[i];
      EXPECT_EQ(want[i].place.scene, c.place.scene) << what;
      EXPECT_EQ(want[i].place.offset, c.place.offset) << what;
      EXPECT_EQ(want[i].vram_sha256, c.vram_sha256) << what << ": VRAM of scene " << c.place.scene;
      EXPECT_EQ(want[i].spu_crc32, c.spu_crc32) << what << ": SPU output up to scene " << c.place.scene;
    }
  }
};

// Translated, from the BIN/CUE image and then from the CHD image in the same process: the same VRAM and the
// same sound at every checkpoint, as recorded, the committed pictures showing the displayed frames, and none
// of the program's text run by the interpreter.
TEST_F(DemoEndToEnd, TranslatedFromCueThenChdMatchesTheRecord) {
  // Read before the run: the run clears the environment.
  const char* record_switch = std::getenv("CV_DEMO_RECORD");
  const bool record = record_switch && record_switch[0] == '1';
  const RunResult cue = run({DiscForm::cue, false, ""}, "translated, BIN/CUE");
  expect_complete(cue);
  if (record) {
    std::string error;
    ASSERT_TRUE(record_run(kRecorded, cue, &error)) << error;
  }
  expect_recorded(cue, "translated, BIN/CUE");
  EXPECT_GT(cue.text_size, 0u);
  EXPECT_EQ(cue.text_words_interpreted, 0u) << "words of the program's text ran interpreted";

  for (const Checkpoint& c : cue.checkpoints) {
    const fs::path png = kRecorded / ("scene" + std::to_string(c.place.scene) + ".png");
    int w = 0, h = 0;
    const std::string sha = png_rgb_sha256(png, &w, &h);
    ASSERT_FALSE(sha.empty()) << "Pillow cannot read " << png;
    EXPECT_EQ(w, c.width) << png;
    EXPECT_EQ(h, c.height) << png;
    EXPECT_EQ(sha, rgb_sha256(c.rgb)) << png << " does not show the frame";
  }

  const RunResult chd = run({DiscForm::chd, false, ""}, "translated, CHD (second run in the process)");
  expect_complete(chd);
  expect_recorded(chd, "translated, CHD");
  EXPECT_EQ(chd.text_words_interpreted, 0u);
  EXPECT_EQ(chd.frames, cue.frames);
  EXPECT_EQ(chd.scene_frames, cue.scene_frames);
}

// Everything above the kernel interpreted gives the same machine state and sound as the translated program.
TEST_F(DemoEndToEnd, InterpretedFromChdThenCueMatchesTheRecord) {
  const RunResult chd = run({DiscForm::chd, true, ""}, "interpreted, CHD");
  expect_complete(chd);
  expect_recorded(chd, "interpreted, CHD");
  EXPECT_GT(chd.text_words_interpreted, 1000u) << "the run did not interpret the program";
  const RunResult cue = run({DiscForm::cue, true, ""}, "interpreted, BIN/CUE (second run in the process)");
  expect_complete(cue);
  expect_recorded(cue, "interpreted, BIN/CUE");
}

// Buttons held on both pads from the start: the title says so and draws its other variants.
TEST_F(DemoEndToEnd, HeldButtonsTakeAnotherPath) {
  const RunResult held = run({DiscForm::cue, false, "bfff,bfff"}, "translated, buttons held");
  expect_complete(held);
  EXPECT_EQ(count_of(held.tty, "buttons held 0x"), 1u) << held.tty;
  std::string error;
  const std::vector<Recorded> plain = read_recorded(kRecorded / "values.txt", &error);
  ASSERT_TRUE(error.empty()) << error;
  ASSERT_EQ(plain.size(), held.checkpoints.size());
  int differing = 0;
  for (size_t i = 0; i < plain.size(); ++i) differing += plain[i].vram_sha256 != held.checkpoints[i].vram_sha256;
  EXPECT_GE(differing, 4) << "the held buttons changed too few scenes";
}

// The title cut short after its first four checkpoints (the 2D scenes, the mesh and the first movie), from the
// CHD image: the one end-to-end run of the builds under the sanitizers, which leave the whole runs above to the
// release build. Boot, the BIOS, CD streaming with CHD decompression, the MDEC and XA audio all run before it ends.
class DemoShortRun : public DemoEndToEnd {};

TEST_F(DemoShortRun, FirstFourCheckpointsFromChdMatchTheRecord) {
  constexpr size_t kCheckpoints = 4;
  const RunResult r = run({DiscForm::chd, false, "", kCheckpoints}, "translated, CHD, first four checkpoints");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(count_of(r.tty, "corvaline demo\n"), 1u) << r.tty;
  EXPECT_EQ(count_of(r.tty, "FAIL "), 0u) << r.tty;
  EXPECT_GE(count_of(r.tty, "PASS "), 1u) << r.tty;
  EXPECT_EQ(count_of(r.tty, "demo: all checks passed\n"), 0u) << "the run was not cut short";
  EXPECT_EQ(r.text_words_interpreted, 0u);
  expect_recorded(r, "translated, CHD, first four checkpoints", kCheckpoints);
  for (const Checkpoint& c : r.checkpoints) {
    EXPECT_TRUE(c.still) << "scene " << c.place.scene << " moves around its checkpoint";
    EXPECT_GT(c.spu_frames, 0u) << "scene " << c.place.scene;
  }
}

#endif

}  // namespace
