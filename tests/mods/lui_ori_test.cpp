// Typed MIPS LUI/ORI guards, with the instruction bytes made by the cross-assembler.
#include "config/mips_asm.h"
#include "mods/manifest/mod_encodings.h"
#include "mods_fixture.h"

namespace cvtest {
namespace {

using namespace CorvalineV4;

// Writes each word least significant byte first as two lowercase hex digits per byte, the order in
// which a little-endian MIPS program holds it in memory. lui $t0, 0x1234 is the word 0x3C081234
// and comes out as "3412083c". Words keep their order, so the first instruction fills the first 8
// digits.
std::string pair_hex(const std::vector<uint32_t>& words) {
  std::string hex;
  char buf[3];
  for (uint32_t w : words) {
    for (int i = 0; i < 4; ++i) {
      // The mask matters because buf holds two digits and a terminator: without it, 0x3C081234
      // shifted by 0 would be cut to its leading "3c" instead of giving "34".
      std::snprintf(buf, sizeof buf, "%02x", (w >> (8 * i)) & 0xFF);
      hex += buf;
    }
  }
  return hex;
}

// Runs each pair through three routes that must agree: the predicate on raw bytes, a replace_from
// patch and a sparse field. Rows after the loop keep one linked pair and vary its address, offset,
// addend, guard length, target or neighbouring fields.
TEST_F(ManifestTest, LuiOriGuardsFromTheAssembler) {
  const struct {
    const char* what;
    std::vector<std::string> lines;
    bool linked;
  } pairs[] = {
      {"t0 pair", {"lui $t0, 0x1234", "ori $t0, $t0, 0x5678"}, true},
      {"ra pair", {"lui $ra, 0xffff", "ori $ra, $ra, 0xffff"}, true},
      {"at pair", {"lui $at, 0", "ori $at, $at, 0"}, true},
      {"register 0", {"lui $zero, 0x1234", "ori $zero, $zero, 0x5678"}, false},
      {"ori on another target", {"lui $t0, 0x1234", "ori $t1, $t0, 0x5678"}, false},
      {"ori from another source", {"lui $t0, 0x1234", "ori $t0, $t1, 0x5678"}, false},
      {"addiu in place of ori", {"lui $t0, 0x1234", "addiu $t0, $t0, 0x5678"}, false},
      {"lui then lui", {"lui $t0, 0x1234", "lui $t0, 0x5678"}, false},
      {"ori then lui", {"ori $t0, $t0, 0x5678", "lui $t0, 0x1234"}, false},
  };
  // The option spans the full unsigned 32-bit range, so it fits the encoding exactly as long as no
  // addend is applied.
  const std::string base = head(9) + kFeature + int_option("n", "min = 0\nmax = 4294967295\ndefault = 0");
  std::vector<Row> rows;
  for (const auto& p : pairs) {
    const std::vector<uint32_t> words = mips_assemble(p.lines, dir_);
    // Must stop the test on failure: the predicate below receives a bare pointer with no length,
    // and a pair needs 8 bytes.
    ASSERT_EQ(words.size(), 2u) << p.what;
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(mod_parse_hex(pair_hex(words), bytes));
    EXPECT_EQ(mod_is_linked_lui_ori(bytes.data()), p.linked) << p.what;
    const std::string expected = "expected = \"" + pair_hex(words) + "\"\n";
    rows.push_back({p.what,
                    base + "[[patch]]\nfeature = \"f\"\ntarget = \"main_exe\"\naddress = 2147549184\n" + expected +
                        "replace_from = {option = \"n\", encoding = \"mips_lui_ori_u32\"}\n",
                    p.linked ? "" : "typed MIPS encoding guard is not a linked LUI/ORI register pair"});
    // Four zero bytes come first and the field starts at offset 4, so a linked pair is accepted
    // only if it is looked up at the field's offset, not at the start of the guard.
    rows.push_back({p.what,
                    base + "[[patch]]\nfeature = \"f\"\ntarget = \"main_exe\"\naddress = 2147549184\n"
                           "expected = \"00000000" + pair_hex(words) + "\"\n"
                           "fields = [{offset = 4, option = \"n\", encoding = \"mips_lui_ori_u32\"}]\n",
                    p.linked ? "" : "sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard without an addend"});
  }
  // Assembles to "0180023c10004234": the immediates are bytes 0-1 and 4-5, the register and opcode
  // bits bytes 2-3 and 6-7. The overlap rows below depend on this layout.
  const std::string linked = pair_hex(mips_assemble({"lui $v0, 0x8001", "ori $v0, $v0, 0x0010"}, dir_));
  const std::string sparse_msg = "sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard without an addend";
  const std::string from_msg =
      "typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at offset zero without an addend";
  // The address is pasted unquoted so that TOML reads it as an integer.
  auto patch = [&](const std::string& address, const std::string& expected, const std::string& form) {
    return base + "[[patch]]\nfeature = \"f\"\ntarget = \"main_exe\"\naddress = " + address + "\nexpected = \"" + expected +
           "\"\n" + form + "\n";
  };
  rows.push_back({"replace_from misaligned", patch("2147549186", linked, "replace_from = {option = \"n\", encoding = \"mips_lui_ori_u32\"}"),
                  from_msg});
  rows.push_back({"sparse misaligned address", patch("2147549185", "00000000" + linked,
                                                     "fields = [{offset = 4, option = \"n\", encoding = \"mips_lui_ori_u32\"}]"),
                  sparse_msg});
  // The address is aligned here, but offset 2 puts the pair at 0x80010002. The guard is 2 + 8 + 2
  // = 12 bytes, so its length is not the reason for the refusal.
  rows.push_back({"sparse misaligned offset", patch("2147549184", "0000" + linked + "0000",
                                                    "fields = [{offset = 2, option = \"n\", encoding = \"mips_lui_ori_u32\"}]"),
                  sparse_msg});
  rows.push_back({"addend 0, then a literal on the second immediate", patch("2147549184", linked,
                                              "fields = [{option = \"n\", encoding = \"mips_lui_ori_u32\", addend = 0}, "
                                              "{offset = 4, replace = \"00\"}]"),
                  "sparse patch fields overlap"});
  // 4294967295 + 1 no longer fits in 32 bits, so the range check answers rather than the guard
  // check.
  rows.push_back({"sparse addend 1", patch("2147549184", linked,
                                           "fields = [{option = \"n\", encoding = \"mips_lui_ori_u32\", addend = 1}]"),
                  "sparse dynamic field option range/addend does not fit encoding"});
  // Leaves a 6-byte guard, 4 from the LUI and 2 zeros, where the field needs 8.
  rows.push_back({"sparse pair past the guard", patch("2147549184", linked.substr(0, 8) + "0000",
                                                      "fields = [{option = \"n\", encoding = \"mips_lui_ori_u32\"}]"),
                  sparse_msg});
  rows.push_back({"sparse on a disc target",
                  base + "[[patch]]\nfeature = \"f\"\ntarget = \"disc_raw\"\noffset = 0\nexpected = \"" + linked +
                      "\"\nfields = [{option = \"n\", encoding = \"mips_lui_ori_u32\"}]\n",
                  sparse_msg});
  // Literals at bytes 2-3 and 6-7 touch neither immediate, so all three fields are kept.
  rows.push_back({"literal over the register bytes", patch("2147549184", linked,
                                                           "fields = [{option = \"n\", encoding = \"mips_lui_ori_u32\"}, "
                                                           "{offset = 2, replace = \"0300\"}, {offset = 6, replace = \"6334\"}]"),
                  "", false, [](const ModPackage& p) { EXPECT_EQ(p.patches.at(0).fields.size(), 3u); }});
  // Two bytes from offset 1 cover bytes 1-2, and byte 1 is the high half of the first immediate.
  rows.push_back({"literal over an immediate", patch("2147549184", linked,
                                                     "fields = [{option = \"n\", encoding = \"mips_lui_ori_u32\"}, "
                                                     "{offset = 1, replace = \"0000\"}]"),
                  "sparse patch fields overlap"});
  // The literal is listed before the typed field, so the overlap has to be found whatever the
  // order in the list.
  rows.push_back({"literal over the second immediate", patch("2147549184", linked,
                                                             "fields = [{offset = 5, replace = \"00\"}, "
                                                             "{option = \"n\", encoding = \"mips_lui_ori_u32\"}]"),
                  "sparse patch fields overlap"});
  run_rows(rows);
}

}  // namespace
}  // namespace cvtest
