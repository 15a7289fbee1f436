// Renderer selection and the wrappers' texel boxes.
#include <string>

#include "gpu/software_raster.h"
#include "gpu_recording_backend.h"

namespace gpu_test {
namespace {

struct SelectCase {
  RendererKind id;
  // The exact text expected on standard output, empty when the selection must be silent.
  const char* line;
};

class Select : public testing::TestWithParam<SelectCase> {};

TEST_P(Select, FallsBackToSoftware) {
  // Capturing has to start before the selection, because the message is printed during that call.
  testing::internal::CaptureStdout();
  renderer_select(GetParam().id);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), GetParam().line);
  EXPECT_EQ(renderer_id(), RendererKind::software);
  EXPECT_EQ(renderer_current(), sw_backend_ops());
  EXPECT_EQ(renderer_has_wide_display(), sw_backend_ops()->render_wide_display != nullptr);
}

// The unknown id 3 falls back without a message, while OpenGL and Vulkan each announce it. Those
// two rows hold only where these renderers are unavailable.
INSTANTIATE_TEST_SUITE_P(
    Gpu, Select,
    testing::Values(SelectCase{RendererKind::software, ""}, SelectCase{static_cast<RendererKind>(3), ""},
                    SelectCase{RendererKind::opengl, "corvaline: renderer = opengl requested but unavailable \xE2\x80\x94 falling back to software\n"},
                    SelectCase{RendererKind::vulkan, "corvaline: renderer = vulkan requested but unavailable \xE2\x80\x94 falling back to software\n"}),
    [](const testing::TestParamInfo<SelectCase>& info) { return "id" + std::to_string(static_cast<int>(info.param.id)); });

TEST(GpuUvBounds, RectangleBoxes) {
  int32_t box[4];
  // The far edge is exclusive, so u runs from 250 to 259 and v from 0 to 9. 250 XOR 259 is 505,
  // which means u crosses a 256-texel boundary and wraps.
  renderer_rect_uv_bounds(250, 0, 260, 10, box);
  EXPECT_EQ(box[0], 0);
  EXPECT_EQ(box[2], 255) << "250 XOR 259 > 255 covers the whole row";
  EXPECT_EQ(box[1], 0);
  EXPECT_EQ(box[3], 9);
  renderer_rect_uv_bounds(32, 0, 0, 32, box);
  EXPECT_EQ(box[0], 1) << "mirrored: the low end moves in";
  EXPECT_EQ(box[2], 32);
}

TEST(GpuUvBounds, TriangleGradientDropsTheFarEdge) {
  // u grows by one per pixel along x. The pixel at x 10 lies on the far edge and is not drawn, so
  // the last texel used is 9, not 10.
  const int32_t x[3] = {0, 10, 0}, y[3] = {0, 0, 10}, u[3] = {0, 10, 0}, v[3] = {0, 0, 0};
  int32_t box[4];
  renderer_triangle_uv_bounds(x, y, u, v, box);
  EXPECT_EQ(box[0], 0);
  EXPECT_EQ(box[2], 9);
  EXPECT_EQ(box[1], 0);
  EXPECT_EQ(box[3], 0);
}

TEST_F(Gpu, SoftwareTableLeavesOptionalSlotsAlone) {
  renderer_install(nullptr, RendererKind::software);
  const RendererBackend* sw = sw_backend_ops();
  // The slots are asserted to be null first, since only then do the wrapper calls below show that
  // an empty slot is skipped.
  ASSERT_EQ(sw->set_dither, nullptr);
  ASSERT_EQ(sw->set_perspective_depths, nullptr);
  ASSERT_EQ(sw->hd_vram_notify, nullptr);
  ASSERT_EQ(sw->hd_upload, nullptr);
  renderer_set_dither(1);
  renderer_set_perspective_depths(1, 1, 1, 1);
  EXPECT_EQ(renderer_hd_upload(1), 0);
}

}  // namespace
}  // namespace gpu_test
