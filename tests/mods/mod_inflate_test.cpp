// The DEFLATE decoder against streams made by zlib and against hand-built streams for each rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "mods/mod_inflate.h"
#include "mods_test_support.h"

using namespace CorvalineV4;
using mods_test::read_bytes;

namespace {

// Writes DEFLATE bits: fields least significant bit first, Huffman codes most significant bit first.
struct BitWriter {
  std::vector<uint8_t> bytes;
  unsigned used = 0;
  void bits(uint32_t value, unsigned n) {
    for (unsigned i = 0; i < n; ++i) {
      if (used % 8 == 0) bytes.push_back(0);
      bytes.back() |= uint8_t(((value >> i) & 1u) << (used % 8));
      ++used;
    }
  }
  void code(uint32_t code, unsigned len) {
    for (unsigned i = len; i-- > 0;) bits((code >> i) & 1u, 1);
  }
  void align() { used = unsigned(bytes.size()) * 8; }
};

// Canonical codes of RFC 1951 section 3.2.2 for a list of lengths.
std::vector<uint32_t> canonical_codes(const std::vector<uint8_t>& lengths) {
  unsigned count[16] = {};
  for (uint8_t l : lengths) ++count[l];
  count[0] = 0;
  uint32_t next[16] = {};
  uint32_t code = 0;
  for (unsigned len = 1; len < 16; ++len) {
    code = (code + count[len - 1]) << 1;
    next[len] = code;
  }
  std::vector<uint32_t> codes(lengths.size());
  for (size_t i = 0; i < lengths.size(); ++i)
    if (lengths[i]) codes[i] = next[lengths[i]]++;
  return codes;
}

// A dynamic block header whose code-length code gives lengths 0..15 four bits each (symbol s is code s).
struct DynamicBlock {
  DynamicBlock(std::vector<uint8_t> l, std::vector<uint8_t> d) : lit(std::move(l)), dist(std::move(d)) {}
  std::vector<uint8_t> lit, dist;
  std::vector<uint32_t> lit_codes, dist_codes;
  void header(BitWriter& w, bool final_block) {
    w.bits(final_block, 1);
    w.bits(2, 2);
    w.bits(uint32_t(lit.size() - 257), 5);
    w.bits(uint32_t(dist.size() - 1), 5);
    w.bits(19 - 4, 4);
    static const uint8_t order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    for (uint8_t sym : order) w.bits(sym < 16 ? 4 : 0, 3);
    for (uint8_t l : lit) w.code(l, 4);
    for (uint8_t l : dist) w.code(l, 4);
    lit_codes = canonical_codes(lit);
    dist_codes = canonical_codes(dist);
  }
  void literal(BitWriter& w, unsigned sym) { w.code(lit_codes[sym], lit[sym]); }
  void distance(BitWriter& w, unsigned sym) { w.code(dist_codes[sym], dist[sym]); }
};

InflateStatus inflate_status(const std::vector<uint8_t>& stream, size_t expected, std::vector<uint8_t>* out = nullptr) {
  std::vector<uint8_t> buf(expected + 1, 0xEE);
  const InflateStatus s = mod_inflate_into(stream.data(), stream.size(), buf.data(), expected);
  EXPECT_EQ(buf[expected], 0xEE) << "wrote past the expected size";
  if (out) *out = std::vector<uint8_t>(buf.begin(), buf.begin() + long(expected));
  return s;
}

// The fixed code of RFC 1951: literal/length code and its length for a symbol.
void fixed_symbol(BitWriter& w, unsigned sym) {
  if (sym < 144) {
    w.code(0x30 + sym, 8);
  } else if (sym < 256) {
    w.code(0x190 + sym - 144, 9);
  } else if (sym < 280) {
    w.code(sym - 256, 7);
  } else {
    w.code(0xC0 + sym - 280, 8);
  }
}

}  // namespace

TEST(ModInflate, ZlibStreamsDecodeToTheirInput) {
  mods_test::TempDir dir;
  int status = 0;
  mods_test::run(mods_test::python() + " " + mods_test::script("make_deflate_streams.py") + " " + dir.path.string(),
                 &status);
  ASSERT_EQ(status, 0);
  std::ifstream index(dir.path / "index.txt");
  std::string name;
  int streams = 0;
  while (std::getline(index, name)) {
    if (name.empty()) continue;
    SCOPED_TRACE(name);
    const std::vector<uint8_t> input = read_bytes(dir.path / (name + ".in"));
    const std::vector<uint8_t> stream = read_bytes(dir.path / (name + ".deflate"));
    std::vector<uint8_t> out;
    ASSERT_TRUE(mod_inflate(stream.data(), stream.size(), input.size(), out));
    EXPECT_TRUE(out == input);
    // One byte more or less than the stream holds fails.
    EXPECT_EQ(inflate_status(stream, input.size() + 1), InflateStatus::SizeMismatch);
    if (!input.empty()) {
      // A literal or copy fails at the byte past the end; a stored block that does not fit fails whole.
      const InflateStatus s = inflate_status(stream, input.size() - 1);
      EXPECT_TRUE(s == InflateStatus::OutputFull || s == InflateStatus::StoredLength) << int(s);
    }
    // A truncated stream fails; trailing bytes after the final block are ignored.
    if (stream.size() > 2) {
      std::vector<uint8_t> cut(stream.begin(), stream.end() - 2);
      EXPECT_NE(inflate_status(cut, input.size()), InflateStatus::Ok);
    }
    std::vector<uint8_t> padded = stream;
    padded.insert(padded.end(), {0xFF, 0x00, 0x13});
    EXPECT_EQ(inflate_status(padded, input.size()), InflateStatus::Ok);
    ++streams;
  }
  EXPECT_EQ(streams, 79);
}

TEST(ModInflate, StoredSizeOneMoreFailsAtTheByte) {
  // 65535 stored bytes: the stored block does not fit into 65534 and fails as a whole.
  mods_test::TempDir dir;
  int status = 0;
  mods_test::run(mods_test::python() + " " + mods_test::script("make_deflate_streams.py") + " " + dir.path.string(),
                 &status);
  ASSERT_EQ(status, 0);
  const std::vector<uint8_t> stream = read_bytes(dir.path / "stored_65535.deflate");
  EXPECT_EQ(inflate_status(stream, 65534), InflateStatus::StoredLength);
  EXPECT_EQ(inflate_status(stream, 65535), InflateStatus::Ok);
}

TEST(ModInflate, EmptyFixedBlock) {
  BitWriter w;
  w.bits(1, 1);
  w.bits(1, 2);
  fixed_symbol(w, 256);
  EXPECT_EQ(w.bytes, (std::vector<uint8_t>{0x03, 0x00}));
  EXPECT_EQ(inflate_status(w.bytes, 0), InflateStatus::Ok);
  EXPECT_EQ(inflate_status(w.bytes, 1), InflateStatus::SizeMismatch);
  std::vector<uint8_t> out;
  EXPECT_TRUE(mod_inflate(w.bytes.data(), w.bytes.size(), 0, out));
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(mod_inflate(w.bytes.data(), w.bytes.size(), 5, out));
  EXPECT_TRUE(out.empty());
}

TEST(ModInflate, BlockRules) {
  struct Case {
    const char* what;
    std::vector<uint8_t> stream;
    size_t expected;
    InflateStatus status;
  };
  std::vector<Case> cases;
  {  // Stored block with a complement that does not match.
    BitWriter w;
    w.bits(1, 1), w.bits(0, 2), w.align();
    w.bits(3, 16), w.bits(0xFFFC ^ 1, 16);
    w.bits('a', 8), w.bits('b', 8), w.bits('c', 8);
    cases.push_back({"stored complement", w.bytes, 3, InflateStatus::StoredLength});
  }
  {  // The same block well formed, then cut short inside its data.
    BitWriter w;
    w.bits(1, 1), w.bits(0, 2), w.align();
    w.bits(3, 16), w.bits(0xFFFC, 16);
    w.bits('a', 8), w.bits('b', 8), w.bits('c', 8);
    cases.push_back({"stored", w.bytes, 3, InflateStatus::Ok});
    std::vector<uint8_t> cut(w.bytes.begin(), w.bytes.end() - 1);
    cases.push_back({"stored cut", cut, 3, InflateStatus::StoredLength});
    std::vector<uint8_t> header_cut(w.bytes.begin(), w.bytes.begin() + 3);
    cases.push_back({"stored header cut", header_cut, 3, InflateStatus::InputEnded});
  }
  {  // Block type 3.
    BitWriter w;
    w.bits(1, 1), w.bits(3, 2), w.bits(0, 13);
    cases.push_back({"type 3", w.bytes, 0, InflateStatus::BadBlockType});
  }
  {  // Distance one byte further back than the output so far.
    BitWriter w;
    w.bits(1, 1), w.bits(1, 2);
    fixed_symbol(w, 'x'), fixed_symbol(w, 'y');
    fixed_symbol(w, 257), w.code(2, 5);  // length 3, distance 3
    fixed_symbol(w, 256);
    cases.push_back({"distance too far", w.bytes, 5, InflateStatus::BadDistance});
  }
  {  // Distance symbols 30 and 31 and literal/length symbols 286 and 287 of the fixed code.
    BitWriter w;
    w.bits(1, 1), w.bits(1, 2);
    fixed_symbol(w, 'x'), fixed_symbol(w, 257), w.code(30, 5), fixed_symbol(w, 256);
    cases.push_back({"distance symbol 30", w.bytes, 4, InflateStatus::BadSymbol});
    BitWriter v;
    v.bits(1, 1), v.bits(1, 2), fixed_symbol(v, 'x'), fixed_symbol(v, 286), fixed_symbol(v, 256);
    cases.push_back({"length symbol 286", v.bytes, 4, InflateStatus::BadSymbol});
  }
  {  // Distance 1, length 258 repeats the last byte 258 times; one byte short of room fails.
    BitWriter w;
    w.bits(1, 1), w.bits(1, 2);
    fixed_symbol(w, 'r'), fixed_symbol(w, 285), w.code(0, 5), fixed_symbol(w, 256);
    cases.push_back({"run 258", w.bytes, 259, InflateStatus::Ok});
    cases.push_back({"run 258 no room", w.bytes, 258, InflateStatus::OutputFull});
    cases.push_back({"run 258 short", w.bytes, 260, InflateStatus::SizeMismatch});
  }
  {  // A literal past the expected size fails at that byte.
    BitWriter w;
    w.bits(1, 1), w.bits(1, 2);
    fixed_symbol(w, 'a'), fixed_symbol(w, 'b'), fixed_symbol(w, 256);
    cases.push_back({"literal past end", w.bytes, 1, InflateStatus::OutputFull});
  }
  {  // A non-final block followed by nothing: input ends where the next header should be.
    BitWriter w;
    w.bits(0, 1), w.bits(1, 2), fixed_symbol(w, 'a'), fixed_symbol(w, 256);
    cases.push_back({"no final block", w.bytes, 1, InflateStatus::InputEnded});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> out;
    EXPECT_EQ(inflate_status(c.stream, c.expected, &out), c.status);
    if (c.status == InflateStatus::Ok && std::string(c.what) == "run 258") {
      EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 'r'; }));
    }
    if (c.status == InflateStatus::Ok && std::string(c.what) == "stored") {
      EXPECT_EQ(std::string(out.begin(), out.end()), "abc");
    }
  }
}

TEST(ModInflate, DynamicBlockRules) {
  std::vector<uint8_t> lit(257, 0), dist(1, 0);
  // Literals 'a' and 'b' and end-of-block, length 2 each (incomplete: one code of length 2 left over).
  lit['a'] = 2, lit['b'] = 2, lit[256] = 2;
  {  // All-zero distance lengths fail, even in a block of literals only.
    DynamicBlock b{lit, dist};
    BitWriter w;
    b.header(w, true);
    b.literal(w, 'a'), b.literal(w, 256);
    EXPECT_EQ(inflate_status(w.bytes, 1), InflateStatus::EmptyDistanceCode);
  }
  dist[0] = 1;
  {  // The incomplete literal code builds; its unused code fails when decoded.
    DynamicBlock b{lit, dist};
    BitWriter w;
    b.header(w, true);
    b.literal(w, 'a'), b.literal(w, 'b'), b.literal(w, 256);
    std::vector<uint8_t> out;
    EXPECT_EQ(inflate_status(w.bytes, 2, &out), InflateStatus::Ok);
    EXPECT_EQ(std::string(out.begin(), out.end()), "ab");
    BitWriter v;
    b.header(v, true);
    b.literal(v, 'a'), v.code(3, 2);  // 11: the code with no symbol
    v.bits(0, 16);                    // enough input for the walk to reach 15 bits
    EXPECT_EQ(inflate_status(v.bytes, 2), InflateStatus::BadSymbol);
  }
  {  // A single literal/length code of length 1.
    std::vector<uint8_t> one(257, 0);
    one[256] = 1;
    DynamicBlock b{one, dist};
    BitWriter w;
    b.header(w, true);
    b.literal(w, 256);
    EXPECT_EQ(inflate_status(w.bytes, 0), InflateStatus::Ok);
    BitWriter v;
    b.header(v, true);
    v.code(1, 1), v.bits(0, 16);
    EXPECT_EQ(inflate_status(v.bytes, 0), InflateStatus::BadSymbol);
  }
  {  // 288 literal/length and 32 distance lengths are read; symbols 286 and 30 fail only when decoded.
    std::vector<uint8_t> big(288, 0), bigd(32, 0);
    big['z'] = 2, big[256] = 2, big[286] = 2, big[287] = 2;
    bigd[0] = 1, bigd[30] = 1;
    DynamicBlock b{big, bigd};
    BitWriter w;
    b.header(w, true);
    b.literal(w, 'z'), b.literal(w, 256);
    EXPECT_EQ(inflate_status(w.bytes, 1), InflateStatus::Ok);
    BitWriter v;
    b.header(v, true);
    b.literal(v, 'z'), b.literal(v, 286);
    EXPECT_EQ(inflate_status(v.bytes, 1), InflateStatus::BadSymbol);
  }
  {  // An over-subscribed literal/length code fails to build.
    std::vector<uint8_t> over(257, 0);
    over['a'] = 1, over['b'] = 1, over[256] = 1;
    DynamicBlock b{over, dist};
    BitWriter w;
    b.header(w, true);
    EXPECT_EQ(inflate_status(w.bytes, 0), InflateStatus::BadCodeLengths);
  }
}

TEST(ModInflate, CodeLengthRepeats) {
  // Code-length code: 16, 17, 18 and lengths 1 and 2, all length 3 (incomplete, accepted here).
  auto header = [](BitWriter& w, unsigned nlit, unsigned ndist) {
    w.bits(1, 1), w.bits(2, 2), w.bits(nlit - 257, 5), w.bits(ndist - 1, 5), w.bits(19 - 4, 4);
    static const uint8_t order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    for (uint8_t sym : order) w.bits(sym == 16 || sym == 17 || sym == 18 || sym == 1 || sym == 2 ? 3 : 0, 3);
  };
  // Canonical codes of length 3 in symbol order: 1 -> 000, 2 -> 001, 16 -> 010, 17 -> 011, 18 -> 100.
  {  // 16 first: no previous length.
    BitWriter w;
    header(w, 257, 1);
    w.code(2, 3), w.bits(0, 2);
    EXPECT_EQ(inflate_status(w.bytes, 0), InflateStatus::BadRepeat);
  }
  {  // A zero run past the total count.
    BitWriter w;
    header(w, 257, 1);
    w.code(4, 3), w.bits(127, 7);  // 138 zeros
    w.code(4, 3), w.bits(127, 7);  // 276
    EXPECT_EQ(inflate_status(w.bytes, 0), InflateStatus::BadRepeat);
  }
  {  // A well-formed table made with all three repeat codes: 'A' and 'B' length 2, 256 length 1.
    BitWriter w;
    header(w, 257, 1);
    w.code(4, 3), w.bits(65 - 11, 7);  // 65 zeros
    w.code(1, 3), w.code(1, 3);        // 'A', 'B': 2
    w.code(4, 3), w.bits(127, 7);      // 138 zeros -> 205
    w.code(4, 3), w.bits(40, 7);       // 51 zeros -> 256
    w.code(0, 3);                      // 256: 1
    w.code(0, 3);                      // distance 0: 1
    // Codes: 256 -> 0, 'A' -> 10, 'B' -> 11.
    w.code(2, 2), w.code(3, 2), w.code(0, 1);
    std::vector<uint8_t> out;
    EXPECT_EQ(inflate_status(w.bytes, 2, &out), InflateStatus::Ok);
    EXPECT_EQ(std::string(out.begin(), out.end()), "AB");
  }
  {  // 16 repeats the previous length: 'A' 2, then 'B'..'D' through a repeat of 3.
    BitWriter w;
    header(w, 257, 1);
    w.code(4, 3), w.bits(65 - 11, 7);  // 65 zeros
    w.code(1, 3);                      // 'A': 2
    w.code(2, 3), w.bits(0, 2);        // 'B','C','D': 2
    w.code(4, 3), w.bits(127, 7);      // 138 zeros -> 207
    w.code(4, 3), w.bits(38, 7);       // 49 zeros -> 256
    w.code(0, 3), w.code(0, 3);
    // Lengths: 256 -> 1 (code 0), 'A'..'D' -> 2 would over-subscribe: the build fails.
    EXPECT_EQ(inflate_status(w.bytes, 0), InflateStatus::BadCodeLengths);
  }
}

TEST(ModInflate, HuffmanBuild) {
  HuffmanTable t;
  EXPECT_FALSE(huffman_build(nullptr, 0, t));
  const uint8_t zeros[4] = {0, 0, 0, 0};
  EXPECT_FALSE(huffman_build(zeros, 4, t));
  const uint8_t too_long[2] = {1, 16};
  EXPECT_FALSE(huffman_build(too_long, 2, t));
  const uint8_t over[3] = {1, 1, 1};
  EXPECT_FALSE(huffman_build(over, 3, t));
  const uint8_t incomplete[3] = {0, 2, 0};
  EXPECT_TRUE(huffman_build(incomplete, 3, t));
  EXPECT_EQ(t.count[0], 2);
  EXPECT_EQ(t.count[2], 1);
  // RFC 1951's example: lengths (3, 3, 3, 3, 3, 2, 4, 4) for A..H.
  const uint8_t rfc[8] = {3, 3, 3, 3, 3, 2, 4, 4};
  ASSERT_TRUE(huffman_build(rfc, 8, t));
  EXPECT_EQ(t.symbols, (std::vector<uint16_t>{5, 0, 1, 2, 3, 4, 6, 7}));
  EXPECT_EQ(t.count[2], 1);
  EXPECT_EQ(t.count[3], 5);
  EXPECT_EQ(t.count[4], 2);
}
