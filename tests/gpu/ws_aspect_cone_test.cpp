// The aspect cone: the geometric test against a Python model, the decision's keep and cull paths on widened and
// plain frames, the hysteresis table, the queue guard, and guest reads that fail.
#include <random>
#include <sstream>
#include <string>

#include "core/bus.h"
#include "gpu/widescreen/ws_aspect_cone.h"
#include "ws_fixture.h"

namespace gpu_test {
namespace {

constexpr uint32_t kSite = 0x80012340u;
constexpr uint32_t kInsn = 0x2A2202D4u;  // slti v0, s1, 724
constexpr uint32_t kForward = 0x80010000u;
constexpr uint32_t kObject = 0x80020000u;
constexpr uint32_t kTypeOffset = 0x10;
constexpr uint32_t kQueueCount = 0x80030000u;

class WsCone : public WsGpu {
 protected:
  void SetUp() override {
    WsGpu::SetUp();
    ws_set_full_2d(true);  // every frame is gameplay
    wide(2);               // native-wide 16:9: 53 pixels per side
    ws_set_guard_pixels(10);
    bus_host_write16(kForward, 0);  // looking along +z
    bus_host_write16(kForward + 2, 4096);
    bus_host_write16(kForward + 4, 0);
    configure(1, 40, 4);
  }
  // One site at kSite with cosine 724 (about 45 degrees); object in r16, x, z, y in r17, r18, r19; one queue of
  // capacity 8 for object types 0..3 with the given reserve.
  static void configure(int32_t queue_guard, uint32_t hysteresis, uint32_t reserve) {
    const int32_t addr[] = {static_cast<int32_t>(kSite)}, expected[] = {static_cast<int32_t>(kInsn)},
                  cos[] = {724}, obj[] = {16}, xr[] = {17}, zr[] = {18}, yr[] = {19}, guard[] = {queue_guard};
    const int32_t counts[] = {static_cast<int32_t>(kQueueCount), 0, 0}, caps[] = {8, 0, 0}, masks[] = {0xF, 0, 0};
    ws_set_aspect_cone(addr, expected, cos, obj, xr, zr, yr, guard, 1, kForward, kTypeOffset, hysteresis, reserve,
                       counts, caps, masks);
  }
  static uint64_t counter(int which) {
    uint32_t out[18] = {};
    EXPECT_EQ(ws_aspect_cone_site_stats(kSite, out), 1);
    return out[2 + 2 * which] | static_cast<uint64_t>(out[3 + 2 * which]) << 32;
  }
};

// At z = 1000 the 4:3 cone's half-width is 1000.2; the extra 53 pixels (63 with the guard) stretch it by
// 213/160 and 223/160 to 1331.5 and 1394.4, the 40 hysteresis pixels on top by 263/160 to 1644.1.
TEST_F(WsCone, DecisionPathsOnAWidenedFrame) {
  struct Row {
    int32_t status, x;
    uint32_t object;
    int32_t want, counter;
  };
  const Row rows[] = {
      {0, 5000, kObject, 0, WS_CONE_VANILLA_KEEP},     // the game keeps it: always kept
      {1, 900, kObject + 4, 0, WS_CONE_VISIBLE_KEEP},  // inside the cone widened by 53
      {1, 1360, kObject + 8, 0, WS_CONE_GUARD_KEEP},   // between 53 and 63 pixels
      {1, 1500, kObject + 12, 1, WS_CONE_OUTSIDE_REJECT},  // beyond 63, never kept
      {1, 1500, kObject + 8, 0, WS_CONE_HYSTERESIS_KEEP},  // beyond 63 but kept before, within 103
      {1, 1700, kObject + 8, 1, WS_CONE_OUTSIDE_REJECT},   // beyond 103 even though kept
      {1, 1500, kObject + 8, 1, WS_CONE_OUTSIDE_REJECT},   // the last verdict cleared its kept flag
      {1, -1360, kObject + 16, 0, WS_CONE_GUARD_KEEP},     // the left side is the mirror image
  };
  for (const Row& r : rows) {
    const uint64_t before = counter(r.counter);
    EXPECT_EQ(ws_aspect_cone_decide(kSite, r.status, r.object, r.x, 1000, 0), r.want) << r.x;
    EXPECT_EQ(counter(r.counter), before + 1) << r.x;
  }
  EXPECT_EQ(counter(WS_CONE_CALLS), 8u);
  EXPECT_EQ(ws_aspect_cone_decide(kSite + 4, 1, kObject, 0, 1000, 0), 1) << "no site: the game's result";
}

TEST_F(WsCone, PlainFrameGivesTheGamesResultAndClearsTheTableOnce) {
  EXPECT_EQ(ws_aspect_cone_decide(kSite, 1, kObject, 1360, 1000, 0), 0);  // kept on the widened frame
  ws_configure(4, 3, 0, 0, 2);                                            // 4:3: nothing widened
  EXPECT_EQ(ws_aspect_cone_decide(kSite, 1, kObject, 100, 1000, 0), 1);
  EXPECT_EQ(ws_aspect_cone_decide(kSite, 0, kObject, 5000, 1000, 0), 0);
  EXPECT_EQ(counter(WS_CONE_IDENTITY_43), 2u);
  wide(2);
  // The kept flag went with the table: 1500 is past 63 pixels and no longer held by hysteresis.
  EXPECT_EQ(ws_aspect_cone_decide(kSite, 1, kObject, 1500, 1000, 0), 1);
}

TEST_F(WsCone, QueueGuardCullsWhenTheQueueIsFull) {
  struct Row {
    uint32_t type, count;
    uint32_t object;
    int32_t want;
  };
  const Row rows[] = {
      {2, 3, kObject, 0},     // 3 of a limit 8 - 4: room
      {2, 4, kObject, 1},     // at the limit
      {2, 7, kObject, 1},     // above it
      {9, 7, kObject, 0},     // type 9 is in no queue
      {40, 7, kObject, 0},    // type bytes above 31 keep
      {2, 7, 0, 1},           // no object: a queue reject
  };
  for (const Row& r : rows) {
    bus_host_write8(kObject + kTypeOffset, r.type);
    bus_host_write16(kQueueCount, r.count);
    EXPECT_EQ(ws_aspect_cone_decide(kSite, 1, r.object, 1360, 1000, 0), r.want) << r.type << " " << r.count;
  }
  uint64_t totals[WS_CONE_COUNTERS];
  uint32_t max[3];
  ws_aspect_cone_totals(totals, max);
  EXPECT_EQ(totals[WS_CONE_QUEUE_REJECT], 3u);
  EXPECT_EQ(max[0], 7u);
  configure(0, 40, 4);  // guard off: kept whatever the queue holds
  EXPECT_EQ(ws_aspect_cone_decide(kSite, 1, 0, 1360, 1000, 0), 0);
}

TEST_F(WsCone, GuestReadsThatFailReadAsZero) {
  // Queue count addresses: odd, outside RAM, in the device registers: count 0, the object is kept.
  const uint32_t bad_counts[] = {kQueueCount + 1, 0x80FFFFF0u, 0x1F801810u, 0xFFFFFFFEu};
  bus_host_write8(kObject + kTypeOffset, 2);
  for (uint32_t a : bad_counts) {
    const int32_t counts[] = {static_cast<int32_t>(a), 0, 0}, caps[] = {8, 0, 0}, masks[] = {0xF, 0, 0};
    const int32_t addr[] = {static_cast<int32_t>(kSite)}, expected[] = {0}, cos[] = {724}, obj[] = {16},
                  xr[] = {17}, zr[] = {18}, yr[] = {19};
    ws_set_aspect_cone(addr, expected, cos, obj, xr, zr, yr, nullptr, 1, kForward, kTypeOffset, 40, 4, counts,
                       caps, masks);
    EXPECT_EQ(ws_aspect_cone_decide(kSite, 1, kObject, 1360, 1000, 0), 0) << std::hex << a;
  }
  // Objects at the top of RAM, in the device registers and beyond: type 0 (queue 0, empty): kept.
  configure(1, 40, 4);
  bus_host_write16(kQueueCount, 0);
  for (uint32_t object : {0x801FFFF0u, 0x801FFFFFu, 0x1F801800u, 0xFFFFFFF0u}) {
    EXPECT_EQ(ws_aspect_cone_decide(kSite, 1, object, 1360, 1000, 0), 0) << std::hex << object;
  }
  // A forward vector in the device registers reads as 0: hypot below 1 culls what the game culls.
  const int32_t addr[] = {static_cast<int32_t>(kSite)}, expected[] = {0};
  ws_set_aspect_cone(addr, expected, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1, 0x1F801810u, 0, 0, 0,
                     nullptr, nullptr, nullptr);
  EXPECT_EQ(ws_aspect_cone_decide(kSite, 1, kObject, 0, 1000, 0), 1);
  EXPECT_EQ(ws_aspect_cone_decide(kSite, 0, kObject, 0, 1000, 0), 0);
}

TEST_F(WsCone, TestEdges) {
  struct Row {
    int32_t x, z, y, f0, f1, f2, cosine, margin, want;
  };
  const Row rows[] = {
      {0, 1000, 0, 0, 4096, 0, 724, 0, 1},       // straight ahead
      {0, 1000, 0, 0, 4096, 0, 0, 0, 0},         // cosine 0
      {0, 1000, 0, 0, 4096, 0, 1024, 0, 0},      // cosine 1024
      {0, 1000, 0, 0, 4096, 0, 724, -1, 0},      // margin below 0
      {0, -1000, 0, 0, 4096, 0, 724, 0, 0},      // behind the camera
      {0, 1000, 0, 0, 0, 4096, 724, 0, 0},       // looking straight up: hypot(f0, f1) < 1
      {1000, 1000, 0, 0, 4096, 0, 724, 0, 1},    // 1000 of a half-width 1000.2
      {1001, 1000, 0, 0, 4096, 0, 724, 0, 0},
      {0, 1000, 1001, 0, 4096, 0, 724, 160, 0},  // too high: the margin widens only sideways
      {1999, 1000, 0, 0, 4096, 0, 724, 160, 1},  // twice as wide at 160 pixels
  };
  for (const Row& r : rows) {
    EXPECT_EQ(ws_aspect_cone_test(r.x, r.z, r.y, r.f0, r.f1, r.f2, r.cosine, r.margin), r.want)
        << r.x << " " << r.z << " " << r.y << " cos " << r.cosine << " m " << r.margin;
  }
}

TEST_F(WsCone, TestAgreesWithAPythonModel) {
  std::mt19937 rng(1234);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  std::ostringstream data, want;
  for (int i = 0; i < 4000; ++i) {
    const int32_t x = pick(-4000, 4000), z = pick(-1000, 4000), y = pick(-2000, 2000);
    const int32_t f0 = pick(-4096, 4096), f1 = pick(-4096, 4096), f2 = pick(-4096, 4096);
    const int32_t cosine = pick(-10, 1030), margin = pick(-5, 200);
    data << x << ',' << z << ',' << y << ',' << f0 << ',' << f1 << ',' << f2 << ',' << cosine << ',' << margin << ';';
    want << ws_aspect_cone_test(x, z, y, f0, f1, f2, cosine, margin) << '\n';
  }
  const std::string out = run_python(
      "import math\n"
      "def test(x, z, y, f0, f1, f2, cosine, margin):\n"
      "  if cosine <= 0 or cosine >= 1024 or margin < 0: return 0\n"
      "  o = math.hypot(f0, f1)\n"
      "  if o < 1: return 0\n"
      "  d = (x * f0 + z * f1 + y * f2) / 4096.0\n"
      "  if d <= 0: return 0\n"
      "  c = cosine / 1024.0\n"
      "  r = d * math.sqrt((1 - c * c) / (c * c))\n"
      "  v = abs((f2 * (f0 * x + f1 * z) - o * o * y) / (4096.0 * o))\n"
      "  if v > r: return 0\n"
      "  s = abs((x * f1 - z * f0) / o)\n"
      "  return 1 if s <= r * (margin + 160) / 160.0 else 0\n"
      "rows = '" + data.str() + "'\n"
      "for row in rows.split(';')[:-1]:\n"
      "  print(test(*[int(v) for v in row.split(',')]))\n");
  ASSERT_FALSE(out.empty()) << "python3 did not run";
  EXPECT_EQ(out, want.str());
  EXPECT_NE(want.str().find('1'), std::string::npos);
}

TEST_F(WsCone, SiteEvalReadsTheRegistersAndMatchesTheWord) {
  uint32_t regs[32] = {};
  regs[16] = kObject;
  regs[17] = 0xFFFF0550u;  // low half 1360 taken as signed: the upper half is ignored
  regs[18] = 1000;
  int32_t out = -1;
  EXPECT_EQ(ws_aspect_cone_site_eval(regs, kSite, kInsn, 1, &out), 1);
  EXPECT_EQ(out, 0);
  regs[17] = 0x0000FAB0u;  // -1360
  EXPECT_EQ(ws_aspect_cone_site_eval(regs, kSite | 0xA0000000u, 0, 1, &out), 1);
  EXPECT_EQ(out, 0);
  regs[17] = 1500;
  EXPECT_EQ(ws_aspect_cone_site_eval(regs, kSite, kInsn, 1, nullptr), 1);
  EXPECT_EQ(ws_aspect_cone_site_eval(regs, kSite, kInsn + 1, 1, &out), 0) << "another instruction word";
  EXPECT_EQ(ws_aspect_cone_site_eval(regs, kSite + 4, 0, 1, &out), 0);
}

TEST_F(WsCone, SiteStatsLayout) {
  for (int i = 0; i < 3; ++i) ws_aspect_cone_decide(kSite, 0, kObject, 0, 1000, 0);
  ws_aspect_cone_decide(kSite, 1, kObject + 4, 1500, 1000, 0);
  uint32_t out[18];
  EXPECT_EQ(ws_aspect_cone_site_stats(kSite | 0x80000000u, nullptr), 0);
  EXPECT_EQ(ws_aspect_cone_site_stats(kSite + 4, out), 0);
  ASSERT_EQ(ws_aspect_cone_site_stats(kSite, out), 1);
  const uint32_t want[18] = {(kSite & 0x1FFFFFFFu) | 0x80000000u, 0, 4, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
  for (int i = 0; i < 18; ++i) EXPECT_EQ(out[i], want[i]) << "word " << i;
  WidescreenReport r{};
  ws_state_report(&r);
  EXPECT_EQ(r.cone[WS_CONE_CALLS], 4u);
  EXPECT_EQ(r.cone[WS_CONE_OUTSIDE_REJECT], 1u);
}

TEST_F(WsCone, NinthCollidingObjectReplacesTheOldestSlot) {
  // Objects 2048 bytes apart hash 433 * 512 apart: the same slot modulo 512. Each is kept (status 0) on its own
  // frame; the ninth takes the slot of the first (the oldest), whose kept flag is then gone.
  for (uint32_t i = 0; i < 9; ++i) {
    set_frame(1000 + i);
    ws_aspect_cone_decide(kSite, 0, kObject + i * 2048, 1500, 1000, 0);
  }
  set_frame(1010);
  EXPECT_EQ(ws_aspect_cone_decide(kSite, 1, kObject + 2048, 1500, 1000, 0), 0) << "second: still kept";
  EXPECT_EQ(ws_aspect_cone_decide(kSite, 1, kObject, 1500, 1000, 0), 1) << "first: replaced";
}

}  // namespace
}  // namespace gpu_test
