// Cull patch tables and the aspect cone.
#include <fmt/format.h>

#include "config/config_fixture.h"

namespace cvtest {
namespace {

using CullPatchesTest = ConfigTest;

// Builds one array-of-tables entry. Address and word are written as quoted strings, because the
// loader reads them as hex text; `more` holds complete further lines, each with its own newline.
// Concatenating several results gives several entries of the same table.
std::string entry(const char* table, const std::string& addr, const std::string& word, const std::string& more) {
  return std::string("[[widescreen.cull.") + table + "]]\naddress = \"" + addr + "\"\nexpected = \"" + word + "\"\n" +
         more;
}
std::string mr(const std::string& addr, const std::string& word, const std::string& mask) {
  return entry("masked_reject", addr, word, "reject_mask = \"" + mask + "\"\n");
}
// The result is written without quotes, so it is a TOML integer and a row can pass -1 to reach the
// range check.
std::string keep(const std::string& addr, const std::string& word, const std::string& result) {
  return entry("keep", addr, word, "result = " + result + "\n");
}
// The operand is quoted and the half extent is not, which makes them a string and an integer in
// the file.
std::string scale(const std::string& addr, const std::string& word, const std::string& op, const std::string& half) {
  return entry("scale", addr, word, "operand = \"" + op + "\"\nhalf_extent = " + half + "\n");
}
std::string angle(const std::string& addr, const std::string& word) { return entry("angle", addr, word, ""); }
// Pads to eight digits, so 0x10000 is written as 0x00010000.
std::string hex(uint32_t v) { return fmt::format("0x{:08X}", v); }

// Checks the limits and messages of the four address tables. Their rules differ: masked_reject and
// angle insist on aligned addresses while keep and scale accept others, and masked_reject stops at
// 256 entries while keep loads 300.
TEST_F(CullPatchesTest, Tables) {
  std::string mr256, mr257, keep300;
  for (int i = 0; i < 257; ++i) {
    // Steps of four keep the addresses aligned and distinct, from 0x10000 to 0x10400. An unaligned
    // or repeated address would be rejected for that reason, and the row with 257 entries would no
    // longer show the size limit.
    const std::string line = mr(hex(0x10000 + 4 * i), "0x14A00003", "1");
    // Takes indexes 0 to 255, so the two texts differ by exactly the one entry that crosses the
    // limit.
    if (i < 256) mr256 += line;
    mr257 += line;
  }
  // Well above 256, to show that the masked_reject limit does not apply to this table.
  for (int i = 0; i < 300; ++i) keep300 += keep(hex(0x10000 + 4 * i), "0x2C820010", "1");
  // Invalid rows are still valid TOML, as run_rows has Python confirm, so the refusal comes from
  // the loader's own rules. Duplicates are found across address forms, and where a message names
  // the address it is the second one as written. Some rows fix the order of checks: SLTI word
  // 0x28850064 with half extent 1025 reports the extent, and only with extent 1 does the word's
  // shape get reported. An unreadable hex word is reported although operand and half_extent are
  // missing too.
  run_rows({
      {"masked reject ok", kBase + mr("0x80012340", "0x14A00003", "0x00000001"), "",
       [](const GameConfig& gc) {
         // Stops this check before the element access below when the list is empty.
         ASSERT_EQ(gc.masked_reject_sites.size(), 1u);
         EXPECT_EQ(gc.masked_reject_sites[0].reject_mask, 1u);
       }},
      {"mask 0", kBase + mr("0x80012340", "0x14A00003", "0"),
       "masked_reject needs aligned BNE reg,zero and nonzero reject_mask"},
      {"BNE zero zero", kBase + mr("0x80012340", "0x1400000F", "1"),
       "masked_reject needs aligned BNE reg,zero and nonzero reject_mask"},
      {"BNE two regs", kBase + mr("0x80012340", "0x14A60003", "1"),
       "masked_reject needs aligned BNE reg,zero and nonzero reject_mask"},
      {"unaligned", kBase + mr("0x80012342", "0x14A00003", "1"),
       "masked_reject needs aligned BNE reg,zero and nonzero reject_mask"},
      {"duplicate", kBase + mr("0x80012340", "0x14A00003", "1") + mr("0x00012340", "0x14A00003", "2"),
       "duplicate masked_reject address"},
      {"256", kBase + mr256, "", [](const GameConfig& gc) { EXPECT_EQ(gc.masked_reject_sites.size(), 256u); }},
      {"257", kBase + mr257, "masked_reject supports at most 256 sites"},
      {"keep SLTIU and unaligned",
       kBase + keep("0x80012342", "0x2C820010", "0") + keep("0x80012340", "0x0000002A", "1"), "",
       [](const GameConfig& gc) { EXPECT_EQ(gc.keep_sites.size(), 2u); }},
      {"keep result -1", kBase + keep("0", "0x2C820010", "-1"), "{P}: [[widescreen.cull.keep]] result must be 0 or 1"},
      {"keep shape", kBase + keep("0", "0x24020001", "1"),
       "{P}: [[widescreen.cull.keep]] expected must be SLT/SLTU/SLTI/SLTIU"},
      {"keep duplicate KSEG1", kBase + keep("0x80012340", "0x2C820010", "1") + keep("0xA0012340", "0x2C820010", "1"),
       "{P}: duplicate [[widescreen.cull.keep]] address 0xA0012340"},
      {"keep 300", kBase + keep300, "", [](const GameConfig& gc) { EXPECT_EQ(gc.keep_sites.size(), 300u); }},
      {"keep and scale share a site",
       kBase + keep("0x80012340", "0x0000002A", "1") + scale("0x80012340", "0x0000002A", "rt", "1024"), "",
       [](const GameConfig& gc) {
         // The same address in keep and scale is accepted, because duplicates are looked for
         // within one table at a time.
         ASSERT_EQ(gc.scale_sites.size(), 1u);
         // The operand is stored as a number: "rt" becomes 1, matching the Python fold in the
         // identity test, which uses 0 for "rs".
         EXPECT_EQ(gc.scale_sites[0].operand, 1u);
         // The largest extent that loads; the row with 1025 below is the first one over it.
         EXPECT_EQ(gc.scale_sites[0].half_extent, 1024u);
       }},
      {"scale capitals", kBase + scale("0", "0x0000002A", "RS", "1"),
       "{P}: [[widescreen.cull.scale]] operand must be rs or rt"},
      {"scale half 0", kBase + scale("0", "0x0000002A", "rs", "0"),
       "{P}: [[widescreen.cull.scale]] half_extent must be 1..1024"},
      {"scale half 1025", kBase + scale("0", "0x28850064", "rs", "1025"),
       "{P}: [[widescreen.cull.scale]] half_extent must be 1..1024"},
      {"scale SLTI after the others", kBase + scale("0", "0x28850064", "rs", "1"),
       "{P}: [[widescreen.cull.scale]] expected must be SLT/SLTU"},
      {"scale duplicate",
       kBase + scale("0x80012341", "0x0000002B", "rs", "1") + scale("0x00012341", "0x0000002B", "rs", "1"),
       "{P}: duplicate [[widescreen.cull.scale]] address 0x00012341"},
      {"angle ok", kBase + angle("0x80012340", "0x24040200"), "",
       [](const GameConfig& gc) { ASSERT_EQ(gc.angle_sites.size(), 1u); }},
      {"angle imm 0", kBase + angle("0x80012340", "0x24040000"),
       "{P}: [[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]"},
      {"angle rs", kBase + angle("0x80012340", "0x24840200"),
       "{P}: [[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]"},
      {"angle unaligned after shape", kBase + angle("0x80012342", "0x24040200"),
       "{P}: cull-angle address 0x80012342 is not instruction-aligned"},
      {"angle duplicate", kBase + angle("0x80012340", "0x24040200") + angle("0xA0012340", "0x24040201"),
       "{P}: duplicate cull-angle address 0xA0012340"},
      {"keep missing result", kBase + entry("keep", "0", "0x2A", ""), "key \"result\" not found", nullptr, true},
      {"bad scale hex", kBase + entry("scale", "0", "?", ""),
       "config field 'widescreen.cull.scale.expected': expected hex string, got '?' (no hex digits)"},
  });
}

// A valid cone table without sites, from which the rows break one value at a time. The numbers sit
// close to the limits: the reserve of 8 is just below the smallest capacity, 9, so lowering that
// capacity to 8 is enough to fail. The masks 0x3, 0xC and 0x30 share no bits, and replacing the
// last with 0x5 collides with both others.
const std::string kCone =
    "[widescreen.cull.aspect_cone]\nforward_addr = \"0x800A0000\"\nobject_type_offset = 12\nobject_reg = 16\n"
    "x_reg = 8\nz_reg = 9\ny_reg = 10\nhysteresis_pixels = 4\nqueue_reserve = 8\n"
    "queue_count_addrs = [\"0x800B0000\", \"0x800B0002\", \"0x800B0004\"]\nqueue_capacities = [9, 16, 16]\n"
    "queue_type_masks = [\"0x3\", \"0xC\", \"0x30\"]\n";

// Returns kBase plus the cone table with one line exchanged. An empty key leaves the table as it
// is, and an empty `line` removes the key altogether. The key must be one that kCone contains,
// since the search result is used unchecked.
std::string cone(const std::string& replace_key, const std::string& line) {
  std::string t = kCone;
  if (!replace_key.empty()) {
    // The newline in front ties the match to the start of a line, so a key cannot match the tail
    // of a longer one.
    const size_t at = t.find("\n" + replace_key + " = ");
    const size_t end = t.find('\n', at + 1);
    // Starts after the matched newline and runs through the one that ends the line. For "x_reg =
    // 8" that is nine characters plus the newline, so removing a key leaves no blank line behind.
    t.replace(at + 1, end - at, line.empty() ? "" : line + "\n");
  }
  // The cone table is the last one in the text, so a plain key appended by a row, such as the
  // empty sites array, still belongs to it.
  return kBase + t;
}

// Keys in `more` fall under this entry, because they come before the next header. Sites have to be
// appended after the cone table's own keys, or those keys would become part of the site.
std::string site(const std::string& addr, const std::string& word, const std::string& more = "") {
  return "[[widescreen.cull.aspect_cone.sites]]\naddress = \"" + addr + "\"\nexpected = \"" + word + "\"\n" + more;
}

TEST_F(CullPatchesTest, AspectCone) {
  // The low half 0x0200 is the immediate, and it serves as the threshold when a site names none.
  const std::string ok_site = site("0x80012340", "0x28620200");  // SLTI $2,$3,512
  // Several rows pin which check answers first. A reserve of 257 exceeds the capacities as well,
  // yet the range message appears; a capacity of -1 is reported as negative, while 0 gets the [1,
  // 32767] message. The immediate 0x8000 in 0x28628000 is -32768 as a signed value, so it cannot
  // serve as a threshold, but the same word loads once the site gives 1023 itself. An explicit
  // threshold does not rescue a word of the wrong shape, as the SLT with a shift field shows.
  run_rows({
      {"table and sites",
       cone("", "") + ok_site +
           site("0x80012344", "0x0062102A",
                "cosine_threshold = 100\nx_reg = 4\n"
                "queue_guard = false\n"),
       "",
       [](const GameConfig& gc) {
         const AspectConeConfig& c = gc.aspect_cone;
         EXPECT_EQ(c.forward_addr, 0x800A0000u);
         EXPECT_EQ(c.object_type_offset, 12u);
         EXPECT_EQ(c.hysteresis_pixels, 4u);
         EXPECT_EQ(c.queue_capacities[0], 9);
         EXPECT_EQ(c.queue_type_masks[2], 0x30u);
         ASSERT_EQ(gc.aspect_cone_sites.size(), 2u);
         // The first site gives no threshold, so 512 comes from its SLTI word.
         EXPECT_EQ(gc.aspect_cone_sites[0].cosine_threshold, 512);
         // Registers the site leaves out are taken from the cone table, here object_reg 16 and
         // x_reg 8.
         EXPECT_EQ(gc.aspect_cone_sites[0].object_reg, 16);
         EXPECT_EQ(gc.aspect_cone_sites[0].x_reg, 8);
         // The guard is on unless a site turns it off.
         EXPECT_TRUE(gc.aspect_cone_sites[0].queue_guard);
         // SLT compares two registers and carries no immediate, so this site has to state its
         // threshold.
         EXPECT_EQ(gc.aspect_cone_sites[1].cosine_threshold, 100);
         // The site's own register wins over the table's 8.
         EXPECT_EQ(gc.aspect_cone_sites[1].x_reg, 4);
         EXPECT_FALSE(gc.aspect_cone_sites[1].queue_guard);
       }},
      {"empty sites array", cone("", "") + "sites = []\n", "", nullptr},
      {"wrong-typed optionals count as absent",
       cone("hysteresis_pixels", "hysteresis_pixels = \"x\"") +
           site("0", "0x28620200", "cosine_threshold = \"y\"\nqueue_guard = 1\n"),
       "",
       [](const GameConfig& gc) {
         // The string replaces the 4 from kCone and is ignored, which leaves the default 0 instead
         // of an error.
         EXPECT_EQ(gc.aspect_cone.hysteresis_pixels, 0u);
         // The string "y" is passed over and the immediate of the word is used, as if the key were
         // not there.
         EXPECT_EQ(gc.aspect_cone_sites[0].cosine_threshold, 512);
         EXPECT_TRUE(gc.aspect_cone_sites[0].queue_guard);
       }},
      {"no sites", cone("", ""), "{P}: [widescreen.cull.aspect_cone] requires at least one [[...sites]] entry"},
      {"offset", cone("object_type_offset", "object_type_offset = 65536"),
       "{P}: [widescreen.cull.aspect_cone] object_type_offset must be in [0, 65535]"},
      {"table register 40", cone("x_reg", "x_reg = 40"),
       "{P}: [widescreen.cull.aspect_cone] register indices must be in [0, 31]"},
      {"table register -1", cone("y_reg", "y_reg = -1"),
       "{P}: [widescreen.cull.aspect_cone] register indices must be in [0, 31]"},
      {"reserve 257", cone("queue_reserve", "queue_reserve = 257"),
       "{P}: [widescreen.cull.aspect_cone] hysteresis_pixels and queue_reserve must be in [0, 256]"},
      {"forward odd", cone("forward_addr", "forward_addr = \"0x800A0001\""),
       "{P}: [widescreen.cull.aspect_cone] forward_addr must be halfword-aligned"},
      {"two count addrs", cone("queue_count_addrs", "queue_count_addrs = [\"0\", \"2\"]"),
       "{P}: [widescreen.cull.aspect_cone] queue_count_addrs must contain exactly three values"},
      {"two capacities", cone("queue_capacities", "queue_capacities = [9, 16]"),
       "{P}: [widescreen.cull.aspect_cone] queue_capacities must contain exactly three values"},
      {"negative capacity", cone("queue_capacities", "queue_capacities = [9, -1, 16]"),
       "{P}: [widescreen.cull.aspect_cone] queue_capacities values must be non-negative"},
      {"four masks", cone("queue_type_masks", "queue_type_masks = [\"1\", \"2\", \"4\", \"8\"]"),
       "{P}: [widescreen.cull.aspect_cone] queue_type_masks must contain exactly three values"},
      {"odd count addr", cone("queue_count_addrs", "queue_count_addrs = [\"0\", \"3\", \"4\"]"),
       "{P}: [widescreen.cull.aspect_cone] queue_count_addrs values must be halfword-aligned"},
      {"capacity 0", cone("queue_capacities", "queue_capacities = [9, 0, 16]"),
       "{P}: [widescreen.cull.aspect_cone] queue_capacities values must be in [1, 32767]"},
      {"reserve not below capacity", cone("queue_capacities", "queue_capacities = [8, 16, 16]"),
       "{P}: [widescreen.cull.aspect_cone] queue_reserve must be smaller than every queue capacity"},
      {"masks overlap", cone("queue_type_masks", "queue_type_masks = [\"0x3\", \"0xC\", \"0x5\"]"),
       "{P}: [widescreen.cull.aspect_cone] queue_type_masks must not overlap"},
      {"missing forward", cone("forward_addr", ""), "key \"forward_addr\" not found", nullptr, true},
      {"SLTIU site", cone("", "") + site("0", "0x2C620200"),
       "{P}: [[widescreen.cull.aspect_cone.sites]] expected must be signed SLTI or SLT"},
      {"SLT with shift", cone("", "") + site("0", "0x0000006A", "cosine_threshold = 5\n"),
       "{P}: [[widescreen.cull.aspect_cone.sites]] expected must be signed SLTI or SLT"},
      {"SLT needs threshold", cone("", "") + site("0", "0x0062102A"),
       "{P}: [[widescreen.cull.aspect_cone.sites]] cosine_threshold must be in [1, 1023] (and is required for SLT)"},
      {"negative SLTI immediate", cone("", "") + site("0", "0x28628000"),
       "{P}: [[widescreen.cull.aspect_cone.sites]] cosine_threshold must be in [1, 1023] (and is required for SLT)"},
      {"negative SLTI immediate with threshold", cone("", "") + site("0", "0x28628000", "cosine_threshold = 1023\n"),
       ""},
      {"site x_reg 40", cone("", "") + site("0", "0x28620200", "x_reg = 40\n"),
       "{P}: [[widescreen.cull.aspect_cone.sites]] x_reg must be in [0, 31]"},
      {"site unaligned", cone("", "") + site("0x80012342", "0x28620200"),
       "{P}: aspect-cone address 0x80012342 is not instruction-aligned"},
      {"site duplicate", cone("", "") + ok_site + site("0x00012340", "0x28620200"),
       "{P}: duplicate aspect-cone address 0x00012340"},
  });
}

}  // namespace
}  // namespace cvtest
