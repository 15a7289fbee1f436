/*
 * Checks path lookup, file reads and directory walking on ISO 9660 discs from two sides. Fixture
 * images are opened through DiscImage and then searched, read and listed by path. The record rules
 * run on plain byte buffers that put_record fills, so odd lengths and gaps can sit at chosen
 * offsets without an image. Failures are expected as false, zero or an empty list, also from a
 * DiscImage that was not opened.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cdrom/iso9660.h"
#include "cdrom_fixtures.h"

namespace {

// One directory record: length, extent, size, flags and identifier.
void put_record(std::vector<uint8_t>& buf, size_t at, const std::string& id, uint32_t lba, uint32_t size, bool dir,
                uint8_t length_override = 0) {
  // The 33 fixed bytes plus the identifier are rounded up to an even length: "A.BIN;1" gives (33 +
  // 7 + 1) & ~1 = 40. The offsets the tests pass for the next record depend on this.
  const uint8_t n = length_override ? length_override : uint8_t((33 + id.size() + 1) & ~1u);
  buf[at] = n;
  // Just the little-endian copy of each number is filled in; the big-endian copies that follow
  // keep the buffer's zeros.
  for (int i = 0; i < 4; ++i) {
    buf[at + 2 + i] = uint8_t(lba >> (8 * i));
    buf[at + 10 + i] = uint8_t(size >> (8 * i));
  }
  buf[at + 25] = dir ? 2 : 0;
  buf[at + 32] = uint8_t(id.size());
  std::memcpy(&buf[at + 33], id.data(), std::min<size_t>(id.size(), buf.size() - at - 33));
}

TEST(Iso9660, FindsFilesByTheirUsualSpellings) {
  for (const char* path : {"game.cue", "game_cdlz.chd", "game.iso"}) {
    DiscImage img;
    ASSERT_TRUE(img.open(fixture(path)));
    IsoDirEntry e;
    for (const char* name : {"system.cnf", "/SYSTEM.CNF", "\\SYSTEM.CNF", "SYSTEM.CNF"}) {
      ASSERT_TRUE(img.find_file(name, e)) << path << " " << name;
      EXPECT_EQ(e.name, "SYSTEM.CNF");
      EXPECT_FALSE(e.is_dir);
    }
    // The version suffix is dropped from listed names, so a query that carries it matches nothing.
    EXPECT_FALSE(img.find_file("SYSTEM.CNF;1", e));
    ASSERT_TRUE(img.find_file("DATA/MOVIE.STR", e)) << path;
    EXPECT_EQ(e.size, 70000u);
    EXPECT_FALSE(img.find_file("DATA/SUB/X.BIN", e));
    EXPECT_FALSE(img.find_file("NOPE.BIN", e));
    ASSERT_TRUE(img.find_file("DATA", e));
    EXPECT_TRUE(e.is_dir);
    // The DATA directory spans more than one sector (80 files).
    EXPECT_EQ(iso9660_list_directory(img, "data").size(), 81u);
  }
}

TEST(Iso9660, ReadsFileContents) {
  DiscImage img;
  ASSERT_TRUE(img.open(fixture("game.cue")));
  const std::vector<uint8_t> movie = fixture_bytes(fixture("src/DATA/MOVIE.STR"));
  // Larger than the 70000 byte file and prefilled, so a write past the end of the data shows up as
  // a changed 0xEE.
  std::vector<uint8_t> buf(100000, 0xEE);
  EXPECT_EQ(img.read_file("DATA/MOVIE.STR", buf.data(), buf.size()), movie.size());
  EXPECT_EQ(0, std::memcmp(buf.data(), movie.data(), movie.size()));
  EXPECT_EQ(buf[movie.size()], 0xEE);
  std::fill(buf.begin(), buf.end(), 0xEE);
  EXPECT_EQ(img.read_file("DATA/MOVIE.STR", buf.data(), 100), 100u);
  EXPECT_EQ(buf[100], 0xEE);
  EXPECT_EQ(img.read_file("DATA/MOVIE.STR", nullptr, 100), 0u);
  EXPECT_EQ(img.file_size("system.cnf"), fixture_bytes(fixture("src/SYSTEM.CNF")).size());
  EXPECT_EQ(img.file_size("missing"), 0u);
}

TEST(Iso9660, RecordWalkRules) {
  std::vector<uint8_t> dir(4096, 0);
  // Identifiers 0 and 1 are the directory itself and its parent; the walk must leave both out of
  // the result.
  put_record(dir, 0, std::string(1, '\0'), 20, 2048, true);
  put_record(dir, 34, std::string(1, '\1'), 20, 2048, true);
  put_record(dir, 68, "A.BIN;1", 30, 10, false);
  // A zero length byte mid-sector: the walk goes on with the next sector.
  put_record(dir, 2048, "B.BIN;1", 31, 11, false);
  put_record(dir, 2048 + 40, "NOEXT.", 32, 12, false);
  // An identifier longer than its record: skipped, the walk goes on.
  put_record(dir, 2048 + 80, "TOOLONGNAME.BIN", 33, 13, false, 40);
  // Must be written after the long name: that identifier starts at 2048 + 113 and runs 15 bytes,
  // spilling over this record's length byte at 2048 + 120.
  put_record(dir, 2048 + 120, "C.BIN", 34, 14, false);
  const std::vector<IsoDirEntry> e = iso9660_parse_directory(dir.data(), dir.size(), 4096);
  ASSERT_EQ(e.size(), 4u);
  EXPECT_EQ(e[0].name, "A.BIN");
  EXPECT_EQ(e[1].name, "B.BIN");
  EXPECT_EQ(e[1].lba, 31u);
  EXPECT_EQ(e[2].name, "NOEXT.");
  EXPECT_EQ(e[3].name, "C.BIN");
  // A record running past the buffer ends the walk with what was collected.
  std::vector<uint8_t> cut(100, 0);
  put_record(cut, 0, "A.BIN", 1, 1, false);
  cut[40] = 200;
  EXPECT_EQ(iso9660_parse_directory(cut.data(), cut.size(), 100).size(), 1u);
}

TEST(Iso9660, HugeOrMissingDirectoriesGiveEmptyLists) {
  DiscImage img;
  ASSERT_TRUE(img.open(fixture("game.iso")));
  EXPECT_TRUE(iso9660_read_directory(img, 20, 0x7FFFFFFF).empty());
  // One byte over the limit is already refused, not cut down to the limit.
  EXPECT_TRUE(iso9660_read_directory(img, 20, kIsoMaxDirectoryBytes + 1).empty());
  EXPECT_TRUE(iso9660_read_directory(img, 0, 2048).empty());
  EXPECT_TRUE(iso9660_read_directory(img, 100000, 2048).empty());
  DiscImage closed;
  EXPECT_TRUE(iso9660_list_directory(closed, "").empty());
  IsoDirEntry e;
  EXPECT_FALSE(closed.find_file("SYSTEM.CNF", e));
}

}  // namespace
