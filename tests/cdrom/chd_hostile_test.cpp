/*
 * Feeds damaged, inconsistent and hand-made CHD data to the reader and checks that it refuses or
 * decodes it as expected. The file-based tests load a good fixture into memory, change bytes at
 * offsets taken from its own header, write the copy to a TempDir and open it through DiscImage.
 * Damage to headers, maps or track metadata must stop the open, while damage to sector data must
 * let it succeed. The zstd test needs no disc and calls the codec directly.
 */
#include <gtest/gtest.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "cdrom/chd_codecs.h"
#include "cdrom/chd_file.h"
#include "cdrom/chd_reader.h"
#include "cdrom/disc_image.h"
#include "cdrom/sector.h"
#include "cdrom_fixtures.h"
#include "cdrom_temp_dir.h"

namespace {

// Reads n bytes as one big-endian number, at most 8 of them. There is no range check, so the
// caller must know that the bytes exist.
uint64_t be(const std::vector<uint8_t>& b, size_t at, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | b[at + size_t(i)];
  return v;
}

// Fills from the last byte back, taking the low byte of v each time: 0x41424344 over 4 bytes is
// stored as 41 42 43 44. Higher bytes that do not fit in n are dropped.
void put_be(std::vector<uint8_t>& b, size_t at, uint64_t v, int n) {
  for (int i = n - 1; i >= 0; --i, v >>= 8) b[at + size_t(i)] = uint8_t(v);
}

std::string write_bytes(const TempDir& d, const std::string& name, const std::vector<uint8_t>& bytes) {
  return d.write(name, std::string(bytes.begin(), bytes.end()));
}

// Opening fails with a message; nothing crashes or reads outside its buffers (the sanitizer leg checks that).
void expect_refused(const std::string& path, const char* why) {
  DiscImage img;
  EXPECT_FALSE(img.open(path)) << why;
  EXPECT_FALSE(img.is_open()) << why;
  EXPECT_FALSE(img.last_error().empty()) << why;
}

TEST(ChdHostile, DamagedHeadersAndMaps) {
  TempDir d;
  const std::vector<uint8_t> good = fixture_bytes(fixture("game_cdlz.chd"));
  // The fixed header offsets used below must lie inside the file, so a missing fixture stops the
  // test here.
  ASSERT_GT(good.size(), 200u);
  const uint64_t map_offset = be(good, 40, 8), meta_offset = be(good, 48, 8);

  // The cuts fall inside the header, 4 bytes into the compressed map (which starts 16 bytes after
  // map_offset), halfway through the file, and one byte before its end.
  for (size_t cut : {size_t(0), size_t(10), size_t(100), size_t(map_offset + 20), good.size() / 2, good.size() - 1}) {
    std::vector<uint8_t> b(good.begin(), good.begin() + long(cut));
    expect_refused(write_bytes(d, "cut" + std::to_string(cut) + ".chd", b), "truncated");
  }
  // Each row overwrites one big-endian field. 4000 is no multiple of the 2448-byte frame, while
  // 2448 * 900 = 2203200 is one but exceeds 2 MiB, so the two hunk sizes break different rules.
  // The looping metadata entry names itself as its successor, and the XOR makes sure that the map
  // CRC differs from the stored one.
  struct Patch {
    const char* name;
    size_t at;
    uint64_t value;
    int bytes;
  } patches[] = {
      {"version 4", 12, 4, 4},
      {"hunk size 0", 56, 0, 4},
      {"hunk size not frames", 56, 4000, 4},
      {"hunk size 2 MiB", 56, 2448 * 900, 4},
      {"huge logical size", 32, 0xFFFFFFFFFFFFull, 8},
      {"unknown codec", 16, 0x41424344, 4},
      {"parent", 104, 1, 1},
      {"map past end", 40, good.size() + 5, 8},
      {"map length past end", map_offset, 0x7FFFFFFF, 4},
      {"map crc", map_offset + 10, be(good, map_offset + 10, 2) ^ 0x5555, 2},
      {"map bits", map_offset + 12, 60, 1},
      {"metadata past end", 48, good.size() + 100, 8},
      {"metadata loops", meta_offset + 8, meta_offset, 8},
      {"metadata length", meta_offset + 5, 0xFFFFFF, 3},
  };
  for (const Patch& p : patches) {
    // A new copy per row keeps the faults apart, so a refusal is due to this patch alone.
    std::vector<uint8_t> b = good;
    put_be(b, p.at, p.value, p.bytes);
    expect_refused(write_bytes(d, std::string(p.name) + ".chd", b), p.name);
  }
  // Bit flips through the compressed map: refused by its CRC or its checks, never a crash.
  const uint64_t map_bytes = be(good, map_offset, 4);
  // Spreads about 48 flips over the map: 480 bytes give a step of 10. The lower limit of 1 matters
  // for a map under 48 bytes, where a step of 0 would never end the loop.
  const uint64_t step = std::max<uint64_t>(1, map_bytes / 48);
  for (uint64_t i = 0; i < map_bytes; i += step) {
    std::vector<uint8_t> b = good;
    b[map_offset + 16 + i] ^= uint8_t(1u << (i % 8));
    DiscImage img;
    if (img.open(write_bytes(d, "flip.chd", b))) ADD_FAILURE() << "map flip at " << i << " accepted";
  }
}

TEST(ChdHostile, TrackMetadataRules) {
  TempDir d;
  const std::vector<uint8_t> good = fixture_bytes(fixture("game_none.chd"));
  const uint64_t meta = be(good, 48, 8);
  // The entry holds its text length in 3 bytes at offset 5, and the text itself starts at offset
  // 16.
  const size_t len = size_t(be(good, meta + 5, 3));
  const std::string text(good.begin() + long(meta + 16), good.begin() + long(meta + 16 + len));
  ASSERT_EQ(text.rfind("TRACK:1 ", 0), 0u) << text;
  // Pads or cuts the text to its old length, so the length field and all later offsets stay true
  // and only the wording is wrong.
  auto with_text = [&](const std::string& name, std::string t) {
    t.resize(len, '\0');
    std::vector<uint8_t> b = good;
    std::memcpy(&b[meta + 16], t.data(), len);
    return write_bytes(d, name, b);
  };
  std::string wrong_number = text;
  // Index 6 is the digit right after "TRACK:".
  wrong_number[6] = '2';
  expect_refused(with_text("order.chd", wrong_number), "track numbers out of order");
  std::string wrong_type = text;
  // Both names have 9 characters, so nothing after them moves.
  wrong_type.replace(wrong_type.find("MODE2_RAW"), 9, "MODE9_RAW");
  expect_refused(with_text("type.chd", wrong_type), "unknown type");
  std::string zero = text;
  // The 7 skips "FRAMES:", so the minus sign replaces the first digit of the count.
  zero.replace(zero.find("FRAMES:") + 7, 1, "-");
  expect_refused(with_text("frames.chd", zero), "negative frames");
  std::string huge = text;
  huge.replace(huge.find("FRAMES:") + 7, 3, "999");
  expect_refused(with_text("huge.chd", huge), "more frames than stored");
  expect_refused(with_text("garbage.chd", "TRACK:1 TYPE:"), "does not parse");
}

TEST(ChdHostile, CorruptHunkFailsOneReadAndTheNextRetries) {
  TempDir d;
  std::vector<uint8_t> b = fixture_bytes(fixture("game_none.chd"));
  const uint64_t map_offset = be(b, 40, 8);
  // In this uncompressed file the map entry counts in hunks, so it is multiplied by the hunk size
  // to give a byte offset.
  const uint64_t first_hunk = be(b, map_offset, 4) * be(b, 56, 4);
  b[first_hunk + 5000] ^= 0xFF;  // inside hunk 0: an uncompressed file has no CRC, so data just changes
  DiscImage img;
  ASSERT_TRUE(img.open(write_bytes(d, "plain.chd", b)));

  std::vector<uint8_t> c = fixture_bytes(fixture("game_cdzl.chd"));
  const uint64_t cmap = be(c, 40, 8);
  // The first stored hunk starts at the map's first offset; damage its compressed bytes.
  const uint64_t first = be(c, cmap + 4, 6);
  c[first + 40] ^= 0xFF;
  DiscImage bad;
  ASSERT_TRUE(bad.open(write_bytes(d, "bad.chd", c)));
  uint8_t buf[2352];
  // A failed hunk must not stay in the cache. Otherwise the second read could be answered from a
  // half-decoded buffer instead of failing again.
  EXPECT_FALSE(bad.read_raw_sector(0, buf));
  EXPECT_FALSE(bad.chd()->error.empty());
  EXPECT_FALSE(bad.chd()->hunk_cached(0));
  EXPECT_FALSE(bad.read_raw_sector(0, buf));
  // The last sector lies in another hunk, so one bad hunk must not spoil the rest of the disc.
  EXPECT_TRUE(bad.read_raw_sector(bad.leadout_lba() - 1, buf));
}

TEST(ChdHostile, ZstdCodecHunk) {
  // chdman here offers no cdzs: build one hunk by hand with libzstd and decode it.
  ChdFile chd;
  // Four frames, each of 2352 sector bytes and 96 subcode bytes.
  chd.hunk_bytes = 2448 * 4;
  chd.codecs = chd_codecs_create(chd.hunk_bytes);
  // The codec packs sectors and subcode as two separate streams, but its output interleaves them
  // frame by frame.
  std::vector<uint8_t> data(4 * 2352), sub(4 * 96);
  const uint8_t subheader[4] = {0, 0, 8, 0};
  uint8_t user[2048];
  for (int f = 0; f < 4; ++f) {
    for (int i = 0; i < 2048; ++i) user[i] = uint8_t(i * f + 3);
    sector_build_mode2_form1(&data[size_t(f) * 2352], uint32_t(f), subheader, user);
    for (int i = 0; i < 96; ++i) sub[size_t(f) * 96 + size_t(i)] = uint8_t(f + i);
  }
  // This must be built before the stripping below, because the decoder has to give back the sync
  // and parity too.
  std::vector<uint8_t> expected(chd.hunk_bytes);
  for (int f = 0; f < 4; ++f) {
    std::memcpy(&expected[size_t(f) * 2448], &data[size_t(f) * 2352], 2352);
    std::memcpy(&expected[size_t(f) * 2448 + 2352], &sub[size_t(f) * 96], 96);
  }
  // Frames 1 and 3 lose their sync and parity, as the encoder strips them.
  for (int f : {1, 3}) {
    std::memset(&data[size_t(f) * 2352], 0, 12);
    // The parity runs from 0x81C (2076) to the end, 276 bytes. The checksum just before it stays,
    // since only sync and parity are rebuilt.
    std::memset(&data[size_t(f) * 2352 + 0x81C], 0, 2352 - 0x81C);
  }
  std::vector<uint8_t> zd(ZSTD_compressBound(data.size())), zs(ZSTD_compressBound(sub.size()));
  zd.resize(ZSTD_compress(zd.data(), zd.size(), data.data(), data.size(), 3));
  zs.resize(ZSTD_compress(zs.data(), zs.size(), sub.data(), sub.size(), 3));
  // 0x0A has bits 1 and 3 set, marking frames 1 and 3 for rebuilding. The next two bytes are the
  // big-endian length of the sector stream; the subcode stream takes what remains.
  std::vector<uint8_t> hunk = {0x0A, uint8_t(zd.size() >> 8), uint8_t(zd.size())};
  hunk.insert(hunk.end(), zd.begin(), zd.end());
  hunk.insert(hunk.end(), zs.begin(), zs.end());
  std::vector<uint8_t> out(chd.hunk_bytes);
  std::string error;
  ASSERT_TRUE(chd_codec_decode(chd, chd_tag('c', 'd', 'z', 's'), hunk.data(), uint32_t(hunk.size()), out.data(), error))
      << error;
  EXPECT_EQ(out, expected);
  EXPECT_EQ(chd.ecc_regenerated, 2u);
  // Lengths that do not add up are refused.
  hunk[1] = 0xFF;
  // The sector stream now claims at least 0xFF00 = 65280 bytes, far more than the hunk holds.
  EXPECT_FALSE(chd_codec_decode(chd, chd_tag('c', 'd', 'z', 's'), hunk.data(), uint32_t(hunk.size()), out.data(), error));
  // Two bytes end inside the 3-byte hunk header.
  EXPECT_FALSE(chd_codec_decode(chd, chd_tag('c', 'd', 'z', 's'), hunk.data(), 2, out.data(), error));
}

TEST(ChdReader, TrackTypesAndUserOffsets) {
  // The offset is what precedes the user data in the stored frame: 16 for sync and header, 8 for a
  // subheader alone, 24 for both.
  const struct {
    const char* name;
    uint32_t offset;
  } rows[] = {{"MODE1", 0},        {"MODE1_RAW", 16}, {"MODE2", 8},      {"MODE2_FORM1", 0},
              {"MODE2_FORM2", 0},  {"MODE2_FORM_MIX", 8}, {"MODE2_RAW", 24}, {"AUDIO", 24}};
  for (const auto& r : rows) {
    uint32_t type = 99;
    ASSERT_TRUE(chd_track_type_from_name(r.name, type)) << r.name;
    EXPECT_EQ(chd_user_data_offset(type), r.offset) << r.name;
  }
  uint32_t type = 0;
  // Names must match in full and in case, so a trailing space is refused as well.
  EXPECT_FALSE(chd_track_type_from_name("mode1", type));
  EXPECT_FALSE(chd_track_type_from_name("MODE1 ", type));
}

}  // namespace
