// The widened culling tests: view angles against Python's math, the site lists and rescue tables, and the
// value helpers on widened and plain frames.
#include <cstdio>
#include <sstream>
#include <string>

#include "ws_fixture.h"

namespace gpu_test {
namespace {

using WsSites = WsGpu;

// Checks every angle of a quarter turn (4096 units make a full turn) at three margins. The tangent
// is scaled by (margin + 160) / 160, so 512, or 45 degrees, at margin 53 becomes atan(213/160),
// which is 604 units.
TEST(WsGeometry, WidenedAngleAgreesWithPythonsMath) {
  const std::string out = run_python(
      "import math\n"
      "for m in (0, 53, 106):\n"
      "  for a in range(1024):\n"
      "    if m <= 0: r = a\n"
      "    elif a == 0: r = 0\n"
      "    else:\n"
      "      x = math.atan(math.tan(a * 2 * math.pi / 4096) * (m + 160) / 160) * 4096 / (2 * math.pi)\n"
      "      r = min(max(math.floor(x + 0.5), 1), 1023)\n"
      "    print(m, a, r)\n");
  // Without output the loop below would compare nothing; the row count at the end likewise catches
  // output that breaks off early.
  ASSERT_FALSE(out.empty()) << "python3 did not run";
  std::istringstream in(out);
  int m = 0, a = 0, r = 0, rows = 0;
  while (in >> m >> a >> r) {
    ASSERT_EQ(ws_widen_angle(a, m), r) << "angle " << a << " margin " << m;
    ++rows;
  }
  EXPECT_EQ(rows, 3 * 1024);
}

// Out-of-range angles end at 1023, and that includes -5, which does not go to 0. A zero or
// negative margin returns the angle as it came. Angle 1 widens to about 1.33 and rounds back to 1.
TEST(WsGeometry, AngleAndThirdsEdges) {
  struct Row {
    int32_t a, m, want;
  };
  const Row rows[] = {{512, 0, 512}, {512, 53, 604}, {1023, 1000, 1023}, {1, 53, 1},
                      {0, 53, 0},    {2000, 53, 1023}, {-5, 53, 1023},  {300, -4, 300}};
  for (const Row& r : rows) EXPECT_EQ(ws_widen_angle(r.a, r.m), r.want) << r.a << " " << r.m;
  // Adding 160 to this margin does not fit in 32 signed bits; the result must still stay within
  // the range.
  EXPECT_LE(ws_widen_angle(1023, 2147483647), 1023);
  // The numbers are 3 x (2x + width), compared with 2 x 320 and 4 x 320, which places the
  // element's centre in a third of the screen without dividing: 3 x (20 + 16) = 108 is the left
  // third, 948 the middle, 1848 the right.
  EXPECT_EQ(ws_third_anchor(10, 16, 320), 0);     // 108 < 640
  EXPECT_EQ(ws_third_anchor(150, 16, 320), 160);  // 948
  EXPECT_EQ(ws_third_anchor(300, 16, 320), 320);  // 1848 > 1280
}

// A widened frame (X squash at 16:9, e = 53) or a plain one.
void widened(bool on) {
  ws_set_full_2d(true);
  // The ratio stays 16:9 in both cases; mode 0 alone makes the frame plain.
  ws_configure(16, 9, 0, 0, on ? 1 : 0);
}

TEST_F(WsSites, ListsAreCappedSortedAndUnique) {
  std::vector<uint32_t> bias;
  // Filled from the highest address down, so that cutting and sorting can be told apart. The first
  // 256 entries are kept, indices 299 down to 44, and the 44 lowest addresses are lost; sorting
  // first would have kept those instead.
  for (uint32_t i = 0; i < 300; ++i) bias.push_back(0x80010000u + 4 * (299 - i));
  testing::internal::CaptureStderr();
  ws_set_cull_sites(bias.data(), 300, nullptr, 0, nullptr, 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("bias_sites: 300 sites exceed the interpreter cap of 256"), std::string::npos) << err;
  const std::vector<uint32_t>& kept = ws_handover().bias;
  ASSERT_EQ(kept.size(), 256u);
  EXPECT_TRUE(std::is_sorted(kept.begin(), kept.end()));
  // Sites are stored without their segment bits, though the queries below still use 0x8001xxxx
  // addresses.
  EXPECT_EQ(kept.front(), 0x00010000u + 4 * 44);
  EXPECT_EQ(ws_is_bias_site(0x80010000u + 4 * 299), 1);
  EXPECT_EQ(ws_is_bias_site(0x80010000u), 0) << "past the cap";
  // Three of the four are one physical address seen through different segments, so two entries
  // remain. The count of -3 with a null list must act as an empty list.
  const uint32_t slti[] = {0x80020010u, 0x00020010u, 0xA0020010u, 0x80020000u};
  ws_set_cull_sites(nullptr, 0, slti, 4, nullptr, -3);
  EXPECT_EQ(ws_handover().slti.size(), 2u);
  EXPECT_EQ(ws_is_slti_site(0x80020010u), 1);
  EXPECT_EQ(ws_is_range_site(0x80020010u), 0);
}

// The rows of every list as one, which native overlay dispatch asks about a function's code ranges: any segment,
// the range's ends exact, and a generation that moves with each list change.
TEST_F(WsSites, RowsOfEveryListAnswerForARange) {
  EXPECT_EQ(ws_site_row_count, 0u);
  EXPECT_FALSE(ws_site_rows_in(0, 0x800000u));
  const uint32_t bias[] = {0x80020010u}, keep[] = {0xA0030000u}, word[] = {0}, result[] = {1};
  ws_set_cull_sites(bias, 1, nullptr, 0, nullptr, 0);
  const uint32_t generation = ws_site_rows_generation;
  ws_set_keep_sites(keep, word, result, 1);
  // Callers can keep an answer for a code range until this number changes, so the test asks for a
  // difference and not for a particular step.
  EXPECT_NE(ws_site_rows_generation, generation);
  // One bias row plus one keep row: setting the keep list leaves the earlier list in place.
  EXPECT_EQ(ws_site_row_count, 2u);
  struct Row {
    uint32_t start, length;
    bool in;
  };
  // The rows sit at 0x20010 and 0x30000, and a range excludes its end. 0x20000 + 0x10 stops just
  // short of the first, while 0x14 includes it; 0x20014 + 0xFFEC ends exactly at the second and
  // misses it. A zero length matches nothing, even on a site.
  const Row rows[] = {{0x80020000u, 0x10u, false}, {0x80020000u, 0x14u, true}, {0x00020010u, 4, true},
                      {0x80020014u, 0x10000u, true},  {0x80020014u, 0xFFECu, false}, {0x00030004u, 0x100u, false},
                      {0xA0030000u, 1, true},          {0x80020010u, 0, false}};
  for (const Row& r : rows) {
    EXPECT_EQ(ws_site_rows_in(r.start, r.length), r.in) << std::hex << r.start << " + " << r.length;
  }
  ws_handover_reset();
  EXPECT_EQ(ws_site_row_count, 0u);
  EXPECT_FALSE(ws_site_rows_in(0x80020010u, 4));
}

TEST_F(WsSites, HelpersWidenOnlyOnAWidenedFrame) {
  struct Row {
    const char* name;
    int32_t plain, wide;
    int32_t (*fn)();
  };
  // On the widened frame the margin is 53, the half extent 213 and the width 426. Clip edges move
  // just at exactly 0 or the given width, so 319 stays. Signed x moves outwards by 53 and leaves 0
  // alone. Left-edge tests use -53 as the limit, so -40 becomes visible and -60 stays outside. The
  // saturating row would multiply by 54 and must not wrap.
  const Row rows[] = {
      {"clip edge 0", 0, -53, [] { return ws_widen_clip_edge(0, 320); }},
      {"clip edge 320", 320, 373, [] { return ws_widen_clip_edge(320, 320); }},
      {"clip edge 319", 319, 319, [] { return ws_widen_clip_edge(319, 320); }},
      {"scale 160 by half extent 160", 160, 213, [] { return ws_scale_by_half_extent(160, 160); }},
      {"scale saturates", 2147483647, 2147483647, [] { return ws_scale_by_half_extent(2147483647, 1); }},
      {"signed x -10", -10, -63, [] { return ws_widen_signed_x(-10); }},
      {"signed x 0", 0, 0, [] { return ws_widen_signed_x(0); }},
      {"signed x 10", 10, 63, [] { return ws_widen_signed_x(10); }},
      {"scale to wide 320", 320, 426, [] { return ws_scale_to_wide(320); }},
      {"stretch x 300", 300, 400, [] { return ws_stretch_x(300); }},
      {"stretch x -3", -3, -4, [] { return ws_stretch_x(-3); }},
      {"stretch x viewport 400", 400, 300, [] { return ws_stretch_x_viewport(400); }},
      {"unbounded", 5, 0x7FFFFFFF, [] { return ws_unbounded_when_wide(5); }},
      {"keep", 0, 1, [] { return ws_keep_when_wide(0, 7); }},
      {"mask 0x3 by 0x4", 1, 0, [] { return ws_mask_when_wide(3, 4); }},
      {"beyond left -40", 1, 0, [] { return ws_x_beyond_wide_left(-40); }},
      {"beyond left -60", 1, 1, [] { return ws_x_beyond_wide_left(-60); }},
      {"beyond left -1", 1, 0, [] { return ws_x_beyond_wide_left(-1); }},
      {"not left of -1", 0, 1, [] { return ws_x_not_left_of_wide(-1); }},
      {"left of right 330 < 320", 0, 1, [] { return ws_x_left_of_wide_right(330, 320); }},
      {"left of left -20 < 0", 1, 0, [] { return ws_x_left_of_wide_left(-20, 0x28410000u); }},
      {"in span -20 < 320", 0, 1, [] { return ws_x_in_wide_span(-20, 320); }},
      {"16-bit in span -20 < 320", 0, 1, [] { return ws_x16_in_wide_span(-20, 0x2C410140u); }},
      {"cull angle 512", 512, 604, [] { return ws_cull_angle_value(512); }},
      {"cull angle 0", 0, 0, [] { return ws_cull_angle_value(0); }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Both states are set for each row, so no result depends on what the previous row left behind.
    widened(false);
    EXPECT_EQ(r.fn(), r.plain);
    widened(true);
    EXPECT_EQ(r.fn(), r.wide);
  }
}

// A rescue applies just where both the address and the instruction word match, so code replaced at
// the same address is not altered. Each evaluator runs on a plain frame, where the original result
// must come back, and then on a widened one.
TEST_F(WsSites, RescueTablesMatchAddressAndWord) {
  const uint32_t bne = 0x14400003u;  // bne v0, zero
  const uint32_t mask_addr[] = {0x80030000u}, mask_word[] = {bne}, masks[] = {0x4};
  ws_set_masked_reject_sites(mask_addr, mask_word, masks, 1);
  const uint32_t slt = 0x0043082Au;  // slt at, v0, v1
  const uint32_t keep_addr[] = {0x80030010u}, keep_word[] = {0x28410140u}, keep_res[] = {5};
  ws_set_keep_sites(keep_addr, keep_word, keep_res, 1);
  const uint32_t sc_addr[] = {0x80030020u}, sc_word[] = {slt}, sc_op[] = {1}, sc_half[] = {160};
  ws_set_scale_sites(sc_addr, sc_word, sc_op, sc_half, 1);
  const uint32_t an_addr[] = {0x80030030u}, an_word[] = {0x24020200u};  // addiu v0, zero, 512
  ws_set_angle_sites(an_addr, an_word, 1);
  for (bool on : {false, true}) {
    SCOPED_TRACE(on ? "widened" : "plain");
    widened(on);
    // The value 3 has no bit in common with the mask 4, so the widened frame turns the reject off.
    EXPECT_EQ(ws_masked_reject_eval(0x80030000u, bne, 3, 1), on ? 0 : 1);
    EXPECT_EQ(ws_masked_reject_eval(0x80030000u, bne + 1, 3, 0), 0) << "another word: the decision passed in";
    // Starts at -1, a value no row expects, so an output left unwritten shows up.
    int32_t out = -1;
    // The listed result is 5 but 1 comes out: it counts as true or false, as a compare instruction
    // would leave it.
    EXPECT_EQ(ws_keep_site_eval(0x00030010u, 0x28410140u, 0, &out), 1);
    EXPECT_EQ(out, on ? 1 : 0);
    EXPECT_EQ(ws_keep_site_eval(0x00030014u, 0x28410140u, 0, &out), 0);
    EXPECT_EQ(ws_scale_site_eval(0x80030020u, slt, 200, 160, &out), 1);
    EXPECT_EQ(out, on ? 1 : 0) << "200 against 213 when widened";
    EXPECT_EQ(ws_angle_site_eval(0x80030030u, 0x24020200u, &out), 1);
    EXPECT_EQ(out, on ? 604 : 512);
    // No table was set for this address, so the decision passed in comes back on both frames.
    EXPECT_EQ(ws_nclip_branch_eval(0x80030040u, 0x1C400002u, -5, 1), 1);
  }
  uint64_t calls = 0, pass = 0;
  uint32_t in = 0, outmax = 0;
  ws_cull_angle_stats(&calls, &pass, &in, &outmax);
  // The loop evaluated the angle site twice, once plain and once widened, and just one of them
  // counts as a pass.
  EXPECT_EQ(calls, 2u);
  EXPECT_EQ(pass, 1u);
  EXPECT_EQ(outmax, 604u);
  ws_set_angle_sites(an_addr, an_word, 1);
  ws_cull_angle_stats(&calls, nullptr, nullptr, nullptr);
  EXPECT_EQ(calls, 0u) << "a new angle table clears the statistics";
}

TEST_F(WsSites, ScreenImmediatesFindTheScreenXTests) {
  const uint32_t slti_w = 0x28410140u;   // slti at, v0, 320
  const uint32_t sltiu_h = 0x2C4100E0u;  // sltiu at, v0, 224
  const uint32_t nop = 0;
  const uint32_t window[] = {nop, slti_w, nop, sltiu_h};
  EXPECT_EQ(ws_code_uses_screen_imms(window, 4), 1);
  // Three words leave out the height compare; a width compare alone is not enough.
  EXPECT_EQ(ws_code_uses_screen_imms(window, 3), 0);
  const uint32_t bltz = 0x04400004u;  // bltz v0
  const uint32_t direct[] = {bltz, slti_w};
  EXPECT_EQ(ws_code_screen_x_store(direct, 2, 0), 1);
  const uint32_t addu = 0x00641021u;  // addu v0, v1, a0
  const uint32_t subu = 0x00642823u;  // subu a1, v1, a0
  const uint32_t later[] = {addu, bltz, nop, subu, nop, slti_w};
  EXPECT_EQ(ws_code_screen_x_store(later, 6, 1), 1);
  // One more nop moves the width compare from index 5 to index 6, beyond the reach of a search
  // that starts at index 1.
  const uint32_t other[] = {addu, bltz, nop, subu, nop, nop, slti_w};
  EXPECT_EQ(ws_code_screen_x_store(other, 7, 1), 0);
  // A start index past the end of the code finds nothing.
  EXPECT_EQ(ws_code_screen_x_store(direct, 2, 5), 0);
  EXPECT_EQ(ws_is_screen_w_imm(321), 1);
  // The low 16 bits are 320, so this fails if the value is cut to 16 bits before the comparison.
  EXPECT_EQ(ws_is_screen_w_imm(0x10140), 0);
}

}  // namespace
}  // namespace gpu_test
