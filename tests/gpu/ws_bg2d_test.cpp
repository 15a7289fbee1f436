// 2D background layers: the wide margins, the camera margins worked by hand at, between and beyond the scroll
// bounds, the activation, the column hooks and the column refresh fix against its own scan.
#include "core/bus.h"
#include "gpu/widescreen/ws_bg2d.h"
#include "ws_fixture.h"

namespace gpu_test {
namespace {

constexpr uint32_t kCamX = 0x80005000u, kLo = 0x80005002u, kHi = 0x80005004u, kEnable = 0x80005006u;

class WsBg2d : public WsGpu {
 protected:
  void SetUp() override {
    WsGpu::SetUp();
    ws_set_full_2d(true);
    wide(2);  // margin 53 per side
  }
  void TearDown() override {
    bg2d_reset();
    WsGpu::TearDown();
  }
  static WideMargins margins() {
    WideMargins m{};
    ws_wide_margins(&m);
    return m;
  }
  static void expect(const WideMargins& m, const int32_t (&want)[5], const char* what) {
    EXPECT_EQ(m.left, want[0]) << what;
    EXPECT_EQ(m.right, want[1]) << what;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(m.split[i], want[2 + i]) << what << " split " << i;
  }
};

TEST_F(WsBg2d, WideMarginsWithoutCamera) {
  expect(margins(), {53, 53, 0, 0, 0}, "native-wide");
  wide(1);
  expect(margins(), {0, 0, 0, 0, 0}, "X-squash");
  WidescreenReport r{};
  ws_state_report(&r);
  EXPECT_EQ(r.camera_margins_active, 0);
}

// b = 53. d = c - lo; r = 2b - min(d, b); right = min(hi - c, r); t = 2b - right; left = min(d, t);
// g = floor((t - left)/2), m = t - left - g, l = left + g - b.
TEST_F(WsBg2d, CameraMarginsByHand) {
  struct Row {
    int16_t lo, hi, c;
    uint8_t enable;
    int32_t want[5];
    const char* what;
  };
  const Row rows[] = {
      {0, 1000, 0, 1, {0, 106, 0, 0, -53}, "at the left bound: all extra on the right"},
      {0, 1000, 20, 1, {20, 86, 0, 0, -33}, "20 from the left bound"},
      {0, 1000, 500, 1, {53, 53, 0, 0, 0}, "between, far from both"},
      {0, 1000, 1000, 1, {106, 0, 0, 0, 53}, "at the right bound"},
      {0, 60, 30, 1, {30, 30, 23, 23, 0}, "a level narrower than the extra"},
      {0, 61, 30, 1, {30, 31, 22, 23, -1}, "an odd spare splits towards minus infinity"},
      {0, 1000, -5, 1, {53, 53, 0, 0, 0}, "beyond the left bound: symmetric"},
      {0, 1000, 1001, 1, {53, 53, 0, 0, 0}, "beyond the right bound: symmetric"},
      {0, 1000, 20, 0, {53, 53, 0, 0, 0}, "enable byte 0: symmetric"},
  };
  ws_set_camera_addresses(kCamX, kLo, kHi, kEnable);
  for (const Row& r : rows) {
    bus_host_write16(kLo, static_cast<uint16_t>(r.lo));
    bus_host_write16(kHi, static_cast<uint16_t>(r.hi));
    bus_host_write16(kCamX, static_cast<uint16_t>(r.c));
    bus_host_write8(kEnable, r.enable);
    ws_camera_margins_update();
    expect(margins(), r.want, r.what);
  }
  // Fixed bounds replace the bound addresses.
  ws_set_camera_bounds(1, 0, 60);
  bus_host_write16(kHi, 1000);
  bus_host_write16(kCamX, 30);
  bus_host_write8(kEnable, 1);
  ws_camera_margins_update();
  expect(margins(), {30, 30, 23, 23, 0}, "fixed bounds");
  // Stale after two frames; not native-wide: the plain margins.
  set_frame(1001);
  expect(margins(), {30, 30, 23, 23, 0}, "previous frame");
  set_frame(1002);
  expect(margins(), {53, 53, 0, 0, 0}, "two frames old");
}

TEST_F(WsBg2d, ActivationNeedsAlignmentAndSize) {
  struct Row {
    uint32_t base, size;
    bool want;
  };
  for (const Row r : {Row{0x80100000u, 32, true}, Row{0x80100010u, 64, false}, Row{0x80100000u, 31, false},
                      Row{0, 64, false}}) {
    bg2d_activate(r.base, r.size);
    EXPECT_EQ(bg2d_active(), r.want) << std::hex << r.base << " " << r.size;
  }
}

TEST_F(WsBg2d, ColumnHooks) {
  bg2d_configure(0x800971F8u, 0x800A21B8u, 0x800CD338u, 0x8008EC10u, 64, 3, 84, 1000);
  const WsHandover& ws = ws_handover();
  const uint32_t defaults[8] = {0x800971F8u, 0x800A21B8u, 0x800CD338u, 0x8008EC10u, 64, 3, 84, 1000};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(ws.bg2d[i], defaults[i]) << i;
  // 53 pixels: 4 columns on each side.
  EXPECT_EQ(bg2d_widen_col_count(21), 29);
  EXPECT_EQ(bg2d_left_cols(), 4);
  EXPECT_EQ(bg2d_wrap_col(2), 62);
  EXPECT_EQ(bg2d_wrap_col_masked(2, 31), 30);
  EXPECT_EQ(bg2d_shift_x(100), 36);
  EXPECT_EQ(bg2d_widen_x_end(320), 384);
  EXPECT_EQ(bg2d_col_limit_test(500, 400), 1);  // the packet cap replaces the limit
  EXPECT_EQ(bg2d_identity(7), 7);
  bg2d_activate(0x80100000u, 64);  // activated: no widening
  EXPECT_EQ(bg2d_widen_col_count(21), 21);
  EXPECT_EQ(bg2d_col_limit_test(500, 400), 0);
}

TEST_F(WsBg2d, RefreshRewritesWhatTheScanCompares) {
  constexpr uint32_t kLayers = 0x80060000u, kRing = 0x80070000u, kMapSize = 0x80068000u, kStride = 0x80068004u;
  constexpr uint32_t kIndex = 0x80069000u, kTiles = 0x8006A000u;
  bg2d_configure(kLayers, kRing, kMapSize, kStride, 64, 1, 84, 1000);
  bus_host_write8(kMapSize, 4);
  bus_host_write16(kStride, 16);
  bus_host_write32(0x1F800004u, kIndex);
  bus_host_write32(0x1F800008u, kTiles);
  bus_host_write16(kLayers + 10, 300);  // scroll X
  bus_host_write16(kLayers + 14, 8);    // scroll Y: 17 rows
  bus_host_write8(kLayers + 77, 0);
  bus_host_write8(kLayers + 78, 3);
  bus_host_write8(kLayers + 82, 0x80);
  for (uint32_t s = 0; s < 4; ++s) bus_host_write8(kIndex + s, 3 - s);
  for (uint32_t i = 0; i < 4 * 256; ++i) bus_host_write16(kTiles + 2 * i, 0x100 + i);
  uint32_t bad = 0;
  const uint32_t cells = bg2d_freshfix_scan(&bad);
  EXPECT_EQ(cells, 27u * 17u);  // columns from 300 - 53 to 300 + 320 + 53, 17 rows each
  EXPECT_EQ(bad, cells);        // the ring is still empty
  bg2d_freshfix_refresh();
  EXPECT_EQ(bg2d_freshfix_count(), 27u);
  EXPECT_EQ(bg2d_freshfix_scan(&bad), cells);
  EXPECT_EQ(bad, 0u);
  // Column 18 (x 288..303, screen 1, index 2), map row 0: tile 2·256 + 2 at ring row 0, ring column 18.
  uint32_t w = 0;
  ASSERT_TRUE(bus_peek32(kRing + 36, &w));
  EXPECT_EQ(w & 0xFFFFu, 0x100u + 2 * 256 + 2);
  bg2d_set_freshfix(0);
  set_frame(1001);
  bus_host_write16(kRing + 36, 0);
  bg2d_freshfix_refresh();
  EXPECT_EQ(bg2d_freshfix_scan(&bad), cells);
  EXPECT_EQ(bad, 1u) << "switched off: nothing rewritten";
}

}  // namespace
}  // namespace gpu_test
