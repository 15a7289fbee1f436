// Precision on widened frames: a vertex the GTE saturated at the screen's edge (X 1023) takes back its precise X
// from the shadow of the word it was read from, and precise NCLIP's sign is offered only where such a vertex lies.
#include <cstring>

#include "gpu/commands/triangle_precision.h"
#include "gte/gte_screen_caches.h"
#include "gte/gte_test_util.h"
#include "gte/pgxp.h"
#include "ws_fixture.h"

namespace gpu_test {
namespace {

int32_t g_precise[7];

struct ReclaimRow {
  const char* what;
  int32_t ofx;         // RTPS of a vertex on the view axis lands on (OFX, row 20)
  int32_t shadow_row;  // the row the word's shadow then claims
  bool reclaimed;
};

using WideFramePrecision = WsGpu;

TEST_F(WideFramePrecision, SaturatedXComesBackFromTheProjectedShadow) {
  RendererBackend t = kRecorder;
  t.set_precise_vertices = [](int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    const int32_t v[7] = {valid, x0, y0, x1, y1, x2, y2};
    std::memcpy(g_precise, v, sizeof v);
  };
  renderer_install(&t, RendererKind::software);
  ws_set_full_2d(true);
  wide(2);
  ASSERT_GT(ws_extra_per_side(), 0);
  gpu_set_projection_correction(1);
  ASSERT_TRUE(pgxp_tracking_active());
  constexpr uint32_t kSource = 0x80004000;  // the packet's first word; vertices at +4, +8, +12
  const ReclaimRow rows[] = {
      {"precise X 1100.5 on the word's row", 0x044C8000, 20, true},
      {"precise X 1023.5 is still on screen", 0x03FF8000, 20, false},
      {"precise Y a row off", 0x044C8000, 21, false},
  };
  for (const ReclaimRow& r : rows) {
    SCOPED_TRACE(r.what);
    // RTPS of (0, 0, 100) through identity: IR1 = IR2 = 0, so the position is (OFX, row 20) and SX saturates;
    // SWC2 stores SXY2 at the vertex word's address.
    GteFixture g;
    g.identity_rt();
    g.set_c(24, static_cast<uint32_t>(r.ofx));
    g.set_c(25, 20u << 16);
    g.set_c(26, 200);
    g.set_d(1, 100);
    g.run(kRTPS);
    const uint32_t word = g.d(14);
    ASSERT_EQ(static_cast<int16_t>(word), 1023);
    gte_swc2_hook(kSource + 4, 14);
    PgxpShadow* m = pgxp_shadow_for_address(kSource + 4);
    ASSERT_NE(m, nullptr);
    m->y16 = r.shadow_row << 16;
    gpu_state.gp0_cmd_source_addr = kSource;
    gpu_state.gp0_cmd_buf[1] = word;
    gpu_state.gp0_cmd_buf[2] = 10u | 20u << 16;
    gpu_state.gp0_cmd_buf[3] = 11u | 30u << 16;
    const int32_t xs[3] = {1023, 10, 11}, ys[3] = {20, 20, 30};
    uint64_t before = 0, after = 0;
    gpu_projection_correction_stats(&before);
    std::memset(g_precise, 0, sizeof g_precise);
    gpu_set_triangle_precision(1, 2, 3, xs, ys);
    gpu_projection_correction_stats(&after);
    EXPECT_EQ(after - before, r.reclaimed ? 1u : 0u);
    if (r.reclaimed) {
      EXPECT_EQ(g_precise[0], 1);
      EXPECT_EQ(g_precise[1], r.ofx) << "X from the shadow";
      EXPECT_EQ(g_precise[2], 20 << 16);
    } else if (g_precise[0] == 1) {
      EXPECT_EQ(g_precise[1] >> 16, 1023) << "X stays at the edge";
    }
  }
  gpu_set_projection_correction(0);
}

}  // namespace
}  // namespace gpu_test

namespace gpu_test {
namespace {

struct TrustRow {
  const char* what;
  int extra_mode;     // widescreen mode: 2 widens the frame, 0 leaves it 4:3
  int32_t x0;         // precise X of the vertex at SX 1023 (16.16)
  uint16_t sz2;       // depth of the third vertex
  bool recorded, trusted;
};

// Precise NCLIP's sign is offered to the renderer only on a widened frame, for a triangle with a vertex the GTE
// clamped at the edge whose precise position lies beyond it, every vertex at a usable depth on its own row.
TEST_F(WideFramePrecision, NclipSignIsTrustedOnlyWithAClampedVertexOnAWidenedFrame) {
  ASSERT_TRUE(pgxp_set_enabled(true));
  gpu_set_precise_nclip(true);
  ws_set_full_2d(true);
  const TrustRow rows[] = {
      {"clamped vertex beyond the edge", 2, 1100 << 16, 100, true, true},
      {"every vertex on screen", 2, 1023 << 16, 100, true, false},
      {"a vertex at depth 0", 2, 1100 << 16, 0, true, false},
      {"4:3 frame", 0, 1100 << 16, 100, false, false},
  };
  for (const TrustRow& r : rows) {
    SCOPED_TRACE(r.what);
    wide(r.extra_mode);
    GteFixture g;
    g.set_c(26, 200);
    const uint32_t sxy[3] = {1023u | 20u << 16, 10u | 20u << 16, 10u | 30u << 16};
    const int32_t px[3] = {r.x0, 10 << 16, 10 << 16}, py[3] = {20 << 16, 20 << 16, 30 << 16};
    const uint16_t sz[3] = {100, 100, r.sz2};
    for (uint32_t i = 0; i < 3; ++i) {
      g.set_d(12 + i, sxy[i]);
      g.set_d(17 + i, sz[i]);
    }
    // The FIFO's shadows as RTPT would leave them (a register write resets its shadow: these come after).
    for (uint32_t i = 0; i < 3; ++i) pgxp_record_projection(px[i], py[i], sz[i], sxy[i]);
    g.run(kNCLIP);
    const int32_t mac0 = static_cast<int32_t>(g.d(24));
    int sign = 7;
    const int answered = gte_nclip_precise_sign(mac0, &sign);
    EXPECT_EQ(answered, r.trusted ? 1 : 0);
    // (y2 - y0)(x1 - x0) + (x0 - x2)(y1 - y0) over the precise positions: 10 * (10 - 1100) < 0.
    if (r.trusted) {
      EXPECT_EQ(sign, -1);
    }
  }
  gpu_set_precise_nclip(false);
  pgxp_set_enabled(false);
}

}  // namespace
}  // namespace gpu_test
