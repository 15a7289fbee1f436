// The debug port's host record as start-up fills it: each renderer setting maps its value into the range the
// renderer keeps before storing it, and reads back what the renderer holds.
#include <gtest/gtest.h>

#include "app/frame/debug_host_ops.h"
#include "diag/debug_port_host.h"
#include "render_gl/gl_backend.h"
#include "render_gl/gl_widescreen.h"

namespace {

TEST(DebugHostOps, RendererSettingsStoreWithinTheirRanges) {
  gl_renderer_reset();
  debug_port_host_fill();
  const auto setting = debug_port_host.renderer_setting;
  ASSERT_NE(setting, nullptr);
  struct Row {
    HostRendererSetting key;
    int32_t value, stored;
  };
  const Row rows[] = {
      {HOST_RENDER_POST_AA, 2, 2},      {HOST_RENDER_POST_AA, 5, 0},           {HOST_RENDER_DITHERING, 2, 2},
      {HOST_RENDER_DITHERING, 3, 0},    {HOST_RENDER_ANISOTROPY, 32, 16},      {HOST_RENDER_ANISOTROPY, 0, 1},
      {HOST_RENDER_TEXTURE_LOD, 7, 1},  {HOST_RENDER_ACCURATE_BLENDING, 0, 0}, {HOST_RENDER_WIDE_FAST, 9, 1},
      {HOST_RENDER_TEXWIN_BATCH, 3, 1}, {HOST_RENDER_FMV_CHROMA, 1, 1},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(setting(r.key, r.value), r.stored) << r.key << " " << r.value;
    EXPECT_EQ(setting(r.key, -1), r.stored) << r.key << " " << r.value;
  }
  EXPECT_EQ(get_anisotropy(), 1);
  EXPECT_EQ(get_texture_lod(), 1);
  set_wide_fast(0);
  debug_port_host = DebugPortHost{};
  gl_renderer_reset();
}

}  // namespace
