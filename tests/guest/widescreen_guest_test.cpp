// The widescreen culling sites as the interpreter runs them in a guest program: a row per site kind, widened
// (X squash at 16:9, 53 pixels per side) and not.
#include <cstdlib>
#include <string>

#include "gpu/gpu_ports.h"
#include "gpu/widescreen.h"
#include "gpu/widescreen_handover.h"
#include "guest/guest_runner.h"
#include "mdec/mdec.h"

namespace {

// The guest address of the word in the program's image (each site word is unique there).
uint32_t site(uint32_t entry, uint32_t word) {
  for (uint32_t a = entry; a < entry + 0x800; a += 4) {
    if (bus_read32(a) == word) return a;
  }
  ADD_FAILURE() << "no word 0x" << std::hex << word;
  return 0;
}

struct WsCase {
  const char* what;
  int32_t mode;
  std::vector<uint32_t> out;
};

class GuestWidescreen : public testing::TestWithParam<WsCase> {
 protected:
  void SetUp() override {
    power_on_machine();
    mdec_reset();  // no movie decoded
  }
  void TearDown() override {
    ws_handover_reset();
    ws_configure(4, 3, 0, 0, 0);
  }
};

TEST_P(GuestWidescreen, Run) {
  const WsCase& c = GetParam();
  const uint32_t entry = load_guest_exe(guest_program("widescreen"));
  const uint32_t clip[] = {site(entry, 0x8CA60000u)};
  ws_set_clip_edge_x_load_sites(clip, 1, 320);
  const uint32_t bias[] = {site(entry, 0x2507000Au)}, slti[] = {site(entry, 0x29090140u)},
                 range[] = {site(entry, 0x2D0A0140u)};
  ws_set_cull_sites(bias, 1, slti, 1, range, 1);
  const uint32_t negsub[] = {site(entry, 0x00085823u)};
  ws_set_negsub_sites(negsub, 1);
  const uint32_t bltz[] = {site(entry, 0x07000002u)}, bgez[] = {site(entry, 0x07210002u)},
                 keep[] = {site(entry, 0x10630002u)};
  ws_set_branch_sites(bltz, 1, bgez, 1, keep, 1);
  const uint32_t angle[] = {site(entry, 0x24060200u)}, angle_word[] = {0x24060200u};
  ws_set_angle_sites(angle, angle_word, 1);
  const uint32_t bound[] = {site(entry, 0x34070064u), site(entry, 0x3C0B0001u)},
                 bound_word[] = {0x34070064u, 0x3C0B0001u};
  ws_set_signed_x_bounds(bound, bound_word, 2);
  const uint32_t depth[] = {site(entry, 0x290C012Cu)};
  ws_set_depth_sites(depth, 1);
  ws_set_full_2d(true);
  ws_configure(16, 9, 0, 0, c.mode);
  ASSERT_EQ(ws_extra_per_side(), c.mode == 1 ? 53 : 0);
  CpuContext ctx;
  guest_context(ctx);
  const std::vector<uint32_t> w = run_guest_program(ctx, "widescreen");
  irq_bind_cause(nullptr);
  bus_bind_status_word(nullptr);
  EXPECT_EQ(w, c.out);
}

INSTANTIATE_TEST_SUITE_P(
    Interpreted, GuestWidescreen,
    testing::Values(
        // clip edge 0, 320, 319; bias; slti; range; negsub; bltz; bgez; keep; angle; ori; lui; depth
        WsCase{"widened", 1, {0xFFFFFFCBu, 373, 319, 363, 1, 1, 0xFFFFFFC6u, 0, 1, 0, 604, 153, 87244, 1}},
        WsCase{"console", 0, {0, 320, 319, 310, 0, 0, 0xFFFFFFFBu, 1, 0, 1, 512, 100, 0x10000, 0}}),
    NameByWhat());

}  // namespace

namespace {

struct ViewCase {
  const char* what;
  int32_t mode;
  std::vector<uint32_t> out;
  uint64_t ring_entries;
};

// The widened view's rows: aspect cone, viewport width, backdrop X and backdrop placement.
// The backdrop ring as diagnostics read it, with its entries from this test only.
std::string ring_json() {
  static std::vector<char> buf(65536);
  ws_backdrop_ring_json(buf.data(), static_cast<int>(buf.size()));
  return buf.data();
}

uint64_t ring_seq(const std::string& json) { return std::strtoull(json.c_str() + json.find(':') + 1, nullptr, 10); }

class GuestWidescreenView : public testing::TestWithParam<ViewCase> {
 protected:
  void SetUp() override {
    power_on_machine();
    mdec_reset();
    gpu_gp1_write(0x08000001u);                            // 320 dots
    gpu_gp1_write(0x06000000u | (0xC60u << 12) | 0x260u);  // 320 pixels
    gpu_gp1_write(0x07000000u | (256u << 10) | 16u);
    gpu_gp1_write(0x03000000u);
  }
  void TearDown() override {
    ws_set_local_viewport(false, 0);
    ws_set_auto_backdrop_mode(false);
    ws_handover_reset();
    ws_configure(4, 3, 0, 0, 0);
  }
  // Sites by their words; the cone at 45 degrees looking along +z, the forward vector in RAM.
  // One split-screen frame: draw areas on the left and the right half, then a vertical blank.
  static void open_split_gate() {
    for (uint32_t w : {0xE3000000u, 0xE4000000u | (239u << 10) | 159u, 0xE3000000u | 160u,
                       0xE4000000u | (239u << 10) | 319u}) {
      gpu_gp0_write(w);
    }
    gpu_vblank();
  }
  // The local viewport is on only for X-squash (in native-wide mode it would make the left half the view).
  static void configure(uint32_t entry, int32_t mode) {
    const int32_t cone[] = {static_cast<int32_t>(site(entry, 0x294902D4u)),
                            static_cast<int32_t>(site(entry, 0x014C582Au))};
    const int32_t expected[] = {0x294902D4, 0x014C582A}, cos[] = {724, 724}, obj[] = {5, 5}, xr[] = {6, 6},
                  zr[] = {7, 7}, yr[] = {8, 8}, guard[] = {0, 0};
    bus_write32(0x80010F00u, 4096u << 16);  // f0 = 0, f1 = 4096
    bus_write32(0x80010F04u, 0);
    ws_set_aspect_cone(cone, expected, cos, obj, xr, zr, yr, guard, 2, 0x80010F00u, 0, 0, 0, nullptr, nullptr,
                       nullptr);
    const uint32_t width[] = {site(entry, 0x8C4E0008u)}, backdrop[] = {site(entry, 0xA44F000Cu)};
    ws_set_viewport_width_sites(width, 1);
    ws_set_backdrop_x_sites(backdrop, 1);
    ws_set_auto_screen(false, true);
    ws_set_auto_backdrop_mode(true);
    ws_set_viewport_split(true, true);
    ws_set_local_viewport(mode == 1, 0);
    open_split_gate();
    ws_set_full_2d(true);
  }
};

TEST_P(GuestWidescreenView, Run) {
  const ViewCase& c = GetParam();
  const uint32_t entry = load_guest_exe(guest_program("widescreen_view"));
  configure(entry, c.mode);
  ws_configure(16, 9, 0, 0, c.mode);
  const uint64_t seq_before = ring_seq(ring_json());
  CpuContext ctx;
  guest_context(ctx);
  const std::vector<uint32_t> w = run_guest_program(ctx, "widescreen_view");
  irq_bind_cause(nullptr);
  bus_bind_status_word(nullptr);
  EXPECT_EQ(w, c.out);
  const std::string ring = ring_json();
  EXPECT_EQ(ring_seq(ring) - seq_before, c.ring_entries) << ring;
  if (c.ring_entries == 2) {
    // Source 50 moved left to 1 by 49 of a placement 290 wide; r23 0, the scratchpad halfword 3200.
    char left[160];
    std::snprintf(left, sizeof left, "\"pc\":\"%08x\",\"k\":1,\"wc\":290,\"o\":50,\"fin\":1,\"ext\":0,\"cam\":3200",
                  site(entry, 0x25AE000Au));
    EXPECT_NE(ring.find(left), std::string::npos) << ring;
    EXPECT_NE(ring.find("\"k\":2,\"wc\":290,\"o\":340,\"fin\":389"), std::string::npos) << ring;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Interpreted, GuestWidescreenView,
    testing::Values(
        // cone SLTI, cone SLT, viewport width, backdrop X (halfword), left and right backdrop edges.
        // X-squash: the cone keeps what its 53 extra pixels show, 160 of 320 becomes 214, 0 maps to 40.
        ViewCase{"squashed", 1, {0, 0, 214, 40, 50, 340}, 0},
        // Native-wide: 0 maps to -53; the placement's edges move out by ceil(53 * 290 / 320) = 49.
        ViewCase{"native_wide", 2, {0, 0, 160, 0xFFCBu, 1, 389}, 2},
        ViewCase{"console", 0, {1, 1, 160, 0, 50, 340}, 0}),
    NameByWhat());

TEST_F(GuestWidescreenView, AStoreIntoTheWindowChangesTheVerdict) {
  const uint32_t entry = load_guest_exe(guest_program("widescreen_view"));
  configure(entry, 2);
  ws_configure(16, 9, 0, 0, 2);
  CpuContext ctx;
  guest_context(ctx);
  auto run = [&] {
    ctx.gpr[4] = kGuestOut;
    ctx.gpr[29] = kGuestStack;
    ctx.gpr[31] = kGuestReturn;
    EXPECT_TRUE(run_guest_calls(ctx, entry, kGuestReturn));
    return std::vector<uint32_t>{bus_read32(kGuestOut + 16), bus_read32(kGuestOut + 20)};
  };
  EXPECT_EQ(run(), (std::vector<uint32_t>{1, 389}));
  // The second offset becomes 10 as well: no pair of different offsets, no placement.
  bus_write32(site(entry, 0x25AF012Cu), 0x25AF000Au);
  EXPECT_EQ(run(), (std::vector<uint32_t>{50, 50}));
  irq_bind_cause(nullptr);
  bus_bind_status_word(nullptr);
}

TEST_F(GuestWidescreenView, APlacementStoresTheRangeItsR23Names) {
  const uint32_t entry = load_guest_exe(guest_program("widescreen_view"));
  configure(entry, 2);
  ws_configure(16, 9, 0, 0, 2);
  bus_write32(0x80030008u, 0x100);  // the word at r20 + 4 x 2
  bus_write32(0x80030400u, 0x20);   // the word at r20 + 4 x 256
  const struct {
    uint32_t r20, r23;
    uint32_t start, end;  // the range after the run (the one before it when none is stored)
  } rows[] = {
      {0x80030000u, 2, 0x80030000u, 0x80030500u},            // 0x100 + 1024 past r20
      {0x80030000u, 256, 0x80030000u, 0x80030420u},          // 0x20 + 1024 past r20
      {0x80030000u, 0, 0x80030000u, 0x80030420u},            // 0: kept
      {0x80030000u, 257, 0x80030000u, 0x80030420u},          // past 256: kept
      {0x80030000u, 0xFFFF0002u, 0x80030000u, 0x80030500u},  // the low halfword counts
      {0x80030002u, 1, 0x80030002u, 0x80030402u},            // an odd word address reads 0
  };
  CpuContext ctx;
  guest_context(ctx);
  for (const auto& r : rows) {
    ctx.gpr[4] = kGuestOut;
    ctx.gpr[20] = r.r20;
    ctx.gpr[23] = r.r23;
    ctx.gpr[29] = kGuestStack;
    ctx.gpr[31] = kGuestReturn;
    ASSERT_TRUE(run_guest_calls(ctx, entry, kGuestReturn));
    EXPECT_EQ(bus_read32(kGuestOut + 20), 389u) << "a placement ran";
    uint32_t start = 0, end = 0;
    ws_auto_backdrop_range(&start, &end);
    EXPECT_EQ(start, r.start) << std::hex << r.r23;
    EXPECT_EQ(end, r.end) << std::hex << r.r23;
  }
  irq_bind_cause(nullptr);
  bus_bind_status_word(nullptr);
}

}  // namespace
