// Backdrop placement: screen X mapped into the widened view, the automatic backdrop's edges by mode, and the
// backdrop ring with its JSON dump (parsed by Python's json).
#include <cstring>
#include <string>
#include <vector>

#include "gpu/widescreen/ws_backdrop.h"
#include "ws_fixture.h"

namespace gpu_test {
namespace {

// Checks where backdrop X coordinates land once the view is widened, and the log kept of the
// automatic moves. Each test sets a display mode with wide(), calls the mapping or edge function,
// and compares the result with a hand-worked number. Edge calls also land in a ring shared by the
// whole process, so mode and ring are reset before and after each test; the tests compare absolute
// totals. Full 2D is switched on because native-wide adds no width on a frame judged 2D.
class WsBackdrop : public WsGpu {
 protected:
  void SetUp() override {
    WsGpu::SetUp();
    ws_set_full_2d(true);
    ws_backdrop_ring_clear();
    ws_set_backdrop_mode(0);
  }
  void TearDown() override {
    ws_set_backdrop_mode(0);
    ws_backdrop_ring_clear();
    WsGpu::TearDown();
  }
};

TEST_F(WsBackdrop, MapScreenX) {
  struct Row {
    int32_t mode, x, want;
  };
  // Mode 2 scales the distance from centre 160 by 426/320 and mode 1 by 3/4, rounding halves away
  // from zero. In mode 1, x 161 is 0.75 from the centre and gives 161, while 162 is 1.5 away and
  // gives 162.
  const Row rows[] = {
      {2, 160, 160}, {2, 0, -53}, {2, 320, 373}, {2, 0x10000 + 320, 373},  // only the low 16 bits count
      {2, -40, -106},  // 160 + (-200·426 - 160)/320 = 160 - 266
      {1, 0, 40},    {1, 320, 280}, {1, 160, 160}, {1, 161, 161}, {1, 162, 162},
      {0, 0, 0},     {0, 320, 320},
  };
  for (const Row& r : rows) {
    wide(r.mode);
    EXPECT_EQ(ws_map_screen_x(r.x), r.want) << "mode " << r.mode << " x " << r.x;
  }
  ws_configure(4, 3, 0, 0, 2);
  EXPECT_EQ(ws_map_screen_x(0), 0) << "4:3 native-wide adds nothing";
}

TEST_F(WsBackdrop, BackdropXSites) {
  const uint32_t sites[] = {0x80011000u, 0x80011010u};
  ws_set_backdrop_x_sites(sites, 2);
  // The segment bits of the address do not count: 0x00011010 matches the site registered as
  // 0x80011010.
  EXPECT_EQ(ws_is_backdrop_x_site(0x00011010u), 1);
  EXPECT_EQ(ws_is_backdrop_x_site(0x80011004u), 0);
  // A null list empties the table whatever the count says.
  ws_set_backdrop_x_sites(nullptr, 2);
  EXPECT_EQ(ws_is_backdrop_x_site(0x80011000u), 0);
}

TEST_F(WsBackdrop, AutoBackdropEdgesByMode) {
  wide(2);  // e = 53, W = 320
  ws_set_auto_screen(false, true);
  struct Row {
    int32_t mode, a;
    bool right;
    int16_t c;
    int32_t want;
  };
  const Row rows[] = {
      {-2, 100, true, 320, 153},       // adaptive: ceil(53·320/320) = 53
      {-2, 100, false, -320, 47},
      {-2, 100, true, 0, 100},         // c = 0 moves nothing
      {-2, 100, true, 161, 127},       // ceil(53·161/320) = 27
      {-2, 10, false, 320, 0},         // clamped at 0
      {-2, 0x7FF0, true, 320, 0x7FFF}, // and at 0x7FFF
      {-1, 5, true, 0, 0x7FFF},        // whole-row
      {-7, 5, false, 0, 0},
      {8, 100, true, 0, 108},          // widen-cols
      {8, 100, false, 0, 92},
      {0, 100, true, 0, 100},
  };
  for (const Row& r : rows) {
    ws_set_backdrop_mode(r.mode);
    EXPECT_EQ(ws_auto_backdrop_x(r.a, r.right, r.c), r.want) << r.mode << " " << r.a << " " << r.c;
  }
  // Rows that move nothing are recorded too, so the total is one entry per row.
  EXPECT_EQ(ws_backdrop_ring().total(), std::size(rows));
  const WsBackdropEntry& e = ws_backdrop_ring().slot(1);
  EXPECT_EQ(e.k, 1);
  EXPECT_EQ(e.wc, 320);
  EXPECT_EQ(e.o, 100);
  EXPECT_EQ(e.fin, 47);
  EXPECT_EQ(e.frame, 1000u);
  // The interpreter's own call records nothing here.
  ws_backdrop_note_interpreter();
  EXPECT_EQ(ws_auto_backdrop_x(100, true, 0), 100);
  EXPECT_EQ(ws_backdrop_ring().total(), std::size(rows));
  // Off, or not native-wide: the value as it is, no entry.
  ws_set_auto_backdrop_mode(true);
  // The switch selects the adaptive mode, in which a = 100 with c = 320 would give 153. The 100s
  // below therefore come from the disabled screen and from mode 1.
  EXPECT_EQ(ws_backdrop_mode(), -2);
  ws_set_auto_screen(false, false);
  EXPECT_EQ(ws_auto_backdrop_x(100, true, 320), 100);
  ws_set_auto_screen(false, true);
  wide(1);
  EXPECT_EQ(ws_auto_backdrop_x(100, true, 320), 100);
  EXPECT_EQ(ws_backdrop_ring().total(), std::size(rows));
}

TEST_F(WsBackdrop, RingKeepsTheLast512AndPythonParsesTheDump) {
  // After 600 pushes entries 88 to 599 remain. The oldest has frame 2088, pc 0x80010000 + 88 =
  // 0x80010058, o -88 and fin 88 - 300 = -212; the newest pc ends in 599 = 0x257.
  for (int i = 0; i < 600; ++i) {
    set_frame(2000 + i);
    ws_backdrop_ring_push(0x80010000u + i, i & 3, i, -i, i - 300, 1, 2, 3, 0x80100000u, 0x1F800000u);
  }
  std::vector<char> buf(65536);
  const int n = ws_backdrop_ring_json(buf.data(), static_cast<int>(buf.size()));
  ASSERT_GT(n, 0);
  ASSERT_LT(n, static_cast<int>(buf.size()));
  EXPECT_EQ(std::strncmp(buf.data(), "\"seq\":600,\"n\":512,\"ents\":[{\"f\":2088,\"pc\":\"80010058\"", 50), 0);
  // The dump is a run of members without outer braces, so it has to be wrapped before it parses.
  const std::string wrapped = std::string("{\"id\":1,\"ok\":true,") + buf.data() + "}";
  const std::string out = run_python(
      "import json\n"
      "d = json.loads(r'''" + wrapped + "''')\n"
      "e = d['ents']\n"
      "print(d['seq'], d['n'], len(e), e[0]['f'], e[0]['o'], e[0]['fin'], e[-1]['pc'], e[-1]['base'])\n");
  EXPECT_EQ(out, "600 512 512 2088 -88 -212 80010257 80100000\n");
}

TEST_F(WsBackdrop, SmallBuffersAreCutAndClosed) {
  for (int i = 0; i < 40; ++i) ws_backdrop_ring_push(0, 1, 2, 3, 4, 5, 6, 7, 8, 9);
  for (int length : {0, 1, 10, 27, 28, 29, 199, 200, 201, 260, 400, 1000}) {
    // The 64 extra '#' bytes show a write past the stated length.
    std::vector<char> buf(static_cast<size_t>(length) + 64, '#');
    const int n = ws_backdrop_ring_json(length ? buf.data() : nullptr, length);
    EXPECT_LE(n, length > 0 ? length - 1 : 0) << length;
    for (size_t i = static_cast<size_t>(length); i < buf.size(); ++i) ASSERT_EQ(buf[i], '#') << length;
    // Zero means no text, so there is no last character to check and n - 1 would wrap.
    if (n > 0) {
      EXPECT_EQ(buf[static_cast<size_t>(n) - 1], ']') << length;
      EXPECT_EQ(buf[static_cast<size_t>(n)], '\0') << length;
    }
  }
}

}  // namespace
}  // namespace gpu_test
