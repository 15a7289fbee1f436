/*
 * Opens disc images through DiscImage and checks the sector map, the bytes read back and the
 * refusals. Expected positions are worked out from file sizes and cue times at 75 sectors a
 * second, and expected bytes come straight from the fixture files, so the reader is compared with
 * its input and not with itself. One group of tests uses whole fixtures or small cue sheets
 * written into a TempDir. The last one walks a table of damaged discs, where an image either still
 * opens and reports its damage or fails and explains itself through last_error(). Position, read
 * and metadata checks follow an asserted open, because they mean nothing without a loaded layout.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <vector>

#include "cdrom/disc_image.h"
#include "cdrom_fixtures.h"
#include "cdrom_temp_dir.h"

namespace {

// Bit-by-bit CRC-16 with polynomial 0x1021, start value 0 and the top bit first. It returns the
// plain remainder; SubchannelQ inverts it before comparing. Kept table-free so it can serve as an
// independent check on the reader's own checksum.
uint16_t q_crc_bitwise(const uint8_t* d, int n) {
  uint16_t c = 0;
  for (int i = 0; i < n; ++i) {
    c ^= uint16_t(d[i] << 8);
    for (int k = 0; k < 8; ++k) c = (c & 0x8000) ? uint16_t((c << 1) ^ 0x1021) : uint16_t(c << 1);
  }
  return c;
}

// With no cue sheet the whole file becomes track 1 from LBA 0, and the lead-out is the file size
// divided by 2352. The lead-out is one past the last sector, so reading it must fail.
TEST(DiscImage, RawBinWithoutCue) {
  const std::vector<uint8_t> bin = fixture_bytes(fixture("game.bin"));
  DiscImage img;
  ASSERT_TRUE(img.open(fixture("game.bin")));
  EXPECT_EQ(img.track_count(), 1);
  EXPECT_EQ(img.track_start_lba(1), 0u);
  EXPECT_EQ(img.leadout_lba(), bin.size() / 2352);
  uint8_t user[2048], raw[2352];
  ASSERT_TRUE(img.read_user_sector(16, user));
  // User data of a Mode 2 Form 1 sector starts at byte 24, after 12 sync, 4 header and 8 subheader
  // bytes.
  EXPECT_EQ(0, std::memcmp(user, bin.data() + 16 * 2352 + 24, 2048));
  ASSERT_TRUE(img.read_raw_sector(3, raw));
  EXPECT_EQ(0, std::memcmp(raw, bin.data() + 3 * 2352, 2352));
  EXPECT_FALSE(img.read_raw_sector(img.leadout_lba(), raw));
  EXPECT_EQ(img.volume_id(), "CORVTEST");
  EXPECT_EQ(img.image_path(), fixture("game.bin"));
}

// A 2048-byte-per-sector image stores user data only, so sector 17 lies at 17 * 2048. A raw read
// of the same sector is refused, since the file has no sync, header or error-correction bytes to
// return.
TEST(DiscImage, CookedIsoRefusesRawReads) {
  const std::vector<uint8_t> iso = fixture_bytes(fixture("game.iso"));
  DiscImage img;
  ASSERT_TRUE(img.open(fixture("game.iso")));
  uint8_t user[2048], raw[2352];
  ASSERT_TRUE(img.read_user_sector(17, user));
  EXPECT_EQ(0, std::memcmp(user, iso.data() + 17 * 2048, 2048));
  EXPECT_FALSE(img.read_raw_sector(17, raw));
  uint32_t lba = 0, size = 0;
  img.root_directory(lba, size);
  EXPECT_NE(lba, 0u);
  EXPECT_EQ(size % 2048, 0u);
}

// Files of 1 to 11 bytes are shorter than the 12-byte sync pattern and hold no full sector. They
// still open as one track with a lead-out of 0, so even sector 0 is unreadable; a file of 0 bytes
// or a missing one fails to open.
TEST(DiscImage, TinyAndEmptyFiles) {
  TempDir d;
  DiscImage img;
  for (int n = 1; n <= 11; ++n) {
    ASSERT_TRUE(img.open(d.write("tiny" + std::to_string(n) + ".img", std::string(size_t(n), 'x')))) << n;
    EXPECT_EQ(img.track_count(), 1);
    EXPECT_EQ(img.leadout_lba(), 0u);
    uint8_t buf[2352];
    EXPECT_FALSE(img.read_user_sector(0, buf));
  }
  EXPECT_FALSE(img.open(d.write("empty.bin", "")));
  // The same object held the 11-byte image a moment ago; a failed open must not leave that one
  // loaded.
  EXPECT_FALSE(img.is_open());
  EXPECT_FALSE(img.open(d.file("missing.bin")));
  EXPECT_FALSE(img.last_error().empty());
}

// Tells apart two kinds of pregap: PREGAP adds sectors that no file holds, while INDEX 00 names
// sectors already inside the track's file. Only the first kind pushes later file data to higher
// LBAs.
TEST(DiscImage, CueWithPregapIndexZeroAndAudio) {
  DiscImage img;
  ASSERT_TRUE(img.open(fixture("game.cue")));
  const uint32_t data = uint32_t(fixture_bytes(fixture("game.bin")).size() / 2352);
  ASSERT_EQ(img.track_count(), 3);
  EXPECT_EQ(img.track_start_lba(1), 0u);
  EXPECT_EQ(img.track_pregap_lba(2), data);
  EXPECT_EQ(img.track_start_lba(2), data + 150);  // PREGAP 00:02:00: zero sectors not in the file
  EXPECT_EQ(img.track_pregap_lba(3), data + 300);
  EXPECT_EQ(img.track_start_lba(3), data + 330);  // INDEX 00 at 0, INDEX 01 at 30
  EXPECT_TRUE(img.track_is_audio(2));
  EXPECT_FALSE(img.track_is_audio(1));
  // A track number the disc does not have answers 0 instead of failing.
  EXPECT_EQ(img.track_start_lba(9), 0u);
  // The added gap of 150, then 150 sectors of track 2's file, then 120 of track 3's, whose first
  // 30 are its pregap.
  EXPECT_EQ(img.leadout_lba(), data + 150 + 150 + 120);
  EXPECT_EQ(img.image_path(), fixture("game.bin"));
  uint8_t raw[2352];
  // This LBA falls inside the added gap, so the read succeeds with zeros; the first sector of
  // track 2's file appears only at data + 150.
  ASSERT_TRUE(img.read_raw_sector(data + 10, raw));
  for (uint8_t b : raw) ASSERT_EQ(b, 0);
  const std::vector<uint8_t> t2 = fixture_bytes(fixture("game (track 2).bin"));
  ASSERT_TRUE(img.read_raw_sector(data + 150, raw));
  EXPECT_EQ(0, std::memcmp(raw, t2.data(), 2352));
}

// Cue times inside one shared file are offsets from that file's start: 01:00:00 is 60 * 75 = 4500
// and 01:02:00 is 62 * 75 = 4650. The first range ends at track 2's INDEX 00, not its INDEX 01,
// and the lead-out stays at the file's 5000 sectors because nothing was inserted.
TEST(DiscImage, TwoTracksInOneFileWithIndexZero) {
  TempDir d;
  d.sized("two.bin", 5000ull * 2352);
  DiscImage img;
  ASSERT_TRUE(img.open(d.write("two.cue", "FILE \"two.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n"
                               "TRACK 02 AUDIO\nINDEX 00 01:00:00\nINDEX 01 01:02:00\n")));
  EXPECT_EQ(img.track_pregap_lba(2), 4500u);
  EXPECT_EQ(img.track_start_lba(2), 4650u);
  ASSERT_GE(img.ranges().size(), 1u);
  EXPECT_EQ(img.ranges()[0].first_lba, 0u);
  EXPECT_EQ(img.ranges()[0].count, 4500u);
  EXPECT_EQ(img.leadout_lba(), 5000u);
}

// A postgap becomes a range of its own between two file-backed ranges. Its file_index of -1 marks
// sectors without a file, and the 75 of them move track 2 to data + 75.
TEST(DiscImage, PostgapInsertsZerosAfterTheFilesData) {
  DiscImage img;
  ASSERT_TRUE(img.open(fixture("post.cue")));
  const uint32_t data = uint32_t(fixture_bytes(fixture("game.bin")).size() / 2352);
  const auto& r = img.ranges();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].count, data);
  EXPECT_EQ(r[1].first_lba, data);
  EXPECT_EQ(r[1].count, 75u);
  EXPECT_EQ(r[1].file_index, -1);
  EXPECT_EQ(img.track_start_lba(2), data + 75);
  EXPECT_EQ(img.leadout_lba(), data + 75 + 150);
  uint8_t raw[2352];
  // The last sector of the gap, where an off-by-one in the map would return track 2's data.
  ASSERT_TRUE(img.read_raw_sector(data + 74, raw));
  for (uint8_t b : raw) ASSERT_EQ(b, 0);
}

// Layouts that must fail to open: 2336-byte sectors, 2048- and 2352-byte tracks mixed in one file,
// a WAVE payload, and a sheet without a FILE.
TEST(DiscImage, RefusedSectorSizesAndRunawayLayouts) {
  TempDir d;
  d.sized("a.bin", 2352 * 4);
  DiscImage img;
  EXPECT_FALSE(img.open(d.write("m.cue", "FILE a.bin BINARY\nTRACK 01 MODE2/2336\nINDEX 01 00:00:00\n")));
  EXPECT_FALSE(img.open(d.write("c.cue", "FILE a.bin BINARY\nTRACK 01 MODE1/2048\nINDEX 01 00:00:00\n"
                                "TRACK 02 MODE2/2352\nINDEX 01 00:00:01\n")));
  EXPECT_FALSE(img.open(d.write("w.cue", "FILE a.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n")));
  EXPECT_FALSE(img.open(d.write("n.cue", "REM nothing\n")));
  // Gaps that add up past the largest LBA fail the open instead of wrapping the map.
  EXPECT_FALSE(img.open(d.write("big.cue", "FILE a.bin BINARY\nTRACK 01 MODE2/2352\nPREGAP 400000:00:00\nINDEX 01 00:00:00\n"
                                "TRACK 02 AUDIO\nPREGAP 400000:00:00\nINDEX 01 00:00:02\n")));
  // Each PREGAP above is 400000 * 60 * 75 = 1,800,000,000 sectors. One fits in a signed 32-bit
  // number, but the two together reach 3,600,000,000.
  EXPECT_FALSE(img.is_open());
  EXPECT_FALSE(img.last_error().empty());
}

// Checks Q data built for a plain image and for a cue sheet with a pregap. Times are BCD: LBA 150
// is two seconds into track 1, so the relative time in bytes 3 to 5 reads 00 02 00.
TEST(DiscImage, SubchannelQ) {
  DiscImage img;
  ASSERT_TRUE(img.open(fixture("game.bin")));
  SubchannelQ q;
  uint8_t valid = 0;
  ASSERT_TRUE(img.read_subq(150, &q, &valid));
  EXPECT_EQ(valid, 1);
  const uint8_t want[10] = {0x41, 0x01, 0x01, 0x00, 0x02, 0x00, 0x00, 0x04, 0x00, 0x00};
  EXPECT_EQ(0, std::memcmp(q.bytes, want, 10));
  // The stored checksum is the inverted CRC of the first ten bytes.
  const uint16_t crc = uint16_t(~q_crc_bitwise(want, 10));
  EXPECT_EQ(q.bytes[10], uint8_t(crc));
  EXPECT_EQ(q.bytes[11], uint8_t(crc >> 8));

  DiscImage cue;
  ASSERT_TRUE(cue.open(fixture("game.cue")));
  const uint32_t data = cue.track_pregap_lba(2);
  ASSERT_TRUE(cue.read_subq(data + 20, &q, &valid));
  EXPECT_EQ(q.bytes[0], 0x41);  // track 2's pregap still reports track 1
  EXPECT_EQ(q.bytes[1], 0x01);
  EXPECT_EQ(q.bytes[2], 0x01);
  uint8_t rel[3];
  // Track 1 starts at LBA 0, so its relative time at this sector is the LBA itself. Adding 6 for
  // every ten turns a number into BCD: 45 becomes 45 + 4 * 6 = 69, which is 0x45.
  const uint32_t r = data + 20;
  rel[0] = uint8_t((r / 4500) + (r / 4500 / 10) * 6);
  rel[1] = uint8_t((r / 75 % 60) + (r / 75 % 60 / 10) * 6);
  rel[2] = uint8_t((r % 75) + (r % 75 / 10) * 6);
  EXPECT_EQ(0, std::memcmp(q.bytes + 3, rel, 3));
  // One sector past INDEX 01 the report switches to track 2: the data bit leaves the control byte
  // (0x41 becomes 0x01) and the relative frame is 1.
  ASSERT_TRUE(cue.read_subq(cue.track_start_lba(2) + 1, &q, &valid));
  EXPECT_EQ(q.bytes[0], 0x01);
  EXPECT_EQ(q.bytes[1], 0x02);
  EXPECT_EQ(q.bytes[5], 0x01);
  EXPECT_FALSE(cue.read_subq(0, nullptr, &valid));
}

// Opening over a loaded image must replace the three-track layout, not add to it, and close() must
// clear the lead-out and volume name as well as the open state.
TEST(DiscImage, ReopenReleasesTheFirstImage) {
  DiscImage img;
  ASSERT_TRUE(img.open(fixture("game.cue")));
  ASSERT_TRUE(img.open(fixture("game.iso")));
  EXPECT_EQ(img.track_count(), 1);
  EXPECT_EQ(img.ranges().size(), 1u);
  img.close();
  EXPECT_FALSE(img.is_open());
  EXPECT_EQ(img.leadout_lba(), 0u);
  EXPECT_TRUE(img.volume_id().empty());
}

// The return value says whether the question could be answered; the answer itself goes through the
// pointer. That is why the cooked image returns true with raw set to false, and a null pointer
// returns false.
TEST(DiscImage, RawDetection) {
  bool raw = false;
  EXPECT_TRUE(disc_image_is_raw(fixture("game.bin"), &raw));
  EXPECT_TRUE(raw);
  EXPECT_TRUE(disc_image_is_raw(fixture("game.iso"), &raw));
  EXPECT_FALSE(raw);
  EXPECT_TRUE(disc_image_is_raw(fixture("mode1.cue"), &raw));
  EXPECT_TRUE(raw);
  EXPECT_FALSE(disc_image_is_raw(fixture("game.bin"), nullptr));
}

}  // namespace

namespace {

// Damaged copies of the three-track test disc, each made here from the whole one.
struct DamageRow {
  const char* what;
  std::function<std::string(const TempDir&)> make;  // the path to open
  bool opens;
  std::string said;  // a part of the damage sentence (opens) or of the refusal (does not)
};

// Copies the three-track disc into d with at most data_bytes of its data file and returns the
// cue's path. ~size_t(0) keeps the file whole, since the size is capped by std::min.
std::string copy_disc(const TempDir& d, size_t data_bytes) {
  std::vector<uint8_t> data = fixture_bytes(fixture("game.bin"));
  data.resize(std::min(data.size(), data_bytes));
  d.write("game.bin", std::string(data.begin(), data.end()));
  for (const char* f : {"game (track 2).bin", "game (track 3).bin"}) d.write(f, fixture_text(fixture(f)));
  return d.write("game.cue", fixture_text(fixture("game.cue")));
}

// Rows hold functions, not paths, so each damaged disc is built only when its row runs, inside
// that row's own folder.
const std::vector<DamageRow>& damage_rows() {
  static const std::vector<DamageRow> rows = {
      {"whole", [](const TempDir& d) { return copy_disc(d, ~size_t(0)); }, true, ""},
      {"data file cut to half", [](const TempDir& d) { return copy_disc(d, 2352 * 225); }, true,
       "holds 225 sectors, fewer than the 439 its ISO9660 volume declares: the image is cut short."},
      {"plain image cut to half",
       [](const TempDir& d) {
         // Opens the shortened data file directly, so the comparison with the volume's declared
         // size must work without a cue sheet too.
         copy_disc(d, 2352 * 300);
         return d.file("game.bin");
       },
       true, "holds 300 sectors, fewer than the 439 its ISO9660 volume declares"},
      {"track past the end of its file",
       [](const TempDir& d) {
         // The data file stays whole; the fault is in the sheet, whose 00:06:01 is 6 * 75 + 1 =
         // sector 451.
         copy_disc(d, ~size_t(0));
         return d.write("one.cue",
                        "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n"
                        "    INDEX 01 00:06:01\n");
       },
       true, "Track 2 starts at sector 451 of "},
      {"cue sheet cut inside its last line",
       [](const TempDir& d) {
         copy_disc(d, ~size_t(0));
         const std::string cue = fixture_text(fixture("game.cue"));
         // Dropping five bytes removes "0:30" and the newline, which leaves the last line at
         // "INDEX 01 00:0".
         return d.write("game.cue", cue.substr(0, cue.size() - 5));
       },
       true, "ends in the middle of line 11 (\"    INDEX 01 00:0\"): it was cut short. Track 3"},
      {"empty file", [](const TempDir& d) { return d.write("empty.bin", ""); }, false, "is empty (0 bytes)"},
      {"empty file named by a cue",
       [](const TempDir& d) {
         d.write("e.bin", "");
         return d.write("e.cue", "FILE \"e.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
       },
       false, "e.bin is empty (0 bytes)"},
      {"folder",
       [](const TempDir& d) {
         std::filesystem::create_directories(d.path / "disc.bin");
         return d.file("disc.bin");
       },
       false, "disc.bin is a folder, not a disc image"},
      {"folder named as a CHD",
       [](const TempDir& d) {
         std::filesystem::create_directories(d.path / "disc.chd");
         return d.file("disc.chd");
       },
       false, "disc.chd is a folder, not a disc image"},
  };
  return rows;
}

// Sorts rows by opens and said: a refusal must carry the text in last_error(), an empty text means
// no damage at all, and anything else means exactly one damage sentence containing it.
TEST(DiscImage, DamageIsNamedOrRefused) {
  for (const DamageRow& row : damage_rows()) {
    TempDir d;
    const std::string path = row.make(d);
    DiscImage img;
    ASSERT_EQ(img.open(path), row.opens) << row.what << ": " << img.last_error();
    if (!row.opens) {
      EXPECT_NE(img.last_error().find(row.said), std::string::npos) << row.what << ": " << img.last_error();
      continue;
    }
    if (row.said.empty()) {
      // front() is evaluated only when the check fails, which is exactly when the list has an
      // entry.
      EXPECT_TRUE(img.damage().empty()) << row.what << ": " << img.damage().front();
      EXPECT_EQ(img.volume_space(), 439u);
      continue;
    }
    // Has to be an ASSERT: it leaves the test before damage()[0] is read from an empty list.
    ASSERT_EQ(img.damage().size(), 1u) << row.what;
    EXPECT_NE(img.damage()[0].find(row.said), std::string::npos) << row.what << ": " << img.damage()[0];
  }
}

}  // namespace
