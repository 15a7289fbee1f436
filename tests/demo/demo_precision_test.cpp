// Geometry correction on the default title's turning mesh at 4x: every mesh triangle drawn in scene 2 takes its
// vertices from the dataflow shadows, each precise vertex inside its integer pixel, and the high-resolution
// picture at the scene's checkpoint differs from the uncorrected one only where the mesh lies.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "demo_run.h"
#include "gpu/gpu_ports.h"
#include "gpu/renderer.h"
#include "gte/pgxp.h"

namespace fs = std::filesystem;

namespace {

#if defined(CV_HAVE_DEMO) && defined(CV_PYTHON)

using namespace demo_e2e;

constexpr int kScale = 4;
constexpr int kMeshScene = 2;

struct Picture {
  int width = 0, height = 0;        // of the high-resolution picture
  int display_x = 0, display_y = 0;  // the displayed area's origin in VRAM
  std::vector<uint8_t> rgb;
};

struct MeshRun {
  RunResult result;
  Picture picture;
  std::vector<PgxpTriangleRecord> triangles;  // the scene's triangles up to its checkpoint, in drawing order
};

MeshRun run_mesh(bool corrected) {
  MeshRun m;
  RunOptions o;
  o.checkpoints = 3;  // the run ends after the mesh scene's checkpoint
  o.environment = {{"PSX_INTERNAL_RESOLUTION", std::to_string(240 * kScale)}};
  if (corrected) {
    o.environment.insert(o.environment.end(),
                 {{"PSX_GEOMETRY_CORRECTION", "1"}, {"PSX_PGXP_CPU_MODE", "1"}, {"PSX_PGXP_CULLING", "0"}});
  }
  uint64_t ring_start = 0;
  o.on_frame = [&](uint64_t frame, const RunResult& so_far) {
    if (so_far.scene_frames.size() <= kMeshScene || so_far.scene_frames[kMeshScene] == 0) return;
    const uint64_t begin = so_far.scene_frames[kMeshScene];
    if (frame == begin) ring_start = pgxp_tri_ring_view(nullptr, nullptr);
    if (frame != begin + 150) return;  // the scene's checkpoint
    const PgxpTriangleRecord* ring = nullptr;
    uint32_t capacity = 0;
    const uint64_t end = pgxp_tri_ring_view(&ring, &capacity);
    if (end - ring_start <= capacity) {
      for (uint64_t i = ring_start; i < end; ++i) m.triangles.push_back(ring[i % capacity]);
    }
    DisplayInfo info{};
    gpu_display_info(&info);
    Picture& p = m.picture;
    p.width = info.width * kScale;
    p.height = info.height * kScale;
    p.display_x = info.display_x;
    p.display_y = info.display_y;
    std::vector<uint32_t> argb(static_cast<size_t>(p.width) * static_cast<size_t>(p.height));
    if (renderer_render_display_hires(argb.data(), p.width * 4, info.display_x, info.display_y, info.width,
                                      info.height) <= 0) {
      return;
    }
    for (uint32_t px : argb) p.rgb.insert(p.rgb.end(), {uint8_t(px >> 16), uint8_t(px >> 8), uint8_t(px)});
  };
  m.result = run_demo(fs::temp_directory_path(), o);
  return m;
}

// Writes the picture as a PNG through Pillow and returns the SHA-256 of the RGB bytes Pillow reads back from it.
std::string write_png(const Picture& p, const fs::path& png) {
  const fs::path raw = png.string() + ".rgb";
  {
    std::ofstream f(raw, std::ios::binary);
    f.write(reinterpret_cast<const char*>(p.rgb.data()), static_cast<std::streamsize>(p.rgb.size()));
  }
  const std::string cmd = std::string(CV_PYTHON) + " -c \"import sys; from PIL import Image; " +
                          "Image.frombytes('RGB', (int(sys.argv[1]), int(sys.argv[2])), open(sys.argv[3], 'rb')" +
                          ".read()).save(sys.argv[4])\" " + std::to_string(p.width) + " " +
                          std::to_string(p.height) + " '" + raw.string() + "' '" + png.string() + "'";
  const bool ok = run_command(cmd, nullptr);
  fs::remove(raw);
  if (!ok) return {};
  int w = 0, h = 0;
  const std::string sha = png_rgb_sha256(png, &w, &h);
  return w == p.width && h == p.height ? sha : std::string();
}

TEST(DemoPrecisionMesh, CorrectedMeshResolvesFromShadowsAndChangesOnlyItsOwnPixels) {
  const MeshRun plain = run_mesh(false);
  const MeshRun fixed = run_mesh(true);
  for (const MeshRun* r : {&plain, &fixed}) {
    EXPECT_EQ(r->result.status, 0);
    ASSERT_EQ(r->result.checkpoints.size(), 3u) << r->result.tty;
    ASSERT_FALSE(r->picture.rgb.empty()) << "no high-resolution picture at the mesh checkpoint";
  }
  // The machine runs the same either way.
  EXPECT_EQ(plain.result.checkpoints[kMeshScene].vram_sha256, fixed.result.checkpoints[kMeshScene].vram_sha256);

  // Every mesh triangle resolved all three vertices from the shadows; each precise vertex lies in its pixel: the
  // draw offset (precise pixel less the command's vertex) is the same for the three vertices of a triangle.
  ASSERT_GT(fixed.triangles.size(), 100u);
  size_t unresolved = 0, outside = 0;
  for (const PgxpTriangleRecord& t : fixed.triangles) {
    unresolved += (t.resolved[0] & t.resolved[1] & t.resolved[2]) == 0;
    const int32_t ox = (t.px[0] >> 16) - t.raw_x[0], oy = (t.py[0] >> 16) - t.raw_y[0];
    for (int i = 1; i < 3; ++i) outside += (t.px[i] >> 16) - t.raw_x[i] != ox || (t.py[i] >> 16) - t.raw_y[i] != oy;
  }
  EXPECT_EQ(unresolved, 0u) << "of " << fixed.triangles.size() << " triangles";
  EXPECT_EQ(outside, 0u);

  // The mesh's bounds in the displayed buffer, in high-resolution pixels (a pixel's edge either side).
  int x0 = 1 << 30, y0 = 1 << 30, x1 = -(1 << 30), y1 = -(1 << 30);
  const Picture& fp = fixed.picture;
  for (const PgxpTriangleRecord& t : fixed.triangles) {
    for (int i = 0; i < 3; ++i) {
      const int x = (t.px[i] >> 16) - fp.display_x, y = (t.py[i] >> 16) - fp.display_y;
      if (y < 0 || y >= fp.height / kScale) continue;  // drawn into the other buffer
      x0 = std::min(x0, x);
      y0 = std::min(y0, y);
      x1 = std::max(x1, x + 1);
      y1 = std::max(y1, y + 1);
    }
  }
  ASSERT_LT(x0, x1) << "no mesh vertex in the displayed buffer";
  ASSERT_EQ(plain.picture.width, fp.width);
  ASSERT_EQ(plain.picture.height, fp.height);
  size_t differing = 0, beyond = 0;
  for (int y = 0; y < fp.height; ++y) {
    for (int x = 0; x < fp.width; ++x) {
      const size_t at = (static_cast<size_t>(y) * fp.width + x) * 3;
      if (std::equal(&fp.rgb[at], &fp.rgb[at] + 3, &plain.picture.rgb[at])) continue;
      ++differing;
      beyond += x < x0 * kScale || x >= x1 * kScale || y < y0 * kScale || y >= y1 * kScale;
    }
  }
  EXPECT_GT(differing, 0u) << "the correction changed nothing";
  EXPECT_EQ(beyond, 0u) << "of " << differing << " differing pixels, outside the mesh's bounds (" << x0 << ","
                        << y0 << ")-(" << x1 << "," << y1 << ")";

  // Both pictures as PNG files, each beside the SHA-256 of its pixels, read back by Pillow.
  for (const auto& [picture, name] : {std::pair{&plain.picture, "plain"}, std::pair{&fixed.picture, "corrected"}}) {
    const fs::path png = fs::temp_directory_path() / ("cv_mesh_" + std::string(name) + ".png");
    const std::string sha = write_png(*picture, png);
    EXPECT_EQ(sha, rgb_sha256(picture->rgb)) << png;
    std::ofstream(png.string() + ".sha256") << sha << "  " << png.filename().string() << "\n";
    std::printf("[ demo ] mesh at %dx, %s: %s (%s)\n", kScale, name, png.c_str(), sha.c_str());
  }
}

#endif

}  // namespace
