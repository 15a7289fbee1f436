// [widescreen] top-level keys, [widescreen.cull] lists and scalars, bg2d/backdrop/dome, signed X bounds and
// draw-distance clamps.
#include "config/config_fixture.h"

namespace cvtest {
namespace {

using WidescreenTableTest = ConfigTest;

// The keys go in as raw text directly under the table header, so each one must end in its own
// newline. Text appended after the result still belongs to [widescreen] until another header
// begins.
std::string ws(const std::string& keys) { return kBase + "[widescreen]\n" + keys; }
std::string cull(const std::string& keys) { return kBase + "[widescreen.cull]\n" + keys; }
// The double brackets make this an array-of-tables element, so concatenating several calls adds
// several entries in that order. Both values are quoted because the loader reads addresses and
// instruction words as hex strings.
std::string sxb(const std::string& addr, const std::string& word) {
  return "[[widescreen.signed_x_bound]]\naddress = \"" + addr + "\"\nexpected = \"" + word + "\"\n";
}
// Unlike the address and the word, reg and max are inserted without quotes and parse as TOML
// integers. That lets a row pass 2147483648, which fits TOML's 64-bit integer and is then refused
// by the loader's own range check.
std::string clamp(const std::string& addr, const std::string& word, const std::string& reg, const std::string& max) {
  return "[[draw_distance.clamp]]\naddress = \"" + addr + "\"\nexpected = \"" + word + "\"\nreg = " + reg +
         "\nmax = " + max + "\n";
}

// These values are also the baseline for the other tests: a key missing from a partly filled table
// must keep the value seen here, as ring_base and layer_struct_stride do in the bg2d test.
TEST_F(WidescreenTableTest, NoTableGivesTheDefaults) {
  const GameConfig gc = load_ok(kBase);
  EXPECT_TRUE(gc.native_wide);
  EXPECT_TRUE(gc.offer);
  EXPECT_EQ(gc.screen_w_imms, (std::vector<uint32_t>{320, 321}));
  EXPECT_EQ(gc.screen_h_imms, (std::vector<uint32_t>{224, 241}));
  EXPECT_EQ(gc.layer_base, 0x800971F8u);
  EXPECT_EQ(gc.ring_base, 0x800A21B8u);
  EXPECT_EQ(gc.map_size_addr, 0x800CD338u);
  EXPECT_EQ(gc.layer_stride_addr, 0x8008EC10u);
  EXPECT_EQ(gc.ring_cols, 64u);
  EXPECT_EQ(gc.layer_count, 3u);
  EXPECT_EQ(gc.layer_struct_stride, 84u);
  EXPECT_EQ(gc.packet_cap, 1000u);
  // One OR over the flags fails if a single one of them defaults to true, so a new opt-in flag can
  // join the chain without an assertion of its own.
  EXPECT_FALSE(gc.hud_sprt_squash || gc.auto_ui_squash || gc.full_2d || gc.gte_game_mode || gc.precise_nclip ||
               gc.nw_hud_corners || gc.nw_backdrop || gc.clear_reveal || gc.nw_flat_backdrop || gc.nw_phase_backdrop ||
               gc.nw_textured_edges || gc.nw_full_mirror || gc.adaptive_view || gc.offer_ultrawide ||
               gc.auto_screen_x || gc.auto_backdrop);
  EXPECT_EQ(gc.auto_ui_anchor, 0);
  EXPECT_EQ(gc.auto_ui_size, 0);
  EXPECT_EQ(gc.clip_edge_width + gc.guard_pixels + gc.activation_guard_pixels + gc.sprite_anchor_addr, 0u);
  EXPECT_TRUE(gc.bias_sites.empty() && gc.signed_x_bounds.empty() && gc.draw_clamp_sites.empty() &&
              gc.aspect_cone_sites.empty() && gc.keep_sites.empty() && gc.dome_call_sites.empty());
}

TEST_F(WidescreenTableTest, TopLevelKeys) {
  // A row holds a name, the TOML text, the expected error (empty when the load must succeed) and,
  // where needed, a check of the loaded config. Rows whose error comes from the TOML library quote
  // just a piece of its message and set the trailing true. The last row puts its key ahead of
  // kBase, since a bare key written after a table header would belong to that table.
  run_rows({
      {"values",
       ws("sprite_tag_funcs = [\"0x80020000\"]\nsprite_anchor_addr = \"0x800B0000\"\nhud_sprt_squash = true\n"
          "auto_ui_squash = true\nauto_ui_anchor = \"in_place\"\nauto_ui_size = \"proportional\"\n"
          "full_2d = true\ngte_game_mode = true\nprecise_nclip = true\ngameplay_state_addr = \"0\"\n"
          "gameplay_state_values = [\"1\", \"2\"]\nnative_wide = false\nnw_hud_corners = true\n"
          "nw_left_hud_packet_lo = \"0x7FFFFF00\"\nnw_left_hud_packet_hi = \"0x80000100\"\n"
          "nw_backdrop = true\nclear_reveal = true\nnw_flat_backdrop = true\nnw_phase_backdrop = true\n"
          "nw_textured_edges = true\nnw_textured_edge_scale = 400\nnw_full_mirror = true\noffer = false\n"
          "offer_ultrawide = true\nadaptive_view = true\n"),
       "",
       [](const GameConfig& gc) {
         EXPECT_EQ(gc.sprite_tag_funcs, std::vector<uint32_t>{0x80020000});
         EXPECT_EQ(gc.sprite_anchor_addr, 0x800B0000u);
         EXPECT_TRUE(gc.hud_sprt_squash && gc.auto_ui_squash && gc.full_2d && gc.gte_game_mode && gc.precise_nclip);
         // The accepted words turn into small integers: "in_place" gives 1 here against the
         // default of 0. Matching is case-sensitive, which is why the "Edges" row fails.
         EXPECT_EQ(gc.auto_ui_anchor, 1);
         EXPECT_EQ(gc.auto_ui_size, 1);
         // An explicit "0" counts as set, because the rule pairing this key with
         // gameplay_state_values looks at whether the keys are present. The sprite anchor differs:
         // there a zero address is refused just like a missing one, but only when sprite_tag_funcs
         // has entries.
         EXPECT_EQ(gc.gameplay_state_addr, 0u);
         EXPECT_EQ(gc.gameplay_state_values, (std::vector<uint32_t>{1, 2}));
         EXPECT_FALSE(gc.native_wide);
         // The range straddles 0x80000000, so it is accepted only if the bounds are compared as
         // unsigned. As signed 32-bit numbers the upper bound 0x80000100 would be negative and the
         // range would look reversed. Equal bounds are refused too, as the "hud equal" row shows.
         EXPECT_EQ(gc.nw_left_hud_packet_lo, 0x7FFFFF00u);
         EXPECT_EQ(gc.nw_left_hud_packet_hi, 0x80000100u);
         EXPECT_TRUE(gc.nw_hud_corners && gc.nw_backdrop && gc.clear_reveal && gc.nw_flat_backdrop &&
                     gc.nw_phase_backdrop && gc.nw_textured_edges && gc.nw_full_mirror);
         // 400 is the inclusive upper limit. The rows below probe the other edges: 0 and 100 load,
         // while 99, 401 and -1 fail, so the valid values are 0 together with 100 to 400.
         EXPECT_EQ(gc.nw_textured_edge_scale, 400u);
         EXPECT_FALSE(gc.offer);
         EXPECT_TRUE(gc.offer_ultrawide && gc.adaptive_view);
       }},
      {"tags need anchor", ws("sprite_tag_funcs = [\"1\"]\n"),
       "{P}: [widescreen] sprite_tag_funcs requires sprite_anchor_addr"},
      {"tags with zero anchor", ws("sprite_tag_funcs = [\"1\"]\nsprite_anchor_addr = \"0\"\n"),
       "{P}: [widescreen] sprite_tag_funcs requires sprite_anchor_addr"},
      {"empty tags need no anchor", ws("sprite_tag_funcs = []\n"), ""},
      {"anchor capital", ws("auto_ui_anchor = \"Edges\"\n"),
       "{P}: [widescreen] auto_ui_anchor must be \"edges\" or \"in_place\", got \"Edges\""},
      {"size", ws("auto_ui_size = \"big\"\n"),
       "{P}: [widescreen] auto_ui_size must be \"original\" or \"proportional\", got \"big\""},
      {"state values alone", ws("gameplay_state_values = [\"1\"]\n"),
       "{P}: [widescreen] gameplay_state_addr and gameplay_state_values must be set together"},
      {"state values empty", ws("gameplay_state_addr = \"0x800A0000\"\ngameplay_state_values = []\n"),
       "{P}: [widescreen] gameplay_state_values must not be empty"},
      {"hud lo alone", ws("nw_left_hud_packet_lo = \"1\"\n"),
       "{P}: [widescreen] nw_left_hud_packet_lo and nw_left_hud_packet_hi must be set together"},
      {"hud equal", ws("nw_left_hud_packet_lo = \"10\"\nnw_left_hud_packet_hi = \"10\"\n"),
       "{P}: [widescreen] nw_left_hud_packet range is empty or reversed"},
      {"edge scale 0", ws("nw_textured_edge_scale = 0\n"), ""},
      {"edge scale 100", ws("nw_textured_edge_scale = 100\n"), ""},
      {"edge scale 99", ws("nw_textured_edge_scale = 99\n"),
       "{P}: [widescreen] nw_textured_edge_scale must be 0 or in [100, 400]"},
      {"edge scale 401", ws("nw_textured_edge_scale = 401\n"),
       "{P}: [widescreen] nw_textured_edge_scale must be 0 or in [100, 400]"},
      {"edge scale -1", ws("nw_textured_edge_scale = -1\n"),
       "{P}: [widescreen] nw_textured_edge_scale must be 0 or in [100, 400]"},
      {"bad anchor hex", ws("sprite_anchor_addr = \"w\"\n"),
       "config field 'widescreen.sprite_anchor_addr': expected hex string, got 'w' (no hex digits)"},
      {"widescreen not a table", "widescreen = 1\n" + kBase, "toml::value::contains(key): ", nullptr, true},
  });
}

// Limits are tested at the last accepted value and the first refused one. A bad list element is
// reported under the name of its list, without its index.
TEST_F(WidescreenTableTest, CullListsAndScalars) {
  run_rows({
      {"lists kept with duplicates",
       cull("bias_sites = [\"0x80010000\", \"0x80010000\"]\nbgez_sites = [\"4\"]\n"
            "branch_keep_sites = [\"8\"]\nclip_edge_x_load_sites = [\"0xC\"]\n"
            "clip_edge_width = 1024\nguard_pixels = 256\nactivation_guard_pixels = 0\n"
            "screen_w_imms = []\nscreen_h_imms = [\"0xF0\"]\nauto_screen_x = true\n"
            "auto_backdrop = true\n"),
       "",
       [](const GameConfig& gc) {
         // Lists keep file order and repeated entries. The loader doesn't merge duplicates here,
         // whereas a repeated address among signed X bounds or draw-distance clamps is an error.
         EXPECT_EQ(gc.bias_sites, (std::vector<uint32_t>{0x80010000, 0x80010000}));
         EXPECT_EQ(gc.bgez_sites, std::vector<uint32_t>{4});
         EXPECT_EQ(gc.branch_keep_sites, std::vector<uint32_t>{8});
         EXPECT_EQ(gc.clip_edge_x_load_sites, std::vector<uint32_t>{0xC});
         // 1024 is the largest width allowed. Zero is the default when the key is absent, yet
         // writing 0 is an error, so the feature is left unset by omitting the key.
         EXPECT_EQ(gc.clip_edge_width, 1024u);
         EXPECT_EQ(gc.guard_pixels, 256u);
         // An empty list replaces the default {320, 321} instead of falling back to it. The height
         // list likewise holds just the 240 given as "0xF0", with neither 224 nor 241 left over.
         EXPECT_TRUE(gc.screen_w_imms.empty());
         EXPECT_EQ(gc.screen_h_imms, std::vector<uint32_t>{240});
         EXPECT_TRUE(gc.auto_screen_x && gc.auto_backdrop);
         // The input has only the [widescreen.cull] header, which in TOML creates the parent table
         // implicitly. The parent's own defaults must survive that.
         EXPECT_TRUE(gc.native_wide && gc.offer);
       }},
      {"clip width 0", cull("clip_edge_width = 0\n"), "{P}: [widescreen.cull] clip_edge_width must be 1..1024"},
      {"clip width 1025", cull("clip_edge_width = 1025\n"), "{P}: [widescreen.cull] clip_edge_width must be 1..1024"},
      {"guard 257", cull("guard_pixels = 257\n"), "{P}: [widescreen.cull] guard_pixels must be in [0, 256]"},
      {"guard -1", cull("guard_pixels = -1\n"), "{P}: [widescreen.cull] guard_pixels must be in [0, 256]"},
      {"activation guard", cull("activation_guard_pixels = 300\n"),
       "{P}: [widescreen.cull] activation_guard_pixels must be in [0, 256]"},
      {"bad list element", cull("depth_sites = [\"1\", \"?\"]\n"),
       "config field 'widescreen.cull.depth_sites': expected hex string, got '?' (no hex digits)"},
      {"list element integer", cull("depth_sites = [1]\n"), "toml::value::as_string(): ", nullptr, true},
  });
}

TEST_F(WidescreenTableTest, Bg2dBackdropDome) {
  // Builds twenty entries to show that a list of this length loads whole. The numbers are printed
  // in decimal and read back as hex, which does no harm because they stay distinct and only the
  // count is checked. TOML permits the trailing comma.
  std::string twenty = "x_sites = [";
  for (int i = 0; i < 20; ++i) twenty += "\"" + std::to_string(i * 4) + "\",";
  twenty += "]\n";
  run_rows({
      {"values",
       kBase +
           "[widescreen.bg2d]\ncount_site = \"1\"\ncap_site = \"7\"\nlayer_base = \"0\"\n"
           "ring_cols = 1\nlayer_count = 4294967295\npacket_cap = 4294967295\ninit_func = \"0x80030000\"\n"
           "[widescreen.backdrop]\n" +
           twenty +
           "unsquash_funcs = [\"5\"]\n"
           "[widescreen.dome]\ncall_sites = [\"0x80040000\"]\n",
       "",
       [](const GameConfig& gc) {
         EXPECT_EQ(gc.count_site, 1u);
         EXPECT_EQ(gc.cap_site, 7u);
         // Zero is a legitimate override of the non-zero default, so the loader must go by the
         // key's presence and not by its value.
         EXPECT_EQ(gc.layer_base, 0u);
         EXPECT_EQ(gc.ring_base, 0x800A21B8u);
         // 1 is the smallest power of two. Positivity is checked first, so 0 gets the "positive
         // 32-bit integer" message, while 48, which is 32 + 16 and has two bits set, gets the
         // power-of-two one.
         EXPECT_EQ(gc.ring_cols, 1u);
         // 4294967295 is the largest value that fits in 32 bits. The next one, tried with
         // packet_cap below, must be refused before narrowing, which would turn it into 0.
         EXPECT_EQ(gc.layer_count, 0xFFFFFFFFu);
         EXPECT_EQ(gc.layer_struct_stride, 84u);
         EXPECT_EQ(gc.packet_cap, 0xFFFFFFFFu);
         EXPECT_EQ(gc.init_func, 0x80030000u);
         EXPECT_EQ(gc.backdrop_x_sites.size(), 20u);
         EXPECT_EQ(gc.backdrop_unsquash_funcs, std::vector<uint32_t>{5});
         EXPECT_EQ(gc.dome_call_sites, std::vector<uint32_t>{0x80040000});
       }},
      {"ring 48", kBase + "[widescreen.bg2d]\nring_cols = 48\n", "widescreen.bg2d.ring_cols must be a power of two"},
      {"ring 0", kBase + "[widescreen.bg2d]\nring_cols = 0\n",
       "widescreen.bg2d.ring_cols must be a positive 32-bit integer"},
      {"cap too big", kBase + "[widescreen.bg2d]\npacket_cap = 4294967296\n",
       "widescreen.bg2d.packet_cap must be a positive 32-bit integer"},
      {"bad bg2d hex", kBase + "[widescreen.bg2d]\nring_base = \"r\"\n",
       "config field 'widescreen.bg2d.ring_base': expected hex string, got 'r' (no hex digits)"},
      {"bad dome hex", kBase + "[widescreen.dome]\ncall_sites = [\"r\"]\n",
       "config field 'widescreen.dome.call_sites': expected hex string, got 'r' (no hex digits)"},
  });
}

TEST_F(WidescreenTableTest, SignedXBounds) {
  // Here the parent table has an explicit header, where the other rows let it arise implicitly.
  // The addresses run from 0x80011000 to 0x80011069 by decimal digits and never repeat, as the
  // duplicate check requires.
  std::string seventy = "[widescreen]\n";
  for (int i = 0; i < 70; ++i) seventy += sxb("0x8001" + std::to_string(1000 + i), "0x3C02FF60");
  // The words are MIPS instructions. 0x2402FF60 is ADDIU $v0, $zero, 0xFF60, whose immediate is
  // -160 as a signed 16-bit value. Each failing word breaks one rule: 0x34020000 has immediate 0,
  // 0x240000A0 has rt = 0, 0x246200A0 has rs = 3, and 0x200200A0 has the ADDI opcode. In the alias
  // row both addresses reduce to physical 0x00012340, and the error quotes the second as written.
  run_rows({
      {"LUI to $zero and ADDIU", kBase + sxb("0x80012342", "0x3C00FF60") + sxb("0x80012340", "0x2402FF60"), "",
       [](const GameConfig& gc) {
         ASSERT_EQ(gc.signed_x_bounds.size(), 2u);
         // Entries stay in file order, not sorted by address. This address is no multiple of 4 and
         // still loads, whereas a draw-distance clamp at such an address is refused.
         EXPECT_EQ(gc.signed_x_bounds[0].address, 0x80012342u);
         EXPECT_EQ(gc.signed_x_bounds[1].expected, 0x2402FF60u);
       }},
      {"ORI imm 0", kBase + sxb("0", "0x34020000"),
       "{P}: [[widescreen.signed_x_bound]] ADDIU/ORI expected must have a non-zero signed screen edge"},
      {"ADDIU to $zero", kBase + sxb("0", "0x240000A0"),
       "{P}: [[widescreen.signed_x_bound]] ADDIU/ORI expected must not write $zero"},
      {"ADDIU rs", kBase + sxb("0", "0x246200A0"),
       "{P}: [[widescreen.signed_x_bound]] ADDIU/ORI expected must use rs=$zero"},
      {"ADDI", kBase + sxb("0", "0x200200A0"), "{P}: [[widescreen.signed_x_bound]] expected must be LUI or ADDIU/ORI"},
      {"duplicate alias", kBase + sxb("0x80012340", "0x3C02FF60") + sxb("0xA0012340", "0x3C02FF60"),
       "{P}: duplicate [[widescreen.signed_x_bound]] address 0xA0012340"},
      {"seventy", kBase + seventy, "", [](const GameConfig& gc) { EXPECT_EQ(gc.signed_x_bounds.size(), 70u); }},
      {"missing expected", kBase + "[[widescreen.signed_x_bound]]\naddress = \"0\"\n", "key \"expected\" not found",
       nullptr, true},
  });
}

TEST_F(WidescreenTableTest, DrawDistanceClamps) {
  // 0x28850064 is SLTI with rs = 4 and rt = 5, so it reads register 4 and writes 5. 0x00041080 is
  // SLL with rt = 4 and rd = 2, so it reads 4 and writes 2. Naming the written register is an
  // error. Two rows carry several mistakes to pin the order of checks: a duplicate address is
  // reported before a bad reg, and an [audio] error before any clamp error.
  run_rows({
      {"SLTI reads rs",
       kBase + clamp("0x80012340", "0x28850064", "4", "2147483647") +
           clamp("0x80012344", "0x00041080", "4", "-2147483648"),
       "",
       [](const GameConfig& gc) {
         ASSERT_EQ(gc.draw_clamp_sites.size(), 2u);
         EXPECT_EQ(gc.draw_clamp_sites[0].reg, 4u);
         EXPECT_EQ(gc.draw_clamp_sites[0].max, 2147483647);
         // The lowest 32-bit value is built by subtraction because 2147483648 does not fit an int,
         // so negating that literal would give a wider type.
         EXPECT_EQ(gc.draw_clamp_sites[1].max, -2147483647 - 1);
       }},
      {"SLTI rt not read", kBase + clamp("0x80012340", "0x28850064", "5", "1"),
       "{P}: draw-distance clamp at 0x80012340: expected 0x28850064 must be an ALU instruction that reads reg 5"},
      {"SLL rd not read", kBase + clamp("0x80012340", "0x00041080", "2", "1"),
       "{P}: draw-distance clamp at 0x80012340: expected 0x00041080 must be an ALU instruction that reads reg 2"},
      {"reg 0", kBase + clamp("0x80012340", "0x28850064", "0", "1"),
       "{P}: draw-distance clamp at 0x80012340: reg must be 1..31"},
      {"reg 32", kBase + clamp("0x80012340", "0x28850064", "32", "1"),
       "{P}: draw-distance clamp at 0x80012340: reg must be 1..31"},
      {"max too big", kBase + clamp("0x80012340", "0x28850064", "4", "2147483648"),
       "{P}: draw-distance clamp at 0x80012340: max is not a signed 32-bit value"},
      {"unaligned", kBase + clamp("0x80012342", "0x28850064", "4", "1"),
       "{P}: draw-distance clamp address 0x80012342 is not instruction-aligned"},
      {"duplicate before reg", kBase + clamp("0x80012340", "0x28850064", "4", "1") + clamp("0xA0012340", "0", "0", "1"),
       "{P}: duplicate draw-distance clamp address 0xA0012340"},
      {"runtime error comes first", kBase + "[audio]\nbuffer_ms = 1\n" + clamp("0x80012342", "0", "0", "0"),
       "[audio] buffer_ms out of range (30..500): 1"},
      {"no clamp array", kBase + "[draw_distance]\nother = 1\n", ""},
  });
}

}  // namespace
}  // namespace cvtest
