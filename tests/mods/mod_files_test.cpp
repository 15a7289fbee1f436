// The capped whole-file read and digest text, checked against sha256sum.
#include <sys/stat.h>
#include <unistd.h>

#include <random>

#include "base/hash.h"
#include "mods/manifest/mod_paths.h"
#include "mods_fixture.h"

namespace cvtest {
namespace {

using namespace CorvalineV4;

// Tests the capped file reader, the digest of what it read and the hex text digests are written
// in. The reader must return the whole of a regular file up to kModFileCap and refuse larger
// files, folders, pipes and devices. The last test reaches the same limit through an overlay named
// in a manifest.
TEST_F(ManifestTest, PayloadDigestsMatchSha256sum) {
  std::mt19937 rng(26);
  // SHA-256 pads with one byte and an 8-byte length in 64-byte blocks. 55 + 1 + 8 fills one block
  // exactly, 56 needs a second, and 63 to 65 straddle the block edge.
  for (size_t size : {0, 1, 55, 56, 63, 64, 65, 1000, 1 << 20}) {
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(rng());
    const fs::path p = write("payload_" + std::to_string(size), bytes);
    std::vector<uint8_t> read;
    std::string error;
    ASSERT_TRUE(mod_read_file_capped(p, read, &error)) << error;
    ASSERT_EQ(read.size(), size);
    EXPECT_EQ(mod_sha256_hex(read), sha256sum_of(p)) << size;
  }
  EXPECT_EQ(mod_sha256_hex(std::vector<uint8_t>{}),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(ModHex, LowerCaseWithLeadingZeros) {
  // 0x00 and 0x0F lose a digit if a byte is printed without padding to two.
  const uint8_t bytes[] = {0x00, 0x0F, 0xA0, 0xFF, 0x5c};
  EXPECT_EQ(hex_lower(bytes, sizeof(bytes)), "000fa0ff5c");
  EXPECT_EQ(hex_lower(bytes, 0), "");
}

TEST_F(ManifestTest, CappedReadOfSparseFiles) {
  const fs::path exact = dir_ / "exact.bin";
  std::ofstream(exact, std::ios::binary).close();
  // Growing the file fills it with zeros without writing them, so a file at the cap costs little
  // to make.
  fs::resize_file(exact, kModFileCap);
  std::vector<uint8_t> bytes = {1, 2, 3};
  std::string error = "untouched";
  ASSERT_TRUE(mod_read_file_capped(exact, bytes, &error));
  EXPECT_EQ(error, "untouched");
  EXPECT_EQ(bytes.size(), kModFileCap);
  EXPECT_EQ(bytes.front(), 0);
  EXPECT_EQ(bytes.back(), 0);
  bytes.clear();
  // Gives the cap-sized buffer back before the next case; clear() alone would keep its memory.
  bytes.shrink_to_fit();

  const fs::path over = dir_ / "over.bin";
  std::ofstream(over, std::ios::binary).close();
  fs::resize_file(over, kModFileCap + 1);
  EXPECT_FALSE(mod_read_file_capped(over, bytes, &error));
  EXPECT_EQ(error, "archive is too large");
  EXPECT_FALSE(mod_read_file_capped(over, bytes));  // no message wanted
}

TEST_F(ManifestTest, CappedReadFailures) {
  std::vector<uint8_t> bytes;
  std::string error;
  const fs::path missing = dir_ / "missing.bin";
  EXPECT_FALSE(mod_read_file_capped(missing, bytes, &error));
  EXPECT_EQ(error, "cannot open " + missing.string());
  EXPECT_FALSE(mod_read_file_capped(dir_, bytes, &error)) << "a folder is not a file";
  EXPECT_EQ(error, "cannot open " + dir_.string());
  const fs::path fifo = dir_ / "pipe";
  // Opening a pipe for reading normally waits for a writer, and none ever comes here, so a plain
  // open would hang the test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(mod_read_file_capped(fifo, bytes, &error)) << "a pipe is refused without blocking";
  EXPECT_EQ(error, "cannot open " + fifo.string());
  EXPECT_FALSE(mod_read_file_capped("/dev/zero", bytes, &error));
  const fs::path empty = write("empty.bin", "");
  // The leftover byte shows that reading an empty file succeeds and still clears the output.
  bytes = {9};
  EXPECT_TRUE(mod_read_file_capped(empty, bytes, &error));
  EXPECT_TRUE(bytes.empty());
  // Root may read a file whatever its permission bits say, so the case would fail there.
  if (::geteuid() != 0) {
    const fs::path locked = write("locked.bin", "x");
    fs::permissions(locked, fs::perms::none);
    EXPECT_FALSE(mod_read_file_capped(locked, bytes, &error));
    EXPECT_EQ(error, "cannot open " + locked.string());
  }
}

// The overlay's payload is one byte over the cap, and the reader's own message must come back
// through the manifest reader.
TEST_F(ManifestTest, OverlayPayloadOverTheCap) {
  write("big/payload.bin", "");
  fs::resize_file(dir_ / "big" / "payload.bin", kModFileCap + 1);
  const fs::path p = write("big/manifest.toml", head(9, "", kDiscTarget) + kFeature +
                                                   "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_raw\"\noffset = 0\n"
                                                   "file = \"payload.bin\"\nsha256 = \"" + kSha + "\"\n");
  EXPECT_EQ(read_message(p), "archive is too large");
}

}  // namespace
}  // namespace cvtest
