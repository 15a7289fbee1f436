// The default title's still scenes drawn by the OpenGL renderer against the software rasteriser. Each frame is
// recorded at test time from a software run (its start VRAM, the state in force and the frame's renderer calls);
// the software table replays it to the recorded SHA-256, then both tables replay it with the draw area first
// filled with a sentinel word and the GPU's dither flag off (the renderer's dithering mode is 0), and every word
// where they differ must be explained by a rule of scene_judge.h.
// Above 1x the renderer's 16-bit resolve is judged by the same rules.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "demo/demo_run.h"
#include "gl_fixture.h"
#include "gpu/gpu_ports.h"
#include "gpu/renderer.h"
#include "gpu/software_raster.h"
#include "scene_fixture.h"
#include "scene_judge.h"

namespace fs = std::filesystem;

namespace {

constexpr int32_t kSentinel = 0x7C1F;  // magenta with the mask bit clear: no scene draws it
// The checkpoints that draw: the 2D primitives, the blending scene and the GTE mesh. The later ones (the movies'
// last pictures and the CD-audio fill) make no renderer calls in their frames, and reaching them costs the rest of
// the title's run.
constexpr size_t kCheckpoints = 3;

}  // namespace

// Records one fixture per drawing checkpoint of the title (the run is done once for the whole program).
const std::vector<SceneFixture>& still_scenes() {
  static std::vector<SceneFixture> fixtures = [] {
    using namespace demo_e2e;
    const auto& places = checkpoint_places();
    std::vector<SceneFixture> out(kCheckpoints);
    bool installed = false;
    size_t recording = kCheckpoints;
    RunOptions o;
    o.disc = DiscForm::chd;
    o.checkpoints = kCheckpoints;
    o.on_frame = [&](uint64_t frame, const RunResult& so_far) {
      if (!installed) {
        renderer_install(scene_recorder_table(), RendererKind::software);
        installed = true;
      }
      if (recording < kCheckpoints) {
        scene_recorder_end();
        out[recording].end_sha256 = scene_vram_sha256(gpu_vram()->pixels);
        recording = kCheckpoints;
      }
      for (size_t i = 0; i < kCheckpoints; ++i) {
        const auto& s = so_far.scene_frames;
        const size_t scene = static_cast<size_t>(places[i].scene);
        if (s.size() <= scene || s[scene] == 0) continue;
        if (frame + 1 == s[scene] + static_cast<uint64_t>(places[i].offset)) {
          out[i].scene = places[i].scene;
          scene_recorder_begin(&out[i], gpu_vram()->pixels);
          recording = i;
        }
      }
    };
    const RunResult r = run_demo(fs::temp_directory_path(), o);
    renderer_install(sw_backend_ops(), RendererKind::software);
    std::vector<SceneFixture> still;
    for (size_t i = 0; i < out.size() && i < r.checkpoints.size(); ++i) {
      if (r.checkpoints[i].still && out[i].scene >= 0) still.push_back(std::move(out[i]));
    }
    return still;
  }();
  return fixtures;
}

namespace {

class SceneComparison : public GlPipeline {
 protected:
  // The fixture replayed through the software table, then the words it leaves.
  static std::vector<uint16_t> software(const SceneFixture& f, int32_t sentinel, std::string* sha) {
    auto v = std::make_unique<Vram>();
    scene_replay(*sw_backend_ops(), f, v.get(), sentinel, sentinel >= 0);
    if (sha != nullptr) *sha = scene_vram_sha256(v->pixels);
    return std::vector<uint16_t>(v->pixels, v->pixels + 1024 * 512);
  }
  // The same through the renderer's direct table at its scale, read back.
  std::vector<uint16_t> opengl(const SceneFixture& f) {
    scene_replay(*table, f, vram.get(), kSentinel, true);
    sync_cpu();
    return std::vector<uint16_t>(vram->pixels, vram->pixels + 1024 * 512);
  }
};

TEST_F(SceneComparison, StillScenesAgreeWithTheRasteriser) {
  const auto& scenes = still_scenes();
  ASSERT_EQ(scenes.size(), kCheckpoints) << "the title's still checkpoints were not recorded";
  std::vector<std::vector<uint16_t>> expected_words;
  start(1);
  for (const SceneFixture& f : scenes) {
    std::string sha;
    software(f, -1, &sha);
    EXPECT_EQ(sha, f.end_sha256) << "scene " << f.scene << ": the recording does not replay";
    expected_words.push_back(software(f, kSentinel, nullptr));
    const std::vector<uint16_t> got = opengl(f);
    const SceneVerdict v = scene_judge(f, expected_words.back().data(), got.data(), false);
    std::printf("[ scene %d ] %zu calls, 1x: %llu words differ, %llu unexplained\n", f.scene, f.calls.size(),
                static_cast<unsigned long long>(v.differing), static_cast<unsigned long long>(v.unexplained));
    EXPECT_EQ(v.unexplained, 0u) << "scene " << f.scene << ": " << testing::PrintToString(v.samples);
  }
  for (int32_t scale : {2, 4}) {
    gl_renderer_shutdown();
    start(scale);
    for (size_t i = 0; i < scenes.size(); ++i) {
      const std::vector<uint16_t> got = opengl(scenes[i]);
      const SceneVerdict v = scene_judge(scenes[i], expected_words[i].data(), got.data(), false);
      std::printf("[ scene %d ] %dx: %llu words differ, %llu unexplained\n", scenes[i].scene, scale,
                  static_cast<unsigned long long>(v.differing), static_cast<unsigned long long>(v.unexplained));
      EXPECT_EQ(v.unexplained, 0u) << "scene " << scenes[i].scene << " at " << scale << "x: "
                                   << testing::PrintToString(v.samples);
    }
  }
}

}  // namespace
