/*
 * Checks the CRC-32 and SHA-256 code against published values and against other implementations,
 * Python's zlib and the sha256sum tool, which are run through a shell. Both hashes are also fed in
 * pieces, since splitting the input must not change the result. Test files go under CV_BINARY_DIR,
 * and the comparisons need python3 and sha256sum on the path.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "base/hash.h"
#include "cdrom_fixtures.h"

namespace {

// Returns what the command printed. A failed start gives an empty string and the exit status is
// dropped, so a missing tool shows up as a mismatch in the caller.
std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[256];
  while (std::fgets(buf, sizeof(buf), p)) out += buf;
  pclose(p);
  return out;
}

std::string hex(const uint8_t d[32]) {
  char s[65];
  // Each step writes two digits and a terminator that the next step overwrites. The last
  // terminator lands at index 64, hence 65 bytes.
  for (int i = 0; i < 32; ++i) std::snprintf(s + 2 * i, 3, "%02x", d[i]);
  return std::string(s, 64);
}

std::string sha_of(const std::string& text) {
  uint8_t d[32];
  sha256_digest(text.data(), text.size(), d);
  return hex(d);
}

// crc32_update works on the bare register, so zero bytes leave any value unchanged; crc32 adds the
// starting value and the final inversion.
TEST(Crc32, EmptyAndCheckValue) {
  EXPECT_EQ(crc32("", 0), 0u);
  EXPECT_EQ(crc32_update(0x12345678u, "abc", 0), 0x12345678u);
  EXPECT_EQ(crc32("123456789", 9), 0xCBF43926u);
}

TEST(Crc32, ChainedPiecesEqualOneCall) {
  std::vector<uint8_t> data(10000);
  std::mt19937 rng(5);
  for (auto& b : data) b = uint8_t(rng());
  const uint32_t whole = crc32(data.data(), data.size());
  // Sizes around 8 and one just past 4096 shift where the pieces begin. With 4097 the last piece
  // is 10000 - 8194 = 1806 bytes, which is why the length goes through std::min.
  for (size_t piece : {1u, 3u, 7u, 8u, 13u, 64u, 4097u}) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t at = 0; at < data.size(); at += piece)
      c = crc32_update(c, data.data() + at, std::min(piece, data.size() - at));
    EXPECT_EQ(~c, whole) << piece;
  }
}

TEST(Crc32, EqualsZlibOnTheTestDiscs) {
  const char* names[] = {"game.bin", "game.iso", "game (track 2).bin"};
  // The line break is required: Python does not accept a for statement after a semicolon.
  std::string cmd = "python3 -c \"import zlib,sys\nfor p in sys.argv[1:]: print(zlib.crc32(open(p,'rb').read()))\"";
  std::string want;
  for (const char* name : names) {
    cmd += " \"" + fixture(name) + "\"";
    const std::vector<uint8_t> data = fixture_bytes(fixture(name));
    want += std::to_string(crc32(data.data(), data.size())) + "\n";
  }
  EXPECT_EQ(run(cmd), want);
}

TEST(Sha256, FipsExamples) {
  EXPECT_EQ(sha_of("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha_of("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(sha_of(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha_of(std::string(1000000, 'a')), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Sha256, BlockBoundariesMatchSha256sum) {
  const std::string dir = std::string(CV_BINARY_DIR) + "/cdrom_sha";
  run("mkdir -p \"" + dir + "\"");
  // Padding needs 9 bytes: 55 + 9 = 64 just fills one block and 56 spills into a second, as 119
  // and 120 do one block later.
  for (size_t n : {55u, 56u, 63u, 64u, 65u, 119u, 120u}) {
    std::string text;
    for (size_t i = 0; i < n; ++i) text.push_back(char('a' + i % 26));
    const std::string path = dir + "/m" + std::to_string(n);
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    // sha256sum prints the file name after the digest, so only the first 64 characters are
    // compared.
    EXPECT_EQ(sha_of(text), run("sha256sum \"" + path + "\"").substr(0, 64)) << n;
    // One byte at a time through the context gives the same digest.
    Sha256Context ctx;
    sha256_init(ctx);
    for (char c : text) sha256_update(ctx, &c, 1);
    uint8_t d[32];
    sha256_final(ctx, d);
    EXPECT_EQ(hex(d), sha_of(text)) << n;
  }
}

// The file version returns 0 on success and 1 when the path cannot be opened. An empty file is a
// success and gives the digest of no bytes.
TEST(Sha256, FileDigest) {
  uint8_t d[32];
  ASSERT_EQ(sha256_file(fixture("game.bin"), d), 0);
  EXPECT_EQ(hex(d), run("sha256sum \"" + fixture("game.bin") + "\"").substr(0, 64));
  const std::string empty = std::string(CV_BINARY_DIR) + "/cdrom_sha_empty";
  std::fclose(std::fopen(empty.c_str(), "wb"));
  ASSERT_EQ(sha256_file(empty, d), 0);
  EXPECT_EQ(hex(d), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_file(std::string(CV_BINARY_DIR) + "/no/such/file", d), 1);
}

}  // namespace
