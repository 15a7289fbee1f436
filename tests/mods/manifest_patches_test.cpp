// [[patch]]: targets, expected bytes, the three forms, placement and gates.
#include "mods_fixture.h"

namespace cvtest {
namespace {

using namespace CorvalineV4;

// Builds one [[patch]] owned by feature f, so the text before it has to declare f, as kFeature
// does. form is inserted as raw TOML and may hold none, one or several of replace, replace_from
// and fields, plus keys such as order or when_integer. That freedom is what the rows on the number
// of forms rely on.
std::string patch(const std::string& target_keys, const std::string& expected, const std::string& form) {
  // The closing newline lets several patches be joined into one manifest, as the row on running
  // indexes does with three.
  return "[[patch]]\nfeature = \"f\"\n" + target_keys + "\nexpected = \"" + expected + "\"\n" + form + "\n";
}
// Address 0 is valid and aligned to a word, so rows about hex, forms or encodings cannot fail on
// placement.
const std::string kMain = "target = \"main_exe\"\naddress = 0";
// The words are stored little-endian: lui is 0x3C081234 and so appears as 34 12 08 3C. Both
// instructions use t0, which makes them a linked pair for the typed MIPS encoding.
const std::string kLuiOri = "3412083c78560835";  // lui t0, 0x1234 ; ori t0, t0, 0x5678

// Placement is tested on both sides of each limit. A raw sector has 2352 bytes, so two bytes at
// 2350 end exactly on the boundary and three cross it; 4702 repeats this for the second sector. A
// user sector has 2048 bytes, so two bytes fit at 2046 but not at 2047. The target name disc is
// accepted and stored as disc_raw.
TEST_F(ManifestTest, PatchTargetsAndLiteralForm) {
  // Format 9 is the highest one the reader accepts, so gates that ask for a newer format, like the
  // one on prepare, stay out of these rows.
  const std::string base = head(9) + kFeature;
  // 10101763080192 is 2^32 times 2352, the first raw offset whose sector number no longer fits 32
  // bits; one sector less still passes. For main_exe, 4294967292 plus four bytes ends at 2^32 and
  // is allowed, a fifth byte is not. Offsets near 2^63 would overflow a signed sum of offset and
  // length, so the limits must be compared without it. 2^63 - 1 is byte 2047 of its user sector,
  // so the crossing message comes before the sector range.
  run_rows({
      {"literal", base + patch(kMain, "00 11_22", "replace = \"aAbBcC\"\norder = 7"), "", false,
       [](const ModPackage& p) {
         const ModPatch& m = p.patches.at(0);
         // The space and the underscore in the hex text are separators and are skipped, so "00
         // 11_22" gives three bytes. The replacement has to match that length after decoding.
         EXPECT_EQ(m.expected, (std::vector<uint8_t>{0x00, 0x11, 0x22}));
         EXPECT_EQ(m.replace, (std::vector<uint8_t>{0xAA, 0xBB, 0xCC}));
         // An explicit order wins over the index of the patch, which would be 0 here.
         EXPECT_EQ(m.order, 7);
       }},
      {"unknown feature", head(9) + kFeature + "[[patch]]\nfeature = \"g\"\n", "patch references unknown feature"},
      {"main_exe negative", base + patch("target = \"main_exe\"\naddress = -1", "00", "replace = \"01\""),
       "patch address is negative"},
      {"disc_raw negative", base + patch("target = \"disc_raw\"\noffset = -1", "00", "replace = \"01\""),
       "patch offset is negative"},
      {"disc_user negative", base + patch("target = \"disc_user\"\noffset = -1", "00", "replace = \"01\""),
       "patch offset is negative"},
      {"disc short form", base + patch("target = \"disc\"\noffset = 2350", "0000", "replace = \"0101\""), "", false,
       [](const ModPackage& p) { EXPECT_EQ(p.patches.at(0).target, kModTargetDiscRaw); }},
      {"disc short form crossing", base + patch("target = \"disc\"\noffset = 2350", "000000", "replace = \"010101\""),
       "disc patch may not cross a sector boundary"},
      {"disc_raw crossing", base + patch("target = \"disc_raw\"\noffset = 4702", "000000", "replace = \"010101\""),
       "disc patch may not cross a sector boundary"},
      {"disc_user end of sector", base + patch("target = \"disc_user\"\noffset = 2046", "0000", "replace = \"0101\""), ""},
      {"disc_user crossing", base + patch("target = \"disc_user\"\noffset = 2047", "0000", "replace = \"0101\""),
       "disc patch may not cross a sector boundary"},
      {"disc_raw LBA 2^32 - 1", base + patch("target = \"disc_raw\"\noffset = 10101763077840", "00", "replace = \"01\""), ""},
      {"disc_raw LBA 2^32", base + patch("target = \"disc_raw\"\noffset = 10101763080192", "00", "replace = \"01\""),
       "disc patch LBA exceeds runtime index range"},
      {"disc_raw offset near 2^63", base + patch("target = \"disc_raw\"\noffset = 9223372036854775807", "00", "replace = \"01\""),
       "disc patch LBA exceeds runtime index range"},
      {"disc_user offset near 2^63 crossing", base + patch("target = \"disc_user\"\noffset = 9223372036854775807", "0000", "replace = \"0101\""),
       "disc patch may not cross a sector boundary"},
      {"main_exe ends at 2^32", base + patch("target = \"main_exe\"\naddress = 4294967292", "00000000", "replace = \"01010101\""), ""},
      {"main_exe past 2^32", base + patch("target = \"main_exe\"\naddress = 4294967292", "0000000000", "replace = \"0101010101\""),
       "main_exe patch exceeds 32-bit guest address space"},
      {"main_exe near 2^63", base + patch("target = \"main_exe\"\naddress = 9223372036854775807", "00", "replace = \"01\""),
       "main_exe patch exceeds 32-bit guest address space"},
      {"other target", base + patch("target = \"rom\"", "00", "replace = \"01\""),
       "patch target must be main_exe, disc_raw, or disc_user"},
      {"main_exe without address", base + patch("target = \"main_exe\"\noffset = 0", "00", "replace = \"01\""),
       "key \"address\" not found", true},
      {"expected empty", base + patch(kMain, "", "replace = \"\""), "patch expected must be non-empty hex"},
      {"expected odd", base + patch(kMain, "abc", "replace = \"01\""), "patch expected must be non-empty hex"},
      {"expected not hex", base + patch(kMain, "0g", "replace = \"01\""), "patch expected must be non-empty hex"},
      {"no form", base + patch(kMain, "00", ""), "patch requires exactly one of replace, replace_from, or fields"},
      {"replace and fields", base + patch(kMain, "00", "replace = \"01\"\nfields = []"),
       "patch requires exactly one of replace, replace_from, or fields"},
      {"replace shorter", base + patch(kMain, "0000", "replace = \"01\""),
       "patch expected/replace must be equal-length non-empty hex"},
      {"replace not hex", base + patch(kMain, "00", "replace = \"zz\""),
       "patch expected/replace must be equal-length non-empty hex"},
      {"orders follow the running index", base + patch(kMain, "00", "replace = \"01\"") + patch(kMain, "00", "replace = \"01\"") +
                                              patch(kMain, "00", "replace = \"01\"\norder = \"x\""),
       "", false,
       [](const ModPackage& p) {
         // Without an order key a patch takes its position in the manifest, so later patches get
         // higher orders.
         ASSERT_EQ(p.patches.size(), 3u);
         EXPECT_EQ(p.patches[0].order, 0);
         EXPECT_EQ(p.patches[1].order, 1);
         // The third patch gives its order as a string. That is not an error: the value is ignored
         // and the index 2 is used.
         EXPECT_EQ(p.patches[2].order, 2);
       }},
  });
}

// replace_from takes the replacement from an integer option. The reader must prove in advance that
// the lowest and the highest option value, each with the addend, fit the encoding, so no later
// choice of the user can fail to encode.
TEST_F(ManifestTest, PatchReplaceFrom) {
  // n fills one byte exactly, b has the wrong type, big spans the whole signed 64-bit range, and
  // top holds just the two highest values. With big an addend of 1 or -1 already leaves 64 bits.
  // With top, 2^63 - 2 plus 2^63 - 1 would wrap to -3, so the sum needs a checked addition.
  const std::string base = head(9) + kFeature + int_option("n", "min = 0\nmax = 255\ndefault = 0") + bool_option("b") +
                           int_option("big", "min = -9223372036854775808\nmax = 9223372036854775807\ndefault = 0") +
                           int_option("top", "min = 9223372036854775806\nmax = 9223372036854775807\ndefault = 9223372036854775806");
  // The default guard is four zero bytes, so a u8 fits at offset 3 while a u16le there would need
  // a fifth byte.
  auto from = [&](const std::string& keys, const std::string& expected = "00000000", const std::string& at = kMain) {
    return base + patch(at, expected, "replace_from = {" + keys + "}");
  };
  // n runs from 0 to 255. As u8 an addend of 1 reaches 256 and an addend of -1 reaches -1, so both
  // are refused, while u16le holds 256. The MIPS rows use a small range that would fit, so it is
  // the rule of the encoding that refuses them: main_exe, exactly the eight bytes of the pair, no
  // addend.
  run_rows({
      {"u8 addend 0", from("option = \"n\", encoding = \"u8\", offset = 3"), "", false,
       [](const ModPackage& p) {
         const ModPatch& m = p.patches.at(0);
         EXPECT_EQ(m.replace_from_option, "n");
         EXPECT_EQ(m.replace_from_encoding, kModEncodingU8);
         // The offset counts bytes from the start of the expected bytes, so 3 is the last position
         // inside the four-byte guard.
         EXPECT_EQ(m.replace_from_offset, 3);
       }},
      {"u8 addend 1", from("option = \"n\", encoding = \"u8\", addend = 1"), "replace_from option range/addend does not fit encoding"},
      {"u8 addend -1", from("option = \"n\", encoding = \"u8\", addend = -1"), "replace_from option range/addend does not fit encoding"},
      {"u16le addend 1", from("option = \"n\", encoding = \"u16le\", addend = 1"), ""},
      {"full range plus 1 overflows", from("option = \"big\", encoding = \"u32le\", addend = 1"),
       "replace_from option range/addend does not fit encoding"},
      {"min + addend below minimum overflows", from("option = \"big\", encoding = \"u32le\", addend = -1"),
       "replace_from option range/addend does not fit encoding"},
      {"near 2^63 plus max addend", from("option = \"top\", encoding = \"u32le\", addend = 9223372036854775807"),
       "replace_from option range/addend does not fit encoding"},
      {"unknown key", from("option = \"n\", encoding = \"u8\", scale = 2"), "replace_from has unknown field: scale"},
      {"not a table", base + patch(kMain, "00", "replace_from = \"n\""), "toml::value::as_table(): ", true},
      {"negative offset", from("option = \"n\", encoding = \"u8\", offset = -1"), "replace_from offset must not be negative"},
      {"offset near 2^63", from("option = \"n\", encoding = \"u8\", offset = 9223372036854775807"),
       "replace_from value exceeds expected byte range"},
      {"offset past the end", from("option = \"n\", encoding = \"u16le\", offset = 3"),
       "replace_from value exceeds expected byte range"},
      {"encoding in capitals", from("option = \"n\", encoding = \"U8\""), "replace_from encoding is unsupported"},
      {"encoding u24", from("option = \"n\", encoding = \"u24le\""), "replace_from encoding is unsupported"},
      {"boolean option", from("option = \"b\", encoding = \"u8\""), "replace_from must reference a same-feature integer option"},
      {"missing option", from("encoding = \"u8\""), "key \"option\" not found", true},
      {"mips not main_exe", from("option = \"n\", encoding = \"mips_lui_ori_u32\"", kLuiOri, "target = \"disc_raw\"\noffset = 0"),
       "typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at offset zero without an addend"},
      {"mips twelve bytes", from("option = \"n\", encoding = \"mips_lui_ori_u32\"", kLuiOri + "00000000"),
       "typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at offset zero without an addend"},
      {"mips with addend", from("option = \"n\", encoding = \"mips_lui_ori_u32\", addend = 1", kLuiOri),
       "typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at offset zero without an addend"},
  });
}

// A sparse patch changes several pieces inside one expected guard. Each field is either literal
// bytes or an encoded option, must stay within the guard and must not share a byte with another
// field.
TEST_F(ManifestTest, PatchSparseFields) {
  const std::string base = head(9) + kFeature + int_option("n", "min = 0\nmax = 255\ndefault = 0") + bool_option("b");
  // The default guard has eight bytes, offsets 0 to 7, so two bytes at offset 7 run past it.
  auto fields = [&](const std::string& list, const std::string& expected = "0000000000000000", const std::string& at = kMain) {
    // list is placed between the brackets as written, so an empty string gives an empty array and
    // "1" gives an entry that is not a table.
    return base + patch(at, expected, "fields = [" + list + "]");
  };
  // An addend beside replace already counts as mixing the two kinds, and an addend alone counts as
  // an unfinished dynamic field. 9223372036854775804 is a multiple of four, so alignment alone
  // does not refuse it and the end of the field has to be computed without overflow. In the row
  // with the high address the field message wins over the address range. A u16le at 0 covers bytes
  // 0 and 1 and collides with a literal at 1, while bytes 2 to 3 followed by 4 merely touch.
  run_rows({
      {"literal and dynamic", fields("{replace = \"ff\"}, {offset = 2, option = \"n\", encoding = \"u16le\", addend = 3}"), "",
       false,
       [](const ModPackage& p) {
         const ModPatch& m = p.patches.at(0);
         ASSERT_EQ(m.fields.size(), 2u);
         // This field gives no offset and is accepted at the start of the guard, so an absent
         // offset means 0.
         EXPECT_EQ(m.fields[0].replace, std::vector<uint8_t>{0xFF});
         EXPECT_EQ(m.fields[1].offset, 2);
         EXPECT_EQ(m.fields[1].encoding, kModEncodingU16le);
         // The highest value is 255 + 3 = 258, which is why this field needs u16le and would be
         // refused as u8.
         EXPECT_EQ(m.fields[1].addend, 3);
       }},
      {"empty", fields(""), "sparse patch fields must not be empty"},
      {"not an array", base + patch(kMain, "00", "fields = {replace = \"01\"}"), "toml::value::as_array(): ", true},
      {"field not a table", fields("1"), "toml::value::as_table(): ", true},
      {"unknown key", fields("{replace = \"ff\", width = 1}"), "sparse patch field has unknown field: width"},
      {"negative offset", fields("{offset = -1, replace = \"ff\"}"), "sparse patch field offset must not be negative"},
      {"replace with option", fields("{replace = \"ff\", option = \"n\"}"),
       "sparse patch field requires exactly one of literal replace or option encoding"},
      {"replace with addend", fields("{replace = \"ff\", addend = 1}"),
       "sparse patch field requires exactly one of literal replace or option encoding"},
      {"nothing", fields("{offset = 1}"), "sparse patch field requires exactly one of literal replace or option encoding"},
      {"encoding without option", fields("{encoding = \"u8\"}"), "sparse dynamic field requires option and encoding"},
      {"option without encoding", fields("{option = \"n\"}"), "sparse dynamic field requires option and encoding"},
      {"addend alone", fields("{addend = 1}"), "sparse dynamic field requires option and encoding"},
      {"literal empty", fields("{replace = \"\"}"), "sparse patch literal field must be non-empty hex"},
      {"literal odd", fields("{replace = \"f\"}"), "sparse patch literal field must be non-empty hex"},
      {"bad encoding", fields("{option = \"n\", encoding = \"s8\"}"), "sparse dynamic field encoding is unsupported"},
      {"boolean option", fields("{option = \"b\", encoding = \"u8\"}"),
       "sparse dynamic field must reference a same-feature integer option"},
      {"range", fields("{option = \"n\", encoding = \"u8\", addend = 1}"),
       "sparse dynamic field option range/addend does not fit encoding"},
      {"exceeds guard", fields("{offset = 7, option = \"n\", encoding = \"u16le\"}"), "sparse patch field exceeds expected guard"},
      {"literal exceeds guard", fields("{offset = 7, replace = \"0000\"}"), "sparse patch field exceeds expected guard"},
      {"offset near 2^63", fields("{offset = 9223372036854775807, replace = \"00\"}"), "sparse patch field exceeds expected guard"},
      {"dynamic offset near 2^63", fields("{offset = 9223372036854775807, option = \"n\", encoding = \"u32le\"}"),
       "sparse patch field exceeds expected guard"},
      {"typed field offset near 2^63", fields("{offset = 9223372036854775804, option = \"n\", encoding = \"mips_lui_ori_u32\"}"),
       "sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard without an addend"},
      {"typed field at 2^63 - 1 on a high address",
       base + patch("target = \"main_exe\"\naddress = 9223372036854775807", "0000000000000000",
                    "fields = [{offset = 9223372036854775807, option = \"n\", encoding = \"mips_lui_ori_u32\"}]"),
       "sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard without an addend"},
      {"u16le at 0 and literal at 1 overlap", fields("{option = \"n\", encoding = \"u16le\"}, {offset = 1, replace = \"00\"}"),
       "sparse patch fields overlap"},
      {"literal then literal overlap", fields("{offset = 2, replace = \"0000\"}, {offset = 3, replace = \"00\"}"),
       "sparse patch fields overlap"},
      {"adjacent fields", fields("{offset = 2, replace = \"0000\"}, {offset = 4, replace = \"00\"}"), ""},
  });
}

// when_integer ties a patch to a comparison on an option of the same feature. The rows keep out
// conditions that cannot depend on the choice of the user in a sensible way, such as equality with
// a value that cannot be selected.
TEST_F(ManifestTest, PatchWhenInteger) {
  // With step 5 the selectable values are 0, 5, 10 and so on up to 100, so 7 is within bounds but
  // off the grid.
  const std::string base = head(9) + kFeature + int_option("n", "min = 0\nmax = 100\nstep = 5\ndefault = 0") + bool_option("b");
  // The patch around the condition is a valid literal one, so a refusal can come from the
  // condition alone.
  auto gate = [&](const std::string& keys) {
    return base + patch(kMain, "00", "replace = \"01\"\nwhen_integer = {" + keys + "}");
  };
  // lt 7 is meaningful off the grid because it still separates 5 from 10. eq 7 could never hold
  // and ne 7 would always hold, so both are refused. The bounds are inclusive, 100 passes and 101
  // fails, and they apply to the ordering operators too.
  run_rows({
      {"lt off grid", gate("option = \"n\", op = \"lt\", value = 7"), "", false,
       [](const ModPackage& p) {
         const ModPatch& m = p.patches.at(0);
         // A separate flag is needed because 0 is a valid comparison value and cannot stand for an
         // absent condition.
         EXPECT_TRUE(m.has_when_integer);
         EXPECT_EQ(m.when_integer_op, kModOpLt);
         // The value is kept as written and not rounded to the grid.
         EXPECT_EQ(m.when_integer_value, 7);
       }},
      {"eq off grid", gate("option = \"n\", op = \"eq\", value = 7"), "when_integer equality value is not selectable"},
      {"ne off grid", gate("option = \"n\", op = \"ne\", value = 7"), "when_integer equality value is not selectable"},
      {"ge on grid", gate("option = \"n\", op = \"ge\", value = 100"), ""},
      {"above bounds", gate("option = \"n\", op = \"gt\", value = 101"), "when_integer value is outside option bounds"},
      {"below bounds", gate("option = \"n\", op = \"gt\", value = -1"), "when_integer value is outside option bounds"},
      {"bad op", gate("option = \"n\", op = \"==\", value = 5"), "when_integer op must be eq, ne, lt, le, gt, or ge"},
      {"boolean option", gate("option = \"b\", op = \"eq\", value = 0"), "when_integer must reference a same-feature integer option"},
      {"unknown key", gate("option = \"n\", op = \"eq\", value = 5, step = 1"), "when_integer has unknown field: step"},
      {"missing value", gate("option = \"n\", op = \"eq\""), "key \"value\" not found", true},
  });
}

}  // namespace
}  // namespace cvtest
