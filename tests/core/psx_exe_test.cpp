/*
 * Checks the PS-X EXE loader by building header-plus-text images in memory, changing a few header
 * fields and comparing verdicts and whole messages with fixed expectations. The table of parse
 * cases goes through the in-memory parser and, for all but too-short input, through a file in a
 * per-test temporary directory as well, so both entrances must agree. Further tests cover file
 * errors, an oversized file, the guard size and the configured text size, which can shorten an
 * image already parsed. One test loads the sample executable made by the build, so that file must
 * exist before the suite runs.
 */
#include "core/psx_exe.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// The sample program that the build cross-compiles, links at 0x80010000 and packs.
const char* const kSampleExe = CV_BINARY_DIR "/tools/psxexe/psxexe_sample.exe";

// Stores the value little-endian, lowest byte first: 0x80010000 becomes 00 00 01 80. Nothing
// checks the range, so off + 3 must lie inside the vector.
void put32(std::vector<uint8_t>& b, size_t off, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[off + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A header for `text` bytes at `load`, entry at `load`, followed by `text` bytes of 0x11.
std::vector<uint8_t> make_exe(uint32_t load, uint32_t text) {
  // The text is filled with a nonzero byte so that a BSS range laid over it counts as overlapping
  // data. The header is then zeroed, which leaves BSS, stack and guard fields unset until a test
  // writes them.
  std::vector<uint8_t> b(PSX_EXE_HEADER_SIZE + text, 0x11);
  std::fill(b.begin(), b.begin() + PSX_EXE_HEADER_SIZE, 0);
  std::memcpy(b.data(), "PS-X EXE", 8);
  put32(b, PSX_EXE_OFF_ENTRY, load);
  put32(b, PSX_EXE_OFF_LOAD, load);
  put32(b, PSX_EXE_OFF_TEXT_SIZE, text);
  return b;
}

// Gives each test its own directory, so file names such as row.exe cannot collide between tests
// running at the same time.
class PsxExeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so it needs a writable string, and dir_ can
    // be taken from it only after the call succeeds.
    std::string tmpl = (fs::temp_directory_path() / "cv_exe_XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  // The error_code overload keeps a failed removal from throwing out of the teardown.
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // The stream is a temporary, destroyed at the end of its statement, so the bytes are flushed and
  // the file closed before the path is returned. Writing the same name again replaces the old
  // content.
  fs::path write(const char* name, const std::vector<uint8_t>& bytes) {
    fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return p;
  }
  fs::path dir_;
};

TEST_F(PsxExeTest, LoadsTheCrossBuiltSample) {
  ASSERT_TRUE(fs::exists(kSampleExe)) << kSampleExe;
  PsxExeImage img;
  // The leftover text proves that a clean load clears the message instead of leaving the caller's
  // old one.
  std::string msg = "stale";
  ASSERT_TRUE(psx_exe_load_file(kSampleExe, img, msg)) << msg;
  EXPECT_TRUE(msg.empty());
  EXPECT_TRUE(img.valid);
  EXPECT_EQ(psx_exe_header_word(img, PSX_EXE_OFF_LOAD), 0x80010000u);
  EXPECT_EQ(psx_exe_header_word(img, PSX_EXE_OFF_ENTRY), 0x80010000u);
  EXPECT_EQ(psx_exe_header_word(img, PSX_EXE_OFF_STACK_BASE), 0x801FFFF0u);
  const uint32_t text = psx_exe_header_word(img, PSX_EXE_OFF_TEXT_SIZE);
  EXPECT_EQ(text % 2048, 0u);
  EXPECT_EQ(img.data.size(), text);
  // The BSS the packer records lies in the zero padding of the text, which the loader accepts.
  EXPECT_NE(psx_exe_header_word(img, PSX_EXE_OFF_BSS_SIZE), 0u);
  EXPECT_EQ(img.guard_size, 0u);
  // The first instruction is the entry's "lui $sp, 0x801F".
  EXPECT_EQ(img.data[0] | (img.data[1] << 8) | (img.data[2] << 16) | (img.data[3] << 24), 0x3C1D801Fu);
}

// The verdict and the message are separate expectations, because an accepted image can still carry
// a warning.
struct Row {
  const char* what;
  std::vector<uint8_t> bytes;
  bool ok;
  std::string message;
};

// Each case normally restarts from a valid image, 0x800 bytes of text at 0x80010000, and breaks
// one thing. Where a change violates several rules, the expected message also fixes which check
// comes first, so reordering the loader's checks can fail rows here.
std::vector<Row> parse_rows() {
  std::vector<Row> rows;
  const auto base = [] { return make_exe(0x80010000, 0x800); };
  auto b = base();
  rows.push_back({"valid", b, true, ""});
  // The minimum is the 2048-byte header plus one 4-byte instruction, 2052 bytes, so 2051 is the
  // longest buffer that is refused for its length.
  rows.push_back({"buffer too small", std::vector<uint8_t>(b.begin(), b.begin() + 2051), false,
                  "Buffer too small: 2051 bytes (minimum 2052 bytes)"});
  b = base();
  std::memcpy(b.data(), "PS-X EXF", 8);
  rows.push_back({"magic", b, false, "Invalid magic identifier. Expected 'PS-X EXE', got 'PS-X EXF'"});
  b = base();
  // All eight bytes are copied, including the NUL in the middle, but the message shows the
  // identifier only up to that NUL.
  std::memcpy(b.data(), "AB\0CDEFG", 8);
  rows.push_back({"magic with NUL", b, false, "Invalid magic identifier. Expected 'PS-X EXE', got 'AB'"});
  b = base();
  put32(b, PSX_EXE_OFF_LOAD, 0x80800000);
  rows.push_back({"load at 8 MiB", b, false,
                  "Invalid load address 0x80800000. Must be in main RAM: KUSEG 0x00000000-0x007FFFFF, KSEG0 "
                  "0x80000000-0x807FFFFF or KSEG1 0xA0000000-0xA07FFFFF"});
  b = base();
  put32(b, PSX_EXE_OFF_LOAD, 0xC0010000);
  rows.push_back({"load in KSEG2", b, false,
                  "Invalid load address 0xC0010000. Must be in main RAM: KUSEG 0x00000000-0x007FFFFF, KSEG0 "
                  "0x80000000-0x807FFFFF or KSEG1 0xA0000000-0xA07FFFFF"});
  // The user segment ends at 0x1FFFFFFF: the load address is judged at both sides of each segment's bounds.
  struct LoadBound {
    uint32_t load;
    bool ok;
  };
  // 0x007FF800 plus 0x800 bytes ends exactly at 0x00800000 and is accepted, so the end of RAM is
  // exclusive. 0x20010000, 0x607F0000 and 0xE0010000 would look like RAM if only their low 29 bits
  // were kept, 0x20010000 turning into 0x00010000, and must still be refused.
  const LoadBound load_bounds[] = {
      {0x00000000, true},  {0x007FF800, true},  {0x00800000, false}, {0x1FFFF800, false}, {0x20000000, false},
      {0x20010000, false}, {0x607F0000, false}, {0x7FFFF800, false}, {0x80000000, true},  {0xA07FF800, true},
      {0xA0800000, false}, {0xBFFFF800, false}, {0xE0010000, false},
  };
  for (const LoadBound& lb : load_bounds) {
    b = base();
    put32(b, PSX_EXE_OFF_LOAD, lb.load);
    // The entry moves with the load address, so the accepted rows neither mix segments nor draw
    // the warning about an entry outside the text.
    put32(b, PSX_EXE_OFF_ENTRY, lb.load);
    char what[32];
    std::snprintf(what, sizeof what, "load at 0x%08X", lb.load);
    char msg[200];
    std::snprintf(msg, sizeof msg,
                  "Invalid load address 0x%08X. Must be in main RAM: KUSEG 0x00000000-0x007FFFFF, KSEG0 "
                  "0x80000000-0x807FFFFF or KSEG1 0xA0000000-0xA07FFFFF",
                  lb.load);
    rows.push_back({what, b, lb.ok, lb.ok ? "" : msg});
  }
  // An entry point past the user segment's end is not in RAM, whatever its low bits.
  for (uint32_t entry : {0x20010000u, 0x60010000u}) {
    b = base();
    // The load address is valid and equals the low 29 bits of both entries, so a check that masked
    // the entry first would wrongly accept them.
    put32(b, PSX_EXE_OFF_LOAD, 0x00010000);
    put32(b, PSX_EXE_OFF_ENTRY, entry);
    char msg[120];
    std::snprintf(msg, sizeof msg, "Invalid entry point 0x%08X. Must be in main RAM (KUSEG, KSEG0 or KSEG1)", entry);
    rows.push_back({"entry past KUSEG", b, false, msg});
  }
  // Each pair of segments is named in the message, entry first.
  struct SegmentPair {
    uint32_t entry, load;
    const char *entry_name, *load_name;
  };
  // Every address here is the same physical byte, 0x00010000, so only the segment differs. The
  // "two segments" and "KSEG1 entry" rows further down add the two remaining ordered pairs.
  const SegmentPair pairs[] = {
      {0x00010000, 0x80010000, "KUSEG", "KSEG0"}, {0x00010000, 0xA0010000, "KUSEG", "KSEG1"},
      {0x80010000, 0xA0010000, "KSEG0", "KSEG1"}, {0xA0010000, 0x00010000, "KSEG1", "KUSEG"},
  };
  for (const SegmentPair& sp : pairs) {
    b = base();
    put32(b, PSX_EXE_OFF_LOAD, sp.load);
    put32(b, PSX_EXE_OFF_ENTRY, sp.entry);
    char msg[200];
    std::snprintf(msg, sizeof msg,
                  "Entry point 0x%08X (%s) and load address 0x%08X (%s) are in different segments; an image has "
                  "one link segment",
                  sp.entry, sp.entry_name, sp.load, sp.load_name);
    rows.push_back({"segment names", b, false, msg});
  }
  b = base();
  put32(b, PSX_EXE_OFF_TEXT_SIZE, 0);
  rows.push_back({"text size 0", b, false, "Invalid file size: 0 bytes"});
  b = base();
  // One byte above 8 MiB (8388608). The buffer still holds only 0x800 bytes of text, so the limit
  // has to be judged before the header is compared with the real length.
  put32(b, PSX_EXE_OFF_TEXT_SIZE, 0x800001);
  rows.push_back({"text above 8 MiB", b, false, "Suspicious file size: 8388609 bytes (> 8 MiB main-RAM window)"});
  b = base();
  // The start is inside RAM but 0x807FF000 + 0x2000 = 0x80801000 runs past its end. This too must
  // be reported ahead of the length mismatch.
  put32(b, PSX_EXE_OFF_LOAD, 0x807FF000);
  put32(b, PSX_EXE_OFF_ENTRY, 0x807FF000);
  put32(b, PSX_EXE_OFF_TEXT_SIZE, 0x2000);
  rows.push_back({"overflow", b, false, "Load region overflows RAM: 0x807FF000-0x80801000 (beyond 0x80800000)"});
  b = base();
  put32(b, PSX_EXE_OFF_ENTRY, 0x00800000);
  rows.push_back(
      {"entry outside RAM", b, false, "Invalid entry point 0x00800000. Must be in main RAM (KUSEG, KSEG0 or KSEG1)"});
  b = base();
  put32(b, PSX_EXE_OFF_LOAD, 0x00010000);
  rows.push_back({"two segments", b, false,
                  "Entry point 0x80010000 (KSEG0) and load address 0x00010000 (KUSEG) are in different segments; "
                  "an image has one link segment"});
  b = base();
  put32(b, PSX_EXE_OFF_ENTRY, 0xA0010000);
  rows.push_back({"KSEG1 entry", b, false,
                  "Entry point 0xA0010000 (KSEG1) and load address 0x80010000 (KSEG0) are in different segments; "
                  "an image has one link segment"});
  b = base();
  // The loaded range is half-open, so 0x80010000 + 0x800 is the first address outside it. This is
  // accepted with a warning, so a nonempty message does not by itself mean failure.
  put32(b, PSX_EXE_OFF_ENTRY, 0x80010800);
  rows.push_back({"entry past the text", b, true,
                  "Warning: Entry point 0x80010800 is outside loaded range [0x80010000, 0x80010800). This may "
                  "indicate overlay-based loading."});
  b = base();
  b.pop_back();
  rows.push_back(
      {"size mismatch", b, false, "File size mismatch: header specifies 4096 bytes total (2048 + 2048), got 4095"});
  // BSS over the last 0x100 bytes of the code.
  b = base();
  std::fill(b.end() - 0x100, b.end(), 0);
  put32(b, PSX_EXE_OFF_BSS_ADDR, 0x80010700);
  put32(b, PSX_EXE_OFF_BSS_SIZE, 0x100);
  rows.push_back({"BSS over zeros", b, true, ""});
  // Continues from the previous row's buffer, which was copied into that row. A single nonzero
  // byte at the very end of the range, 0x800107FF, is enough to refuse the image.
  b.back() = 1;
  rows.push_back({"BSS over data", b, false,
                  "BSS section [0x80010700, 0x80010800) overlaps non-zero code/data [0x80010000, 0x80010800)"});
  b = base();
  // This range ends well before the code and overlaps nothing, yet it is refused because it starts
  // below the load address.
  put32(b, PSX_EXE_OFF_BSS_ADDR, 0x8000F000);
  put32(b, PSX_EXE_OFF_BSS_SIZE, 0x100);
  rows.push_back({"BSS before code", b, false,
                  "BSS section [0x8000F000, 0x8000F100) begins before code [0x80010000, 0x80010800)"});
  b = base();
  put32(b, PSX_EXE_OFF_BSS_ADDR, 0x00010800);  // KUSEG view of the end of the code
  // Unlike the entry point, the BSS may be given in another segment than the load address:
  // 0x00010800 and 0x80010800 are the same RAM byte. It starts right where the text ends, so there
  // is no overlap.
  put32(b, PSX_EXE_OFF_BSS_SIZE, 0x4000);
  rows.push_back({"BSS after code", b, true, ""});
  return rows;
}

TEST_F(PsxExeTest, ParseMessages) {
  for (const Row& r : parse_rows()) {
    PsxExeImage img;
    // The image and message start dirty, so a failed parse must reset them and a successful one
    // must overwrite them.
    img.valid = true;
    img.header[0] = 'P';
    std::string msg = "stale";
    const bool ok = psx_exe_parse(r.bytes.data(), r.bytes.size(), img, msg);
    EXPECT_EQ(ok, r.ok) << r.what;
    EXPECT_EQ(img.valid, r.ok) << r.what;
    EXPECT_EQ(msg, r.message) << r.what;
    if (r.ok) {
      EXPECT_EQ(img.data.size(), r.bytes.size() - PSX_EXE_HEADER_SIZE) << r.what;
      EXPECT_EQ(0, std::memcmp(img.header.data(), r.bytes.data(), PSX_EXE_HEADER_SIZE)) << r.what;
    } else {
      EXPECT_EQ(img.header[0], 0) << r.what;
      EXPECT_TRUE(img.data.empty()) << r.what;
    }
    // The file road gives the same verdict for every row long enough to pass the file-size check.
    if (r.bytes.size() >= PSX_EXE_MIN_SIZE) {
      PsxExeImage from_file;
      std::string file_msg;
      EXPECT_EQ(psx_exe_load_file(write("row.exe", r.bytes).string(), from_file, file_msg), r.ok) << r.what;
      EXPECT_EQ(file_msg, r.message) << r.what;
    }
  }
}

TEST_F(PsxExeTest, FileMessages) {
  PsxExeImage img;
  std::string msg;
  const fs::path missing = dir_ / "missing.exe";
  EXPECT_FALSE(psx_exe_load_file(missing.string(), img, msg));
  EXPECT_EQ(msg, "Failed to open file: " + missing.string());
  EXPECT_FALSE(img.valid);

  // Four bytes of text give 2052 bytes, the smallest accepted file; dropping one byte below
  // crosses the limit.
  auto b = make_exe(0x80010000, 4);
  EXPECT_TRUE(psx_exe_load_file(write("tiny.exe", b).string(), img, msg)) << msg;
  b.pop_back();
  EXPECT_FALSE(psx_exe_load_file(write("short.exe", b).string(), img, msg));
  EXPECT_EQ(msg, "File too small: 2051 bytes (minimum 2052 bytes)");
  EXPECT_FALSE(psx_exe_load_file(write("empty.exe", {}).string(), img, msg));
  EXPECT_EQ(msg, "File too small: 0 bytes (minimum 2052 bytes)");

  // A directory exists, so the expected message is the read failure and not the one for a file
  // that cannot be opened.
  fs::create_directory(dir_ / "folder.exe");
  EXPECT_FALSE(psx_exe_load_file((dir_ / "folder.exe").string(), img, msg));
  EXPECT_EQ(msg, "Failed to read file");
  EXPECT_FALSE(img.valid);
}

TEST_F(PsxExeTest, OversizedFileIsJudgedByItsHeader) {
  // A sparse file one byte past the largest possible image: never read into memory in full.
  const fs::path p = write("huge.exe", make_exe(0x80010000, 0x800));
  // Growing the file leaves the header alone, so it still promises 4096 bytes while the real size
  // is 2048 + 8388608 + 1 = 8390657.
  fs::resize_file(p, PSX_EXE_HEADER_SIZE + PSX_EXE_RAM_WINDOW + 1);
  PsxExeImage img;
  std::string msg;
  EXPECT_FALSE(psx_exe_load_file(p.string(), img, msg));
  EXPECT_EQ(msg, "File size mismatch: header specifies 4096 bytes total (2048 + 2048), got 8390657");
  // Opening for both input and output keeps the existing content, where output alone would
  // truncate the file. Only the first two bytes change, and the bad identifier must now be
  // reported ahead of the size mismatch.
  std::ofstream(p, std::ios::binary | std::ios::in | std::ios::out).write("XX", 2);
  EXPECT_FALSE(psx_exe_load_file(p.string(), img, msg));
  EXPECT_EQ(msg, "Invalid magic identifier. Expected 'PS-X EXE', got 'XX-X EXE'");
}

TEST_F(PsxExeTest, CodeDataSizeMismatch) {
  PsxExeImage img;
  std::string msg;
  const auto b = make_exe(0x80010000, 0x800);
  ASSERT_TRUE(psx_exe_parse(b.data(), b.size(), img, msg));
  // Shortens the data behind the header's back, 0x7FC being 2044 bytes. The header records no BSS,
  // yet the size comparison must still be made.
  img.data.resize(0x7FC);
  EXPECT_FALSE(psx_exe_check_bss(img, msg));
  EXPECT_EQ(msg, "Code data size mismatch: header specifies 2048 bytes, got 2044");
}

// A guard counts only with the exact tag and a nonzero size that is a multiple of 4, at most
// 0x1000 and smaller than the text. Otherwise its size reads as 0 and the image still parses:
// 0x1000 is kept in 0x1004 bytes of text but dropped in 0x1000.
TEST_F(PsxExeTest, GuardSize) {
  struct G {
    const char* tag;
    uint32_t guard, text, want;
  };
  const G rows[] = {
      {"CRVLGRD1", 0x1000, 0x1000, 0}, {"CRVLGRD1", 0x1000, 0x1004, 0x1000}, {"CRVLGRD1", 0x1004, 0x2000, 0},
      {"CRVLGRD1", 0, 0x2000, 0},      {"CRVLGRD1", 6, 0x2000, 0},           {"CRVLGRD1", 4, 8, 4},
      {"CRVLGRD2", 0x100, 0x2000, 0},
  };
  for (const G& g : rows) {
    auto b = make_exe(0x80010000, g.text);
    std::memcpy(&b[PSX_EXE_OFF_GUARD_TAG], g.tag, 8);
    put32(b, PSX_EXE_OFF_GUARD_SIZE, g.guard);
    PsxExeImage img;
    std::string msg;
    ASSERT_TRUE(psx_exe_parse(b.data(), b.size(), img, msg)) << msg;
    EXPECT_EQ(img.guard_size, g.want) << g.guard << " in " << g.text;
    EXPECT_EQ(psx_exe_guard_size(img, g.text), g.want);
  }
}

// The text is 0x1234 bytes, whose page-rounded size is 0x2000: that value is accepted without
// changing the image, while 0x1000 really cuts it. For 0xFFFFFFFC, adding the size to the load
// address in 32 bits would wrap round to 0x8000FFFC, so the RAM limit must be judged without that
// wrap.
TEST_F(PsxExeTest, ConfiguredTextSize) {
  struct T {
    uint32_t entry, t;
    bool ok;
    const char* message;
    uint32_t size_after;
  };
  const T rows[] = {
      {0x80010000, 0x1234, true, "", 0x1234},
      {0x80010000, 0x2000, true, "", 0x1234},
      {0x80010000, 0x3000, false,
       "game.text_size 0x3000 exceeds PS-X EXE size 0x1234 and is not its canonical page-rounded reservation", 0x1234},
      {0x80010000, 0x1000, true, "", 0x1000},
      {0x80010000, 0, false, "game.text_size must be nonzero", 0x1234},
      {0x80010000, 0x1002, false, "game.text_size 0x1002 is not instruction-aligned", 0x1234},
      {0x80010000, 0x7F0004, false, "game.text_size 0x7F0004 extends past PS1 RAM", 0x1234},
      {0x80010000, 0xFFFFFFFC, false, "game.text_size 0xFFFFFFFC extends past PS1 RAM", 0x1234},
      {0x80011100, 0x1000, false, "game.text_size 0x1000 excludes entry_pc 0x80011100", 0x1234},
      {0x80010000, 0x800, false, "truncated game.text_size 0x800 must be 4 KiB page-aligned", 0x1234},
  };
  for (const T& r : rows) {
    // The image is rebuilt for each row because an accepted smaller size changes both its header
    // and its data.
    auto b = make_exe(0x80010000, 0x1234);
    put32(b, PSX_EXE_OFF_ENTRY, r.entry);
    std::memcpy(&b[PSX_EXE_OFF_GUARD_TAG], "CRVLGRD1", 8);
    put32(b, PSX_EXE_OFF_GUARD_SIZE, 0x100);
    PsxExeImage img;
    std::string msg;
    ASSERT_TRUE(psx_exe_parse(b.data(), b.size(), img, msg)) << msg;
    ASSERT_EQ(img.guard_size, 0x100u);
    EXPECT_EQ(psx_exe_check_text_size(img, r.t, msg), r.ok) << std::hex << r.t;
    EXPECT_EQ(msg, r.message);
    // Header and data must move together, and a refused size must leave both at 0x1234.
    EXPECT_EQ(psx_exe_header_word(img, PSX_EXE_OFF_TEXT_SIZE), r.size_after);
    EXPECT_EQ(img.data.size(), r.size_after);
    // Cutting the text drops the guard to 0, even though 0x100 would fit within 0x1000 bytes; in
    // the other rows it survives.
    EXPECT_EQ(img.guard_size, r.size_after == 0x1000 ? 0u : 0x100u);
  }
  PsxExeImage img;
  std::string msg;
  auto b = make_exe(0x80010000, 0x1234);
  ASSERT_TRUE(psx_exe_parse(b.data(), b.size(), img, msg));
  // A size of 0x1000 is accepted in the table above, so the refusal here comes from the payload,
  // 0x1230 bytes, no longer matching the header's 0x1234.
  img.data.resize(0x1230);
  EXPECT_FALSE(psx_exe_check_text_size(img, 0x1000, msg));
  EXPECT_EQ(msg, "cannot apply analysis bound: EXE payload is 4656 bytes, header is 4660");
}

}  // namespace
