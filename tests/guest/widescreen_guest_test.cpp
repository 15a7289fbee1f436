// The widescreen culling sites as the interpreter runs them in a guest program: a row per site kind, widened
// (X squash at 16:9, 53 pixels per side) and not.
#include "cdrom/mdec.h"
#include "gpu/widescreen.h"
#include "gpu/widescreen_handover.h"
#include "guest/guest_runner.h"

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
