// The default title at 16:9 native-wide drawn through the OpenGL renderer's direct table on llvmpipe: the run
// reaches its first three checkpoints (the 2D scenes and the GTE mesh) and each widened picture, read from the
// renderer's wide surface, is the software rasteriser's recorded wide picture but for the pixels where the two
// renderers may differ (edges of triangles and lines, modulated channels, stretched edges). Pillow reads the
// recorded pictures.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "demo/demo_run.h"
#include "gl_fixture.h"
#include "gpu/gpu_ports.h"
#include "gpu/renderer.h"
#include "render_gl/threads/render_ring.h"

namespace fs = std::filesystem;

namespace {

#if defined(CV_HAVE_DEMO) && defined(CV_PYTHON)

// false: the direct table on this thread; true: the queued table, a render thread drawing its records.
class DemoOpenGlWide : public GlPipeline, public testing::WithParamInterface<bool> {
 protected:
  void TearDown() override {
    render_thread_stop();
    renderer_install(nullptr, RendererKind::software);
    GlPipeline::TearDown();
  }
};

// Pixels of `rgb` (w x h) that differ from the PNG by more than a small amount in any channel, counted by Pillow;
// -1 when the sizes differ or the picture cannot be read.
long differing_pixels(const fs::path& png, const std::vector<uint8_t>& rgb, int w, int h, const fs::path& dir) {
  const fs::path raw = dir / "picture.rgb", verdict = dir / "verdict.txt";
  std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char*>(rgb.data()), std::streamsize(rgb.size()));
  const std::string script =
      "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1]).convert('RGB')\n"
      "w, h = int(sys.argv[3]), int(sys.argv[4])\n"
      "if im.size != (w, h):\n  print(-1); sys.exit(0)\n"
      "raw = open(sys.argv[2], 'rb').read()\nref = im.tobytes()\nn = 0\n"
      "for i in range(0, len(ref), 3):\n"
      "  if max(abs(ref[i + k] - raw[i + k]) for k in range(3)) > 8: n += 1\n"
      "print(n)\n";
  const fs::path py = dir / "judge.py";
  std::ofstream(py) << script;
  const std::string cmd = std::string(CV_PYTHON) + " " + py.string() + " " + png.string() + " " + raw.string() + " " +
                          std::to_string(w) + " " + std::to_string(h) + " > " + verdict.string() + " 2>&1";
  if (std::system(cmd.c_str()) != 0) return -1;
  std::ifstream in(verdict);
  long n = -1;
  in >> n;
  return n;
}

TEST_P(DemoOpenGlWide, NativeWideScenesMatchTheSoftwareWidePictures) {
  const bool queued = GetParam();
  start(1);
  using namespace demo_e2e;
  RunOptions o;
  o.disc = DiscForm::chd;
  o.checkpoints = 3;
  o.widescreen = 2;
  bool installed = false;
  o.on_frame = [&](uint64_t, const RunResult&) {
    if (installed) {
      ineligible();  // the host frame's hand-off of the context (nothing without a render thread)
      return;
    }
    // From the first host frame on the GPU draws through the OpenGL renderer, bound to the GPU's own VRAM (the
    // reset forgets the drawing state the GPU passed to the software rasteriser, so it reaches this table too).
    renderer_install(table, RendererKind::opengl);
    renderer_reset(gpu_vram());
    dithering(0);  // start-up set the title's; the software rasteriser's wide pass does not dither
    if (queued) {
      ASSERT_EQ(render_thread_start(2), 1);
    }
    installed = true;
  };
  const RunResult r = run_demo(fs::temp_directory_path(), o);
  if (queued) {
    RenderThreadStats stats{};
    render_thread_stats(&stats);
    EXPECT_GT(stats.records, 10000u) << "the render thread drew the title's records";
  }
  render_thread_stop();
  renderer_install(nullptr, RendererKind::software);
  ASSERT_EQ(r.status, 0) << r.tty;
  ASSERT_EQ(r.checkpoints.size(), 3u) << r.tty;
  const fs::path recorded = fs::path(CV_SOURCE_DIR) / "tests" / "demo" / "checkpoints" / "wide_native";
  const fs::path dir = fs::temp_directory_path() / ("cv_title_wide_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  for (const Checkpoint& c : r.checkpoints) {
    SCOPED_TRACE(testing::Message() << "scene " << c.place.scene);
    EXPECT_EQ(c.width, 426) << "the widened picture comes from the wide surface";
    const long n = differing_pixels(recorded / ("scene" + std::to_string(c.place.scene) + ".png"), c.rgb, c.width,
                                    c.height, dir);
    ASSERT_GE(n, 0);
    // Edges of triangles and lines, and modulated channels, may differ; whole areas may not.
    EXPECT_LT(n, static_cast<long>(c.width) * c.height / 100) << n << " pixels differ";
  }
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Tables, DemoOpenGlWide, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Queued" : "Direct"; });

#endif

}  // namespace
