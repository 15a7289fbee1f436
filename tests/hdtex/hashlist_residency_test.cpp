// The "HDT1" blob: round trips, and every refusal leaving the engine as it was.
#include <array>
#include <cstdlib>
#include <cstring>

#include "hashlist_fixture.h"
#include "hdtex/hashlist/hashlist_state.h"

namespace {

using cvhash::HashListTest;

// Builds residency blobs byte by byte, so that single fields can be made wrong on purpose, and
// runs them through the save, parse, check and load functions. Blob appends little-endian fields:
// a 24-byte header, then each 20-byte record followed at once by its 12-byte pieces. The counts
// are the caller's to get right; Blob does not check them. One test carries saved tracking from
// one engine to another, and the other offers bad blobs to an engine that already tracks an upload
// and must keep it.
struct Blob {
  std::vector<uint8_t> bytes;
  void u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(v >> (8 * i)));
  }
  void u16(uint32_t v) {
    bytes.push_back(uint8_t(v));
    bytes.push_back(uint8_t(v >> 8));
  }
  void header(uint64_t next, uint32_t count, uint32_t version = 1, uint32_t reserved = 0) {
    bytes.insert(bytes.end(), {'H', 'D', 'T', '1'});
    u32(version);
    u32(uint32_t(next));
    u32(uint32_t(next >> 32));
    u32(count);
    u32(reserved);
  }
  void record(uint64_t id, uint32_t crc, uint32_t w, uint32_t h, uint32_t pieces) {
    u32(uint32_t(id));
    u32(uint32_t(id >> 32));
    u32(crc);
    u16(w);
    u16(h);
    u32(pieces);
  }
  void piece(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t sx, uint32_t sy) {
    for (uint32_t v : {x, y, w, h, sx, sy}) u16(v);
  }
};

class HashListResidencyTest : public HashListTest {
 protected:
  HashListEngine* engine(const char* name = "pack") {
    cvhash::write_png(dir_ / name / cvhash::pair_name(1, 2), 1, 1);
    return open_hash(dir_ / name);
  }
};

TEST_F(HashListResidencyTest, RoundTrips) {
  HashListEngine* e = engine();
  ASSERT_NE(e, nullptr);
  uint8_t* blob = nullptr;
  size_t size = 0;
  ASSERT_TRUE(hashlist_save_residency(e, &blob, &size));
  EXPECT_EQ(size, 24u);
  uint64_t next = 0;
  std::vector<HashListResidentRecord> records;
  EXPECT_TRUE(hashlist_parse_residency(blob, size, &next, &records));
  EXPECT_EQ(next, 1u);
  EXPECT_TRUE(records.empty());
  // The caller owns the saved blob and releases it with free.
  std::free(blob);

  std::vector<uint16_t> data(64 * 64, 5);
  // The first upload wraps over both edges of VRAM and becomes four pieces; the write at 110, 110
  // cuts a hole in the second and leaves four there too. The saved size is therefore 24 + 2 * 20 +
  // 8 * 12 = 160 bytes.
  ASSERT_EQ(hashlist_register_upload(e, 1000, 500, 64, 64, data.data(), data.size(), nullptr), 1);
  ASSERT_EQ(hashlist_register_upload(e, 100, 100, 32, 32, data.data(), data.size(), nullptr), 1);
  hashlist_note_vram_write(e, 110, 110, 4, 4);
  ASSERT_TRUE(hashlist_save_residency(e, &blob, &size));
  EXPECT_EQ(size, 24u + 2 * 20 + 8 * 12);
  HashListEngine* f = engine("other");
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(hashlist_load_residency(f, blob, size));
  std::free(blob);
  EXPECT_EQ(f->next_upload_id, e->next_upload_id);
  ASSERT_EQ(f->records.size(), e->records.size());
  for (size_t i = 0; i < e->records.size(); ++i) {
    EXPECT_EQ(f->records[i].id, e->records[i].id);
    EXPECT_EQ(f->records[i].crc, e->records[i].crc);
    EXPECT_EQ(f->records[i].pieces, e->records[i].pieces);
    EXPECT_EQ(f->records[i].box_width, e->records[i].box_width);
    EXPECT_EQ(f->records[i].tiles, e->records[i].tiles);  // the index is rebuilt from them
  }
  EXPECT_FALSE(hashlist_save_residency(e, nullptr, &size));
  // Without an engine: a bare header.
  ASSERT_TRUE(hashlist_save_residency(nullptr, &blob, &size));
  EXPECT_EQ(size, 24u);
  EXPECT_TRUE(hashlist_check_residency(blob, size));
  std::free(blob);
}

TEST_F(HashListResidencyTest, RefusesBadBlobs) {
  // Two records whose ids 1 and 4 lie below the next id 5, the first made of two pieces that touch
  // at x = 8. The damaged copies below start from these bytes.
  Blob good;
  good.header(5, 2);
  good.record(1, 9, 16, 16, 2);
  good.piece(0, 0, 8, 16, 0, 0);
  good.piece(8, 0, 8, 16, 8, 0);
  good.record(4, 9, 16, 16, 1);
  good.piece(100, 100, 16, 16, 0, 0);
  ASSERT_TRUE(hashlist_check_residency(good.bytes.data(), good.bytes.size()));

  // Takes the piece count from the list, so the blob's size agrees with its header and only the
  // value under test can cause the refusal.
  auto one_record = [](uint64_t next, uint64_t id, std::vector<std::array<uint32_t, 6>> pieces, uint32_t w = 16,
                       uint32_t h = 16) {
    Blob b;
    b.header(next, 1);
    b.record(id, 1, w, h, uint32_t(pieces.size()));
    for (const auto& p : pieces) b.piece(p[0], p[1], p[2], p[3], p[4], p[5]);
    return b.bytes;
  };
  std::vector<uint8_t> longer = good.bytes;
  longer.push_back(0);
  std::vector<uint8_t> shorter(good.bytes.begin(), good.bytes.end() - 1);
  std::vector<uint8_t> magic = good.bytes;
  magic[0] = 'X';
  // The two pieces lie apart, so the repeated id 2 is the only thing wrong.
  Blob shared;
  shared.header(5, 2);
  shared.record(2, 9, 16, 16, 1);
  shared.piece(0, 0, 8, 8, 0, 0);
  shared.record(2, 9, 16, 16, 1);
  shared.piece(50, 0, 8, 8, 0, 0);
  Blob version, reserved, zero_next;
  version.header(5, 0, 2);
  reserved.header(5, 0, 1, 1);
  zero_next.header(0, 0);
  Blob too_many;
  too_many.header(9000, 8193);
  // 8 MiB is 8388608 bytes, and this is one more.
  std::vector<uint8_t> huge(8388609, 0);
  std::memcpy(huge.data(), good.bytes.data(), good.bytes.size());
  // VRAM is 1024 by 512, and the edge rows step just outside: 1020 + 8 passes 1024, 510 + 8 passes
  // 512, and a source at 12 with width 8 passes the upload's 16.
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"a byte too many", longer},
      {"a byte too few", shorter},
      {"magic", magic},
      {"a shared id", shared.bytes},
      {"version", version.bytes},
      {"reserved", reserved.bytes},
      {"next id 0", zero_next.bytes},
      {"8193 records", too_many.bytes},
      {"8388609 bytes", huge},
      {"overlapping pieces", one_record(5, 1, {{0, 0, 8, 8, 0, 0}, {4, 4, 8, 8, 4, 4}})},
      {"overlapping later in the sweep", one_record(5, 1, {{0, 0, 2, 16, 0, 0}, {1, 8, 1, 1, 0, 0}})},
      {"id equal to next", one_record(5, 5, {{0, 0, 8, 8, 0, 0}})},
      {"id 0", one_record(5, 0, {{0, 0, 8, 8, 0, 0}})},
      {"no pieces", one_record(5, 1, {})},
      {"empty piece", one_record(5, 1, {{0, 0, 0, 8, 0, 0}})},
      {"piece past the right edge", one_record(5, 1, {{1020, 0, 8, 8, 0, 0}})},
      {"piece past the bottom", one_record(5, 1, {{0, 510, 8, 8, 0, 0}})},
      {"source past the upload", one_record(5, 1, {{0, 0, 8, 8, 12, 0}})},
      {"upload too wide", one_record(5, 1, {{0, 0, 8, 8, 0, 0}}, 1025)},
      {"upload too tall", one_record(5, 1, {{0, 0, 8, 8, 0, 0}}, 16, 513)},
  };
  HashListEngine* e = engine();
  ASSERT_NE(e, nullptr);
  std::vector<uint16_t> data(16 * 16, 5);
  ASSERT_EQ(hashlist_register_upload(e, 300, 300, 16, 16, data.data(), data.size(), nullptr), 1);
  for (const Case& c : cases) {
    EXPECT_FALSE(hashlist_check_residency(c.bytes.data(), c.bytes.size())) << c.what;
    EXPECT_FALSE(hashlist_load_residency(e, c.bytes.data(), c.bytes.size())) << c.what;
    // The refused load must not have touched the upload at 300, 300 or the id counter, which that
    // one upload moved from 1 to 2.
    ASSERT_EQ(e->records.size(), 1u) << c.what;
    EXPECT_EQ(e->records[0].box_x, 300u) << c.what;
    EXPECT_EQ(e->next_upload_id, 2u) << c.what;
  }
  // Touching pieces do not overlap; many pieces in one record check quickly (the sweep).
  std::vector<std::array<uint32_t, 6>> strip;
  for (uint32_t x = 0; x < 16; ++x) strip.push_back({x, 0, 1, 16, x, 0});
  const auto strips = one_record(5, 1, strip);
  EXPECT_TRUE(hashlist_check_residency(strips.data(), strips.size()));
  // These are 262144 one-texel pieces. Comparing each pair would take some 34 thousand million
  // tests, so a check that did so would stall here. The blob is 44 + 262144 * 12 = 3145772 bytes,
  // within the size limit.
  std::vector<std::array<uint32_t, 6>> grid;
  for (uint32_t y = 0; y < 512; ++y) {
    for (uint32_t x = 0; x < 512; ++x) grid.push_back({x, y, 1, 1, x, y});
  }
  const auto all = one_record(5, 1, grid, 1024, 512);
  EXPECT_TRUE(hashlist_check_residency(all.data(), all.size()));
  // A good load replaces the tracking instead of adding to it: the earlier upload is gone, two
  // records remain and the next id is the blob's 5.
  EXPECT_TRUE(hashlist_load_residency(e, good.bytes.data(), good.bytes.size()));
  EXPECT_EQ(e->records.size(), 2u);
  EXPECT_EQ(e->next_upload_id, 5u);
}

}  // namespace
