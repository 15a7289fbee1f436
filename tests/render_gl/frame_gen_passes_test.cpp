// The GL passes of a generated frame on llvmpipe.
#include <gtest/gtest.h>

#include <cstring>

#include "render_gl/framegen/frame_gen_passes.h"
#include "render_gl/gl_renderer_internal.h"
#include "render_gl/threads/render_thread_state.h"

namespace {

// Every field of the saved record distinct, so that a field put back in the wrong place shows.
SavedDrawState numbered_state() {
  SavedDrawState s;
  int32_t* f = reinterpret_cast<int32_t*>(&s);
  for (size_t i = 0; i < sizeof s / sizeof(int32_t); ++i) f[i] = static_cast<int32_t>(i) + 3;
  s.wide_bound = 1;
  return s;
}

TEST(FrameGenPasses, RestorePutsEveryDrawingFieldBack) {
  gl_renderer_reset();
  const SavedDrawState s = numbered_state();
  gl_renderer.precise_valid = gl_renderer.vertex_depths_valid = 1;
  gl_renderer.precise_uv_valid = gl_renderer.perspective_depths_valid = 1;
  frame_gen_restore_state(s, 77);
  EXPECT_EQ(gl_renderer.wide_current, 77u);
  EXPECT_EQ(gl_renderer.precise_valid + gl_renderer.vertex_depths_valid + gl_renderer.precise_uv_valid +
                gl_renderer.perspective_depths_valid,
            0);
  SavedDrawState back;
  uint32_t bound = 0;
  std::memset(&back, 0xCD, sizeof back);
  frame_gen_save_state(&back, &bound);
  EXPECT_EQ(bound, 77u);
  EXPECT_EQ(std::memcmp(&back, &s, sizeof s), 0);
  frame_gen_restore_state(back, 0);
  frame_gen_save_state(&back, &bound);
  EXPECT_EQ(back.wide_bound, 0);
  gl_renderer_reset();
  gl_rt.rt_flat_backdrop = gl_rt.rt_viewport_wide_width = gl_rt.rt_poly_tags = 0;
}

}  // namespace
