// The translation hooks on synthetic guest RAM: which registers point at text, what is captured, the translated
// copy below the stack pointer, the in-place sweeps, the VRAM patches and the debug answers (which Python's JSON
// parser reads).
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <vector>

#include "core/cpu_context.h"
#include "gpu/gpu_ports.h"
#include "gpu/renderer.h"
#include "translation_fixture.h"

namespace {

// Places bytes in guest RAM, loads a small translation table and simulates a guest function entry,
// then compares registers and memory with the expected result. Most tests go through entries or
// write and load, then poke, then call, which feeds the argument registers to xlate_text_call and
// returns them as the hook left them. The VRAM test instead sends pixels through the GPU port.
// Captured texts, hits, the ring and the sweep counter live in the shared xlate_state, which the
// base fixture empties around each test, so some tests reset parts of it between steps.
constexpr uint32_t kStack = 0x801FFF00u;
constexpr uint32_t kCopy = 0x801FF600u;  // kStack AND NOT 7, less 2304

class TranslationHook : public TranslationTest {
 protected:
  // The base set-up comes first because it empties the layer's state and powers on guest RAM.
  // Register 29 is the MIPS stack pointer, from which the copy's address is derived; register 31
  // is the return address that a captured text records.
  void SetUp() override {
    TranslationTest::SetUp();
    std::memset(&ctx_, 0, sizeof ctx_);
    ctx_.gpr[29] = kStack;
    ctx_.gpr[31] = 0x80012344u;
  }
  // Drops the segment bits, so 0x80100000 becomes 0x00100000, and masks each byte's address
  // separately, so a string crossing the end of RAM wraps instead of leaving the buffer. No
  // terminator is added; callers include their own.
  static void poke(uint32_t address, const std::string& bytes) {
    uint8_t* ram = bus_ram_base();
    for (size_t i = 0; i < bytes.size(); ++i) ram[((address & 0x1FFFFFFFu) + i) & bus_ram_mask()] = bytes[i];
  }
  static std::string peek(uint32_t address, size_t n) {
    const uint8_t* ram = bus_ram_base();
    std::string out;
    for (size_t i = 0; i < n; ++i) out += static_cast<char>(ram[((address & 0x1FFFFFFFu) + i) & bus_ram_mask()]);
    return out;
  }
  // One guest function entry with these argument registers; the registers afterwards.
  std::vector<uint32_t> call(std::vector<uint32_t> args) {
    // Arguments not given are cleared to 0, so a pointer from an earlier call cannot be translated
    // again by accident.
    for (size_t i = 0; i < 4; ++i) ctx_.gpr[4 + i] = i < args.size() ? args[i] : 0;
    xlate_text_call(&ctx_, 0x80050000u);
    return {ctx_.gpr[4], ctx_.gpr[5], ctx_.gpr[6], ctx_.gpr[7]};
  }
  // Each call replaces t.toml as a whole, so a test passes all its records together.
  void entries(const std::string& records) {
    write("t.toml", records);
    load("en");
  }
  CpuContext ctx_;
};

// The English text goes into the TOML string unescaped: a C++ "a\\nb" arrives in the file as a
// backslash and an n, which the TOML parser turns into a line feed.
std::string entry(const std::string& hex, const std::string& en, const char* term = "nul") {
  return "[[entry]]\nsrc_hex = \"" + hex + "\"\nen = \"" + en + "\"\nterm = \"" + term + "\"\n";
}

TEST_F(TranslationHook, HiForAnFfffTextLandsBelowTheStackInEitherByteOrder) {
  entries(entry("82a082a282a4", "Hi"));
  poke(0x80100000u, "\x82\xa0\x82\xa2\x82\xa4\xFF\xFF");
  EXPECT_EQ(call({0x80100000u})[0], kCopy);
  // Letters become full-width Shift-JIS: H is 82 67 and i is 82 89, followed by the source's own
  // FFFF terminator.
  EXPECT_EQ(peek(kCopy, 6), "\x82\x67\x82\x89\xFF\xFF");
  EXPECT_EQ(xlate_state().hits.load(), 1u);

  ::setenv("PSX_XLATE_LE", "1", 1);
  // The switch is read into the layer here, so the variable can be removed at once and still holds
  // for the next call.
  xlate_switches_reread();
  ::unsetenv("PSX_XLATE_LE");
  EXPECT_EQ(call({0x80100000u})[0], kCopy);
  EXPECT_EQ(peek(kCopy, 6), "\x67\x82\x89\x82\xFF\xFF");
}

TEST_F(TranslationHook, TextNeedsThreeCharactersOrTwoDoubleByteOnes) {
  // All four strings have an entry, so only the length rule can decide whether a row is
  // translated.
  entries(entry("6162", "xx") + entry("616263", "yy") + entry("8140", "zz") + entry("82a082a2", "ww"));
  struct Row {
    const char* bytes;
    bool text;
  };
  const Row rows[] = {{"ab", false}, {"abc", true}, {"\x81\x40", false}, {"\x82\xa0\x82\xa2", true}};
  for (const Row& r : rows) {
    // The two NULs end the string and also cover what a longer row before it left behind.
    poke(0x80100000u, std::string(r.bytes) + std::string(2, '\0'));
    EXPECT_EQ(call({0x80100000u})[0] == kCopy, r.text) << r.bytes;
    for (auto& slot : xlate_state().ring) slot = 0;
  }
}

TEST_F(TranslationHook, KanaIsCapturedOnlyFromTheStartOfAString) {
  xlate_state().capture = 1;
  // Capture was switched on directly in the state, so the hook flag has to be brought up to date
  // by hand.
  xlate_refresh_hook_flag();
  const std::string kana = "\x82\xa0\x82\xa2\x82\xa4\x82\xa6";
  struct Row {
    const char* before;
    uint32_t at;
    bool captured;
  };
  const Row rows[] = {{"\0", 0x80100001u, true}, {"\xFF\xFF", 0x80100102u, true}, {"x", 0x80100201u, false}};
  for (const Row& r : rows) {
    // A std::string made from "\0" stops at once and is empty, so the single NUL is built
    // explicitly.
    const std::string lead = r.before[0] == 0 ? std::string(1, '\0') : std::string(r.before);
    poke(r.at - static_cast<uint32_t>(lead.size()), lead + kana + std::string(1, '\0'));
  }
  // All rows are in RAM before the first call; the third address follows an 'x', so it points into
  // the middle of a string and is not captured.
  for (const Row& r : rows) {
    xlate_state().captured.clear();
    call({r.at});
    EXPECT_EQ(xlate_state().captured.size(), r.captured ? 1u : 0u) << std::hex << r.at;
  }
  // One address in two registers counts twice but stays one record. The last row captured nothing,
  // so the count starts from an empty map.
  call({0x80100001u, 0x80100001u});
  const CapturedText& c = xlate_state().captured.begin()->second;
  EXPECT_EQ(c.count, 2u);
  EXPECT_EQ(c.length, 8u);
  EXPECT_EQ(c.pc, 0x80050000u);
  EXPECT_EQ(c.ra, 0x80012344u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(c.bytes), c.stored_length), kana);
  EXPECT_FALSE(c.translated);
  // ASCII is not the game's Japanese text.
  xlate_state().captured.clear();
  // The explicit length of 12 keeps the leading NUL, which makes the address after it a valid
  // string start; only the ASCII content can then rule it out.
  poke(0x80100400u, std::string("\0Hello there", 12) + std::string(1, '\0'));
  call({0x80100401u});
  EXPECT_TRUE(xlate_state().captured.empty());
}

TEST_F(TranslationHook, AControlByteKeepsANulTextUnlessAllowed) {
  entries(entry("61056263", "Replaced") + entry("6405656667", "Too"));
  // The literal is split after \x05 because b and c are hex digits and would otherwise become part
  // of the escape.
  poke(0x80100000u, std::string("a\x05" "bc\0", 5));
  poke(0x80100100u, std::string("d\x05" "efg\xFF\xFF", 7));
  const std::vector<uint32_t> kept = call({0x80100000u, 0x80100100u});
  // The untranslated first register takes up no copy slot, so the second text lands at kCopy
  // itself.
  EXPECT_EQ(kept[0], 0x80100000u) << "a NUL-ended text with 0x05";
  EXPECT_EQ(kept[1], kCopy) << "FFFF-ended texts are always eligible";
  for (auto& slot : xlate_state().ring) slot = 0;
  ::setenv("PSX_XLATE_ALLOW_NUL", "1", 1);
  xlate_switches_reread();
  ::unsetenv("PSX_XLATE_ALLOW_NUL");
  EXPECT_EQ(call({0x80100000u})[0], kCopy);
}

TEST_F(TranslationHook, EachFurtherRegisterOfOneCallGetsItsOwnCopy) {
  entries(entry("616263", "One") + entry("646566", "Two") + entry("676869", "Three"));
  poke(0x80100000u, std::string("abc\0def\0ghi\0", 12));
  // Copies are 520 bytes apart, counted by translated texts: 0x12 is no text pointer and uses no
  // slot, so the third register gets the second one.
  const std::vector<uint32_t> r = call({0x80100000u, 0x12u, 0x80100004u, 0x80100008u});
  EXPECT_EQ(r[0], kCopy);
  EXPECT_EQ(r[1], 0x12u);
  EXPECT_EQ(r[2], kCopy - 520);
  EXPECT_EQ(r[3], kCopy - 1040);
  EXPECT_EQ(peek(kCopy, 7), std::string("\x82\x6e\x82\x8e\x82\x85\0", 7));
  EXPECT_EQ(peek(kCopy - 520, 7), std::string("\x82\x73\x82\x97\x82\x8f\0", 7));
  EXPECT_EQ(peek(kCopy - 1040, 11), std::string("\x82\x73\x82\x88\x82\x92\x82\x85\x82\x85\0", 11));
  // The copies are never translated again.
  const std::vector<uint32_t> again = call({kCopy, kCopy - 520});
  EXPECT_EQ(again[0], kCopy);
  EXPECT_EQ(again[1], kCopy - 520);
  EXPECT_EQ(xlate_state().hits.load(), 3u);
}

TEST_F(TranslationHook, ControlCharactersOfACopyByItsTerminator) {
  entries(entry("616263", "a\\nb\\rc\\fd") + entry("646566", "a\\nb"));
  poke(0x80100000u, std::string("abc\0", 4));
  poke(0x80100100u, std::string("def\xFF\xFF", 5));
  const std::vector<uint32_t> r = call({0x80100000u, 0x80100100u});
  // For a NUL ending, \r becomes 10 FC and \f becomes 30 FC; in the FFFF text below, \n becomes FE
  // FF.
  EXPECT_EQ(peek(r[0], 13), std::string("\x82\x81\x82\x82\x10\xFC\x82\x83\x30\xFC\x82\x84\0", 13))
      << "a NUL-ended text drops its line feeds";
  EXPECT_EQ(peek(r[1], 8), "\x82\x81\xFE\xFF\x82\x82\xFF\xFF");
}

TEST_F(TranslationHook, PointersAndStacksAtTheEdgesOfRam) {
  entries(entry("616263", "One") + entry("646566", "Three"));
  // The text runs into the end of the 8 MB window: that ends it.
  poke(0x807FFFFDu, "abc");
  // The three letters fill 0x807FFFFD to 0x807FFFFF, so there is no terminator to find.
  EXPECT_EQ(call({0x807FFFFDu})[0], kCopy);
  for (auto& slot : xlate_state().ring) slot = 0;
  // Past the window and outside RAM: no text.
  EXPECT_EQ(call({0x80800000u, 0xFFFFFFFFu, 0x1F800000u}), (std::vector<uint32_t>{0x80800000u, 0xFFFFFFFFu, 0x1F800000u, 0}));
  // A stack too low keeps the text, and so does a copy that would not end inside the window.
  poke(0x80100000u, std::string("abc\0def\0", 8));
  // 0x80000F00 less 2304 gives 0x80000600, too low for a copy.
  ctx_.gpr[29] = 0x80000F00u;
  EXPECT_EQ(call({0x80100000u})[0], 0x80100000u);
  // 0x808008FC rounds down to 0x808008F8, and less 2304 that is 0x807FFFF8, which leaves eight
  // bytes. "Three" needs 10 + 1, "One" needs 6 + 2.
  ctx_.gpr[29] = 0x808008FCu;  // the copy starts at 0x807FFFF8
  EXPECT_EQ(call({0x80100004u})[0], 0x80100004u) << "ten bytes and a NUL do not fit";
  EXPECT_EQ(call({0x80100000u})[0], 0x807FFFF8u) << "six bytes and the terminator's room fit exactly";
  // The text at the window's end and the last one; texts kept for lack of room are not hits.
  EXPECT_EQ(xlate_state().hits.load(), 2u);
}

TEST_F(TranslationHook, SweepsRewriteLabelsMessagesAndSeparatorsInPlace) {
  write("t.toml", R"(
[[glyph_label]]
addr = 0x80120000
src_hex = "82508251"
en = "Go!x"
width = 7
[[entry]]
src_hex = "82a082a282a4"
en = "Hello"
term = "ffff"
ram_addr = 0x80110000
[[entry]]
src_hex = "82a682a882aa"
en = "Hi"
term = "ffff"
ram_addr = 0x80110100
[[entry]]
src_hex = "82ac82ae"
en = "Later"
ram_addr = 0x80110200
[[msg_sep]]
addr = 0x80130000
)");
  load("en");
  poke(0x80120000u, "\x82\x50\x82\x51\xEE\xEE\xEE\xEE");
  poke(0x80110000u, "\x82\xa0\x82\xa2\x82\xa4\xFF\xFF");
  poke(0x80110100u, "\x82\xa6\x82\xa8\x82\xaa\xFF\xFF");
  poke(0x80130000u, "\x40\x81");
  // A sweep runs when the counter is a multiple of 512, so starting from 0 makes the very next
  // call sweep.
  xlate_state().calls = 0;
  call({});
  // "Go!" takes six bytes and a fourth letter would need eight, so x is dropped and the seventh
  // byte stays EE. In-place text is written low byte first, as 66 82 for G.
  EXPECT_EQ(peek(0x80120000u, 8), "\x66\x82\x8f\x82\x49\x81\xEE\xEE") << "width 7 takes 6 bytes";
  // Messages keep the length of their source, here six bytes, so the terminator behind them stays
  // where it was.
  EXPECT_EQ(peek(0x80110000u, 8), "\x67\x82\x85\x82\x8c\x82\xFF\xFF") << "cut at a two-byte boundary";
  EXPECT_EQ(peek(0x80110100u, 8), "\x67\x82\x89\x82\x40\x81\xFF\xFF") << "padded with full-width spaces";
  EXPECT_EQ(peek(0x80130000u, 2), "\xFF\xFF");
  const TranslationState& s = xlate_state();
  EXPECT_EQ(s.glyph_pending, 0);
  EXPECT_EQ(s.message_pending, 1) << "the third message's source is not in RAM yet";
  EXPECT_EQ(s.separator_pending, 0);
  // Only every 512th call sweeps.
  poke(0x80110200u, std::string("\x82\xac\x82\xae\0", 5));
  // These 511 calls bring the counter to 512 without a sweep; the call after them does the work.
  for (int i = 1; i < 512; ++i) call({});
  EXPECT_EQ(peek(0x80110200u, 2), "\x82\xac");
  call({});
  EXPECT_EQ(peek(0x80110200u, 5), std::string("\x6b\x82\x81\x82\0", 5));
  EXPECT_EQ(xlate_state().message_pending, 0);
}

// A CPU-to-VRAM transfer through the GPU's command port, as the game makes one.
void upload(int32_t x, int32_t y, int32_t w, int32_t h, const std::vector<uint16_t>& pixels) {
  // GP0 command A0 takes the position, then the size, each with the vertical value in the upper
  // half, then two pixels per word with the left one in the lower half. An odd count is filled up
  // with 0. The vector must hold w times h pixels, or the transfer does not end where it should.
  gpu_gp0_write(0xA0000000u);
  gpu_gp0_write(static_cast<uint32_t>(y) << 16 | static_cast<uint32_t>(x));
  gpu_gp0_write(static_cast<uint32_t>(h) << 16 | static_cast<uint32_t>(w));
  for (size_t i = 0; i < pixels.size(); i += 2) {
    gpu_gp0_write(pixels[i] | (i + 1 < pixels.size() ? static_cast<uint32_t>(pixels[i + 1]) << 16 : 0u));
  }
}

TEST_F(TranslationHook, VramPatchesRepaintMatchingRectanglesInsideAnUpload) {
  gpu_reset(1);
  // The hex holds 16-bit pixels low byte first: "01000200" is 1, 2. The 2 by 2 source is therefore
  // rows 1, 2 and 3, 4.
  write("t.toml", R"(
[[vram_patch]]
src_hex = "0100020003000400"
en_hex = "1100120013001400"
x = 100
y = 50
w = 2
h = 2
[[vram_patch]]
src_hex = "0500"
en_hex = "1500"
x = 102
y = 50
w = 1
h = 1
)");
  load("en");
  // The first patch's source arrives; the second's pixel does not match.
  upload(100, 50, 4, 2, {1, 2, 6, 0, 3, 4, 0, 0});
  EXPECT_EQ(renderer_vram_read(100, 50), 0x11);
  EXPECT_EQ(renderer_vram_read(101, 51), 0x14);
  EXPECT_EQ(renderer_vram_read(102, 50), 6);
  EXPECT_EQ(xlate_state().vram_patches[0].applied, 1u);
  // An upload that does not contain the rectangle leaves it; the same pixels again are patched again.
  upload(100, 50, 2, 1, {1, 2});
  EXPECT_EQ(renderer_vram_read(100, 50), 1) << "only the top row came";
  upload(100, 50, 2, 2, {1, 2, 3, 4});
  EXPECT_EQ(renderer_vram_read(100, 50), 0x11);
  EXPECT_EQ(xlate_state().vram_patches[0].applied, 2u);
  EXPECT_EQ(xlate_state().vram_patches[1].applied, 0u);
  // The debug action applies every patch by force, inside an upload or not.
  renderer_poke(102, 50, 5);
  // Only the second patch finds its source now: the poke supplied the 5, while the first rectangle
  // still shows 0x11 to 0x14.
  EXPECT_NE(debug("vpatch").find("\"applied_now\":1"), std::string::npos);
  EXPECT_EQ(renderer_vram_read(102, 50), 0x15);
}

TEST_F(TranslationHook, DebugAnswersParseAndTodoListsOnlyUntranslated) {
  ::setenv("PSX_LANG", "e\"n\\", 1);
  write("t.toml", std::string(R"(
[[entry]]
src_hex = "82a082a282a4"
en = "Known"
[[glyph_label]]
addr = 0x80120000
src_hex = "8250"
)") + "\"e\\\"n\\\\\" = \"Say \\\"hi\\\" \\\\ \\u0001\"\nwidth = 8\n");
  // PSX_LANG takes precedence over the "en" passed here. The entry has only an English text, yet
  // it still produces the hit checked below.
  load("en");
  ::unsetenv("PSX_LANG");
  xlate_state().capture = 1;
  xlate_refresh_hook_flag();
  poke(0x80100000u, std::string("\0\x82\xa0\x82\xa2\x82\xa4\0\x82\xa6\x82\xa8\x82\xaa\0", 15));
  // The first string fills bytes 1 to 6 and a NUL byte 7, so the second starts at 8; only the
  // first has an entry.
  call({0x80100001u, 0x80100008u});
  const std::string todo = debug("todo"), all = debug("texts"), stats = debug(nullptr);
  EXPECT_NE(todo.find("\"hex\":\"82a682a882aa\""), std::string::npos) << todo;
  EXPECT_EQ(todo.find("82a082a282a4"), std::string::npos) << todo;
  EXPECT_NE(all.find("\"hex\":\"82a082a282a4\""), std::string::npos) << all;
  EXPECT_NE(all.find("\"xl\":true"), std::string::npos) << all;
  EXPECT_NE(stats.find("\"lang\":\"e\\\"n\\\\\""), std::string::npos) << stats;
  EXPECT_NE(stats.find("\"distinct_captured\":2,\"calls\":1,\"hits\":1"), std::string::npos) << stats;
  std::ofstream replies(dir_ / "replies.txt");
  for (const char* action : {"stats", "glyph", "vpatch", "todo", "texts", "reload"}) replies << debug(action) << "\n";
  // Closed before the script starts, so that everything buffered is in the file. The script reads
  // one answer per line.
  replies.close();
  const std::string parsed = python(R"(
import json, os, sys
lines = open(os.path.join(sys.argv[1], "replies.txt"), encoding="utf-8").read().splitlines()
replies = [json.loads(l) for l in lines]
print(len(replies), replies[0]["lang"], replies[0]["table_entries"], replies[1][0]["en"], replies[1][0]["addr"],
      len(replies[3]), len(replies[4]), replies[5]["entries"])
)");
  EXPECT_EQ(parsed, "6 e\"n\\ 1 Say \"hi\" \\ \x01 80120000 1 2 1\n");
}

TEST_F(TranslationHook, AShortBufferStillGetsValidJson) {
  xlate_state().capture = 1;
  xlate_refresh_hook_flag();
  std::string bytes(1, '\0');
  for (int i = 0; i < 40; ++i) {
    // The last two characters encode i as remainder and quotient by 8, which makes all 40 texts
    // distinct: 13 gives 82 A9 82 A1. Each takes eight bytes and a NUL, hence the step of 9 in the
    // calls, and each NUL marks the next text's start.
    bytes += std::string("\x82\xa0\x82\xa2", 4) + static_cast<char>(0x82) + static_cast<char>(0xa4 + i % 8) +
             static_cast<char>(0x82) + static_cast<char>(0xa0 + i / 8) + std::string(1, '\0');
  }
  poke(0x80100000u, bytes);
  for (int i = 0; i < 40; ++i) call({0x80100001u + 9u * i});
  ASSERT_EQ(xlate_state().captured.size(), 40u);
  char small[2000];
  const size_t n = xlate_debug_json("texts", small, sizeof small);
  // The returned length leaves out the closing NUL, so it must stay below the buffer size.
  ASSERT_LT(n, sizeof small);
  EXPECT_EQ(small[n], '\0');
  EXPECT_EQ(small[n - 1], ']');
  EXPECT_EQ(xlate_debug_json("stats", small, 0), 0u);
  EXPECT_EQ(xlate_debug_json("stats", nullptr, 10), 0u);
}

}  // namespace
