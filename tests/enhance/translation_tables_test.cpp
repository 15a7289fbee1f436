// The translation files and the tables they load into: hex decoding, the full-width codes (against Python's cp932),
// the text hash (against published FNV-1a 64 vectors), the loader's rules and its line, and bad files.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "base/fnv1a.h"
#include "translation_fixture.h"

namespace {

// The hex, hash and character tests call the conversion functions directly. The loader tests write
// TOML files through the fixture, run load() with a language, and check both the text it returns
// and the tables left in the global xlate_state(). An entry is stored under the hash of its
// decoded source bytes, so the tests look entries up by hashing those bytes again. Python serves
// as an independent judge in two places: the full-width codes and the record counts.
struct HexRow {
  const char* text;
  // A std::string with an explicit length, because an expected value may start with a zero byte,
  // as the "00ff" row does.
  std::string bytes;
};

TEST(TranslationHex, PairsOfDigitsAreBytes) {
  // Digits are taken two at a time. A last single digit is dropped, so "814" still gives 0x81, but
  // one bad pair voids the whole result: "81 40" splits into "81", " 4" and "0", and the second
  // pair makes it empty although the first was good.
  const HexRow rows[] = {
      {"8140", std::string("\x81\x40", 2)},
      {"81 40", ""},  // a space inside a pair
      {"814", std::string("\x81", 1)},
      {"8", ""},
      {"", ""},
      {"zz", ""},
      {"aBcD", std::string("\xAB\xCD", 2)},
      {"00ff", std::string("\x00\xFF", 2)},
  };
  for (const HexRow& r : rows) EXPECT_EQ(xlate_hex_bytes(r.text), r.bytes) << r.text;
}

TEST(TranslationHex, PixelsAreLowByteFirstAndWhole) {
  // The bytes 0x81, 0x40 become 0x40 << 8 | 0x81 = 0x4081.
  EXPECT_EQ(xlate_hex_u16("8140"), std::basic_string<uint16_t>(1, 0x4081));
  EXPECT_EQ(xlate_hex_u16("81404100"), (std::basic_string<uint16_t>{0x4081, 0x0041}));
  // One byte is half a pixel. The result is empty, not cut down to whole pixels, unlike the byte
  // decoder's handling of a spare digit.
  EXPECT_TRUE(xlate_hex_u16("81").empty()) << "an odd byte count";
  EXPECT_TRUE(xlate_hex_u16("81 40").empty());
  EXPECT_TRUE(xlate_hex_u16("").empty());
}

TEST(TranslationHash, PublishedVectorsAndTheProjectBasis) {
  struct Row {
    const char* text;
    uint64_t hash;
  };
  // The published FNV-1a 64 values for these inputs.
  const Row published[] = {{"", 0xCBF29CE484222325ull}, {"a", 0xAF63DC4C8601EC8Cull}, {"foobar", 0x85944171F73967E8ull}};
  for (const Row& r : published) EXPECT_EQ(fnv1a64(r.text, std::strlen(r.text)), r.hash) << r.text;
  // The same "a" gives 0xAF63DC4C8601EC8C from the published basis, so this value pins the
  // different starting state of the table keys. Code that looks up an entry has to use
  // xlate_text_hash, not fnv1a64.
  EXPECT_EQ(xlate_text_hash("a", 1), 0x44BD8AD473CD9906ull);
  // With no bytes to mix in, FNV-1a returns its starting state unchanged, which exposes the basis
  // directly.
  EXPECT_EQ(xlate_text_hash("", 0), FNV1A64_STATE_BASIS);
}

class TranslationCodes : public TranslationTest {};

TEST_F(TranslationCodes, FullWidthCodesAreCp932OfTheFullWidthForm) {
  // Python names, per printable ASCII character, the cp932 bytes of its full-width form when the game's font has
  // one (the apostrophe and the quote as U+2019 and U+201D), else the full-width space.
  const std::string out = python(R"(
has = set("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz!\"$%&'()*+,-./:;<=>?@[]_")
for c in range(0x20, 0x7F):
    ch = chr(c)
    if ch not in has:
        code = 0x8140
    else:
        wide = {"'": "\u2019", '"': "\u201d"}.get(ch, chr(c + 0xFEE0))
        b = wide.encode("cp932")
        code = b[0] << 8 | b[1]
    print(c, code)
)");
  // Each output line is the character and its code in decimal. "A" is 0x41, and 0x41 + 0xFEE0 =
  // U+FF21, whose cp932 bytes 0x82 0x60 are printed as 33376.
  std::istringstream lines(out);
  int c = 0, code = 0, rows = 0;
  while (lines >> c >> code) {
    EXPECT_EQ(xlate_fullwidth_code(static_cast<uint32_t>(c)), code) << "character " << c;
    ++rows;
  }
  // Had Python printed nothing, the loop would have checked nothing and passed. All 95 printable
  // characters must have been read.
  EXPECT_EQ(rows, 0x7F - 0x20);
  // Everything outside printable ASCII maps to the full-width space, including U+FF21, which is
  // already full-width: the function takes ASCII only.
  for (uint32_t other : {0u, 9u, 10u, 0x7Fu, 0xA5u, 0x3000u, 0xFF21u}) EXPECT_EQ(xlate_fullwidth_code(other), 0x8140);
}

TEST(TranslationCharacters, FullWidthFormsComeBackAndTheRestIsASpace) {
  EXPECT_EQ(xlate_ascii_characters("Hi\n"), "Hi\n");
  // The literal is split before "b" because a hex escape takes as many hex digits as follow it,
  // and "\x80b" would be read as one escape. U+FF21 - 0xFEE0 = 0x41, "A".
  EXPECT_EQ(xlate_ascii_characters("\xEF\xBC\xA1\xE3\x80\x80" "b"), "A b");  // U+FF21, U+3000
  EXPECT_EQ(xlate_ascii_characters("\xC3\xA9"), " ");                       // U+00E9
  EXPECT_EQ(xlate_ascii_characters("\x80x"), " x");                         // a lone continuation byte
  // Each byte of a cut sequence becomes its own space, so 0xE3 0x80 gives two, while the complete
  // two-byte sequence for U+00E9 gives one.
  EXPECT_EQ(xlate_ascii_characters("a\xE3\x80"), "a  ");                    // a cut sequence
}

class TranslationLoader : public TranslationTest {};

TEST_F(TranslationLoader, EntriesLabelsPatchesAndTheLine) {
  write("10_main.toml", R"(
[[entry]]
src_hex = "8250825182528253"
en = "One"
[[entry]]
src_hex = "82a0"
en = "Two"
term = "FFFF"
ram_addr = 0x80010000
[[glyph_label]]
addr = 0x80020000
src_hex = "8250"
en = "Go"
width = 4
[[vram_patch]]
src_hex = "01000200"
en_hex = "03000400"
x = 10
y = 20
w = 2
h = 1
[[msg_sep]]
addr = 0x80030000
)");
  // The separator record has no count in this line. It can only be seen through separator_pending
  // below.
  const std::string line = load("en");
  EXPECT_EQ(line, "[xlate] loaded 2 entries + 1 glyph-labels + 1 vram-patches + 1 msg-inplace from 1 file(s) in " +
                      (dir_ / "translations").string() + " (lang=en apply=on)\n");
  const TranslationState& s = xlate_state();
  EXPECT_TRUE(translation_hooks_on);
  ASSERT_EQ(s.entries.size(), 2u);
  // The key is the hash of the two decoded bytes, not of the hex text "82a0".
  const auto& two = s.entries.at(xlate_text_hash("\x82\xa0", 2));
  EXPECT_EQ(two.text, "Two");
  EXPECT_EQ(two.term, XLATE_TERM_FFFF);
  // An entry with a ram_addr is used twice: it stays in the entry table and also makes a message
  // patch, which the line counts as msg-inplace. The first entry has no address and so adds no
  // patch.
  ASSERT_EQ(s.message_patches.size(), 1u);
  EXPECT_EQ(s.message_patches[0].addr, 0x80010000u);
  ASSERT_EQ(s.vram_patches.size(), 1u);
  // "01000200" is the bytes 01 00 02 00, the pixels 1 and 2. With w = 2 and h = 1 both sides need
  // 2 * 2 * 1 = 4 bytes.
  EXPECT_EQ(s.vram_patches[0].source, (std::basic_string<uint16_t>{1, 2}));
  EXPECT_EQ(s.vram_patches[0].replacement, (std::basic_string<uint16_t>{3, 4}));
  // Right after loading, each pending count equals the number of records of its kind, here one
  // label, one addressed message and one separator.
  EXPECT_EQ(s.glyph_pending, 1);
  EXPECT_EQ(s.message_pending, 1);
  EXPECT_EQ(s.separator_pending, 1);
}

TEST_F(TranslationLoader, TheGamesOwnLanguageLoadsEntriesButAppliesNothing) {
  const char* file = R"(
[[entry]]
src_hex = "82a082a2"
en = "Hello"
[[glyph_label]]
addr = 0x80020000
src_hex = "8250"
en = "Go"
width = 4
[[msg_sep]]
addr = 0x80030000
)";
  write("a.toml", file);
  // None of these has a key in the file, so the entry's text comes from "en". The entry is still
  // loaded and counted, but the label and the separator are left out and the hooks stay off.
  for (const char* language : {"jp", "off", ""}) {
    const std::string line = load(language);
    EXPECT_NE(line.find("loaded 1 entries + 0 glyph-labels + 0 vram-patches + 0 msg-inplace from 1 file(s)"),
              std::string::npos)
        << language << ": " << line;
    EXPECT_NE(line.find("apply=off"), std::string::npos) << line;
    EXPECT_EQ(xlate_state().entries.size(), 1u);
    EXPECT_TRUE(xlate_state().separators.empty());
    EXPECT_FALSE(translation_hooks_on);
    forget();
  }
}

TEST_F(TranslationLoader, LaterNamesWinInBytewiseOrderAndBothCount) {
  // Bytewise, "B.toml" comes before "a.toml": the lower-case file is read later and supplies the text.
  write("a.toml", "[[entry]]\nsrc_hex = \"82a0\"\nen = \"from a\"\n");
  // 'B' is 0x42 and 'a' is 0x61, so this file is read first and its text is then overwritten.
  write("B.toml", "[[entry]]\nsrc_hex = \"82a0\"\nen = \"from B\"\n");
  write("notes.txt", "[[entry]]\nsrc_hex = \"82a2\"\nen = \"ignored\"\n");
  write("c.TOML", "[[entry]]\nsrc_hex = \"82a4\"\nen = \"ignored\"\n");
  // A folder whose name ends in ".toml" must be passed over. Like notes.txt and c.TOML, whose
  // suffix does not match in case, it adds nothing to the file count.
  std::filesystem::create_directories(dir_ / "translations" / "sub.toml");
  const std::string line = load("en");
  // The line counts accepted records, not distinct sources: two records with the same src_hex give
  // "2 entries" but one element in the map.
  EXPECT_NE(line.find("loaded 2 entries + 0 glyph-labels + 0 vram-patches + 0 msg-inplace from 2 file(s)"),
            std::string::npos)
      << line;
  ASSERT_EQ(xlate_state().entries.size(), 1u);
  EXPECT_EQ(xlate_state().entries.begin()->second.text, "from a");
}

TEST_F(TranslationLoader, TheLanguageKeyThenEnglishElseNothing) {
  write("a.toml", R"(
[[entry]]
src_hex = "8141"
fr = "Bonjour"
en = "Hello"
[[entry]]
src_hex = "8142"
en = "Only English"
[[entry]]
src_hex = "8143"
de = "Nur Deutsch"
[[entry]]
src_hex = "8144"
fr = ""
en = "Empty French"
)");
  // The text is taken from "fr", then from "en". An empty value counts as missing, so the fourth
  // record falls back to English, while the third has neither key and is dropped: three of four
  // remain.
  load("fr");
  const auto& e = xlate_state().entries;
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e.at(xlate_text_hash("\x81\x41", 2)).text, "Bonjour");
  EXPECT_EQ(e.at(xlate_text_hash("\x81\x42", 2)).text, "Only English");
  EXPECT_EQ(e.count(xlate_text_hash("\x81\x43", 2)), 0u);
  EXPECT_EQ(e.at(xlate_text_hash("\x81\x44", 2)).text, "Empty French");
}

TEST_F(TranslationLoader, TerminatorKinds) {
  struct Row {
    const char* term;
    int32_t kind;
  };
  // Just the all-upper and all-lower spellings of FFFF are recognised. A mixed "FfFf" or an empty
  // string falls back to the NUL kind, as an absent key does.
  const Row rows[] = {{"FFFF", XLATE_TERM_FFFF}, {"ffff", XLATE_TERM_FFFF}, {"none", XLATE_TERM_NONE},
                      {"nul", XLATE_TERM_NUL},   {"NUL", XLATE_TERM_NUL},   {"FfFf", XLATE_TERM_NUL},
                      {"", XLATE_TERM_NUL}};
  std::string file;
  for (size_t i = 0; i < std::size(rows); ++i) {
    char hex[8];
    // Every row needs its own source, or later records would replace earlier ones: i = 0 to 6
    // gives "8240" to "8246". The lookup loop below rebuilds the same two bytes.
    std::snprintf(hex, sizeof hex, "82%02zx", 0x40 + i);
    file += std::string("[[entry]]\nsrc_hex = \"") + hex + "\"\nen = \"x\"\nterm = \"" + rows[i].term + "\"\n";
  }
  // 0x8290 lies beyond the generated keys, so this record without a term cannot replace one of
  // them.
  file += "[[entry]]\nsrc_hex = \"8290\"\nen = \"default\"\n";
  write("a.toml", file);
  load("en");
  for (size_t i = 0; i < std::size(rows); ++i) {
    const char key[2] = {'\x82', static_cast<char>(0x40 + i)};
    EXPECT_EQ(xlate_state().entries.at(xlate_text_hash(key, 2)).term, rows[i].kind) << rows[i].term;
  }
  EXPECT_EQ(xlate_state().entries.at(xlate_text_hash("\x82\x90", 2)).term, XLATE_TERM_NUL);
}

TEST_F(TranslationLoader, RecordsThatBreakARuleAreDroppedOneByOne) {
  // A dropped record does not stop those after it. Limits are met at the edge: "81408140" is 4
  // bytes and a width of 3 is too small, while the last patch ends at 1023 + 1 = 1024 and 511 + 1
  // = 512 and is kept.
  write("a.toml", R"(
[[entry]]
src_hex = "81 40"
en = "bad hex"
[[entry]]
src_hex = "8140"
[[entry]]
en = "no source"
[[entry]]
src_hex = "8140"
en = "kept"
[[glyph_label]]
addr = 0
src_hex = "8140"
en = "zero address"
width = 4
[[glyph_label]]
addr = 0x80020000
src_hex = "81408140"
en = "too narrow"
width = 3
[[glyph_label]]
addr = 0x80020000
src_hex = "8140"
en = "no width"
[[vram_patch]]
src_hex = "0100"
en_hex = "0200"
x = 1000
y = 0
w = 32
h = 1
[[vram_patch]]
src_hex = "0100"
en_hex = "0200"
y = 0
w = 1
h = 1
[[vram_patch]]
src_hex = "01000100"
en_hex = "0200"
x = 0
y = 0
w = 2
h = 1
[[vram_patch]]
src_hex = "0100"
en_hex = "0200"
x = 1023
y = 511
w = 1
h = 1
[[msg_sep]]
addr = 0
)");
  const std::string line = load("en");
  EXPECT_NE(line.find("loaded 1 entries + 0 glyph-labels + 1 vram-patches + 0 msg-inplace from 1 file(s)"),
            std::string::npos)
      << line;
  EXPECT_TRUE(xlate_state().separators.empty());
  ASSERT_EQ(xlate_state().vram_patches.size(), 1u);
  EXPECT_EQ(xlate_state().vram_patches[0].x, 1023);
}

TEST_F(TranslationLoader, BadFilesAreSkippedWithOneLineEach) {
  write("1_broken.toml", "[[entry]\nsrc_hex = \"8140\"\n");
  // The explicit length keeps the leading zero byte, which would otherwise end the string at once.
  write("2_binary.toml", std::string("\x00\x01\x02\xFF\xFE", 5));
  // This is valid TOML, one long comment of just over 2 MiB, so its size alone is the reason for
  // skipping it.
  write("3_big.toml", "# " + std::string((2u << 20) + 16, 'x') + "\n");
  // The string ram_addr drops the second entry, but the first is kept. The separator's address is
  // mistyped as well, yet the file still gets a single line.
  write("4_mistyped.toml", "[[entry]]\nsrc_hex = \"8140\"\nen = \"kept\"\n[[entry]]\nsrc_hex = \"8141\"\nen = \"x\"\n"
                           "ram_addr = \"0x80010000\"\nentry_note = 1\n[[msg_sep]]\naddr = \"zero\"\n");
  write("5_not_tables.toml", "entry = 5\nglyph_label = [1, 2]\n");
  write("6_good.toml", "[[entry]]\nsrc_hex = \"8142\"\nen = \"good\"\n");
  const std::string text = load("en");
  std::istringstream lines(text);
  std::vector<std::string> got;
  for (std::string l; std::getline(lines, l);) got.push_back(l);
  // Three skipped files, one line each for files 4 and 5, and the summary make six. Files 4 and 5
  // parsed, so the summary counts them with the good one: 3 files and 2 entries.
  ASSERT_EQ(got.size(), 6u) << text;
  for (const char* name : {"1_broken.toml", "2_binary.toml", "3_big.toml"}) {
    bool named = false;
    for (const std::string& l : got) named |= l.rfind("[xlate] skipped ", 0) == 0 && l.find(name) != std::string::npos;
    EXPECT_TRUE(named) << name << "\n" << text;
  }
  EXPECT_NE(text.find("4_mistyped.toml: entry record 2: 'ram_addr' has another type"), std::string::npos) << text;
  EXPECT_NE(text.find("5_not_tables.toml: entry record 1"), std::string::npos) << text;
  EXPECT_EQ(got.back().rfind("[xlate] loaded 2 entries + 0 glyph-labels + 0 vram-patches + 0 msg-inplace from 3 file(s)",
                             0),
            0u)
      << got.back();
}

TEST_F(TranslationLoader, AMissingFolderLeavesTranslationOffWithoutALine) {
  std::filesystem::remove_all(dir_ / "translations");
  // No folder means no output at all, yet the path that was looked for is still recorded in the
  // state.
  EXPECT_EQ(load("en"), "");
  EXPECT_FALSE(translation_hooks_on);
  EXPECT_EQ(xlate_state().directory, (dir_ / "translations").string());
}

TEST_F(TranslationLoader, TheEnvironmentsLanguageWinsAndTheSameLanguageDoesNotReload) {
  write("a.toml", "[[entry]]\nsrc_hex = \"8140\"\nfr = \"Bonjour\"\nen = \"Hello\"\n");
  ::setenv("PSX_LANG", "fr", 1);
  // The argument says "en", but PSX_LANG is set and takes precedence.
  load("en");
  ::unsetenv("PSX_LANG");
  EXPECT_EQ(xlate_state().language, "fr");
  EXPECT_EQ(xlate_state().entries.begin()->second.text, "Bonjour");
  testing::internal::CaptureStderr();
  // A reload would print its line, so silence shows that the tables were left alone.
  xlate_set_language("fr");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "an equal language changes nothing";
  testing::internal::CaptureStderr();
  xlate_set_language("en");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("(lang=en apply=on)"), std::string::npos);
  EXPECT_EQ(xlate_state().entries.begin()->second.text, "Hello");
}

TEST_F(TranslationLoader, CaptureFollowsItsSwitch) {
  struct Row {
    const char* value;
    bool before, after;
  };
  const Row rows[] = {{"1", false, true}, {"0", true, false}, {"yes", true, true}, {"yes", false, false}};
  for (const Row& r : rows) {
    // The earlier value matters because "1" and "0" set the switch, while another value such as
    // "yes" leaves it as it was, on or off.
    xlate_state().capture = r.before ? 1 : 0;
    ::setenv("PSX_XLATE_CAPTURE", r.value, 1);
    load("en");
    EXPECT_EQ(xlate_state().capture != 0, r.after) << r.value;
    EXPECT_EQ(translation_hooks_on, r.after) << "nothing to apply: only capture raises the hooks";
  }
  ::unsetenv("PSX_XLATE_CAPTURE");
}

// Python's TOML reader, applying the same rules to the same files, counts the same records.
TEST_F(TranslationLoader, TomllibReadsTheFilesToTheSameCounts) {
  write("a.toml", R"(
[[entry]]
src_hex = "8250825182528253"
en = "One"
ram_addr = 0x80010000
[[entry]]
src_hex = "8250825182528253"
fr = "Un"
[[entry]]
src_hex = "zz"
en = "bad"
[[glyph_label]]
addr = 0x80020000
src_hex = "8250"
en = "Go"
width = 6
[[vram_patch]]
src_hex = "0100020003000400"
fr_hex = "0500060007000800"
x = 0
y = 0
w = 2
h = 2
[[vram_patch]]
src_hex = "0100"
en_hex = "0500"
x = 1000
y = 0
w = 32
h = 1
)");
  write("b.toml", R"(
[[entry]]
src_hex = "82a0"
en = "Two"
term = "ffff"
ram_addr = 0x80010100
[[msg_sep]]
addr = 0x80030000
)");
  // Three entries are accepted: two share a source and "zz" is not hex. The first patch needs 2 *
  // 2 * 2 = 8 bytes and has them; the second ends at 1000 + 32 = 1032, past 1024. The oracle
  // should print 3 1 1 2 2 2.
  const std::string line = load("fr");
  const std::string oracle = python(R"(
import os, sys, tomllib
lang = "fr"
folder = os.path.join(sys.argv[1], "translations")
def hexbytes(s):
    out = bytearray()
    for i in range(0, len(s) - 1, 2):
        pair = s[i:i+2]
        if not all(c in "0123456789abcdefABCDEF" for c in pair): return b""
        out.append(int(pair, 16))
    return bytes(out)
def text(r, suffix=""):
    t = r.get(lang + suffix, "")
    return t if t else r.get("en" + suffix, "")
entries = glyphs = vram = msg = files = 0
keys = set()
for name in sorted(os.listdir(folder), key=lambda n: n.encode()):
    if not name.endswith(".toml"): continue
    with open(os.path.join(folder, name), "rb") as f: doc = tomllib.load(f)
    files += 1
    for r in doc.get("entry", []):
        src = hexbytes(r.get("src_hex", ""))
        if src and text(r):
            entries += 1
            keys.add(src)
            if r.get("ram_addr", 0) & 0xFFFFFFFF: msg += 1
    for r in doc.get("glyph_label", []):
        src = hexbytes(r.get("src_hex", ""))
        if r.get("addr", 0) and src and text(r) and r.get("width", 0) >= len(src) and r.get("width", 0): glyphs += 1
    for r in doc.get("vram_patch", []):
        x, y, w, h = r.get("x", -1), r.get("y", -1), r.get("w", 0), r.get("h", 0)
        s, d = hexbytes(r.get("src_hex", "")), hexbytes(text(r, "_hex"))
        if x >= 0 and y >= 0 and w > 0 and h > 0 and x + w <= 1024 and y + h <= 512 and len(s) == len(d) == 2 * w * h: vram += 1
print(entries, glyphs, vram, msg, files, len(keys))
)");
  std::istringstream in(oracle);
  size_t entries = 0, glyphs = 0, vram = 0, msg = 0, files = 0, distinct = 0;
  ASSERT_TRUE(in >> entries >> glyphs >> vram >> msg >> files >> distinct) << oracle;
  char expected[256];
  std::snprintf(expected, sizeof expected,
                "[xlate] loaded %zu entries + %zu glyph-labels + %zu vram-patches + %zu msg-inplace from %zu file(s)",
                entries, glyphs, vram, msg, files);
  // Only the start is compared, since the folder, language and apply state follow the counts.
  EXPECT_EQ(line.rfind(expected, 0), 0u) << line << "\n" << expected;
  // The map is compared with the distinct sources, 2, not with the 3 accepted records.
  EXPECT_EQ(xlate_state().entries.size(), distinct);
  // A fixed number keeps the test from passing when both sides agree on a wrong count.
  EXPECT_EQ(entries, 3u) << "the oracle itself counts what the rules say";
}

}  // namespace
