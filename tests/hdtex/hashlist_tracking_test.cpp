// Upload tracking: wrap splits, cutting, records replaced and removed, the bounding-box fast path, CRC-32.
#include <fstream>

#include "base/hash.h"
#include "hashlist_fixture.h"
#include "hdtex/hashlist/hashlist_state.h"

namespace {

namespace fs = std::filesystem;
using cvhash::HashListTest;

// Checks the helpers that split and cut rectangles, then the tracking built on them: an upload
// becomes a record of pieces, each with its place in VRAM and its source texel, and later writes
// cut those pieces. list copies the first count items into a vector, so results are compared whole
// and their order matters too. The tracking tests read the engine's records directly and ask
// hashlist_candidates which of them a rectangle may touch. Ids start at 1 and rise with each
// accepted upload, so the expected ids depend on the order of calls.
std::vector<UploadPiece> list(const UploadPieces& p) { return std::vector<UploadPiece>(p.items, p.items + p.count); }

TEST(HashListGeometry, SplitsAndSubtracts) {
  // 24 columns fit before x = 1024 and 12 rows before y = 512, so the other 40 and 52 continue
  // from 0. Their sources begin at 24 and 12, which keeps each texel tied to its place in the
  // upload.
  EXPECT_EQ(list(vram_split_wrapped(1000, 500, 64, 64)),
            (std::vector<UploadPiece>{{1000, 500, 24, 12, 0, 0},
                                      {0, 500, 40, 12, 24, 0},
                                      {1000, 0, 24, 52, 0, 12},
                                      {0, 0, 40, 52, 24, 12}}));
  // Start positions wrap before the split: 2024 - 1024 = 1000 and 1012 - 512 = 500.
  EXPECT_EQ(list(vram_split_wrapped(2024, 1012, 64, 64)), list(vram_split_wrapped(1000, 500, 64, 64)));
  EXPECT_EQ(list(vram_split_wrapped_rects(1000, 0, 64, 8)),
            (std::vector<UploadPiece>{{1000, 0, 24, 8, 0, 0}, {0, 0, 40, 8, 0, 0}}));
  EXPECT_EQ(vram_split_wrapped(0, 0, 0, 4).count, 0u);
  EXPECT_EQ(vram_split_wrapped(0, 0, 1025, 4).count, 0u);
  EXPECT_EQ(vram_split_wrapped(0, 0, 4, 513).count, 0u);
  // r is cut out of q. What is left comes as full-width strips above and below, then the parts
  // left and right of r in the rows between, so no texel appears twice. In the first row the lower
  // strip starts 20 rows down, so its source moves from 6 to 26.
  struct Case {
    UploadPiece q, r;
    std::vector<UploadPiece> left;
  } cases[] = {
      // The middle of a piece: four pieces whose sources still point at the right texels.
      {{10, 20, 30, 40, 5, 6},
       {20, 30, 10, 10, 0, 0},
       {{10, 20, 30, 10, 5, 6}, {10, 40, 30, 20, 5, 26}, {10, 30, 10, 10, 5, 16}, {30, 30, 10, 10, 25, 16}}},
      {{0, 0, 8, 8, 0, 0}, {8, 0, 8, 8, 0, 0}, {{0, 0, 8, 8, 0, 0}}},  // touching is no overlap
      {{0, 0, 8, 8, 0, 0}, {0, 0, 8, 8, 0, 0}, {}},
      {{0, 0, 8, 8, 0, 0}, {4, 0, 8, 8, 0, 0}, {{0, 0, 4, 8, 0, 0}}},
      {{0, 0, 8, 8, 2, 3}, {0, 4, 8, 8, 0, 0}, {{0, 0, 8, 4, 2, 3}}},
  };
  for (const Case& c : cases) EXPECT_EQ(list(rect_subtract(c.q, c.r)), c.left) << c.r.x << "," << c.r.y;
}

TEST_F(HashListTest, CrcMatchesZlib) {
  // Each halfword is hashed low byte first, as the byte array spells out.
  const uint16_t four[] = {1, 2, 3, 4};
  const uint8_t bytes[] = {1, 0, 2, 0, 3, 0, 4, 0};
  EXPECT_EQ(vram_crc32(four, 4), crc32(bytes, sizeof bytes));
  EXPECT_EQ(vram_crc32(nullptr, 4), 0u);
  for (size_t i = 0; i < vram_.size(); ++i) vram_[i] = uint16_t(i * 2654435761u >> 7);
  cvkeyed::write_bytes(dir_ / "vram.bin", vram_.data(), vram_.size() * 2);
  const fs::path out = dir_ / "crc.txt";
  ASSERT_EQ(python("import sys, zlib\nopen(sys.argv[2], 'w').write(str(zlib.crc32(open(sys.argv[1], 'rb').read())))",
                   {(dir_ / "vram.bin").string(), out.string()}),
            0);
  std::ifstream in(out);
  uint64_t expected = 0;
  in >> expected;
  EXPECT_EQ(vram_crc32(vram_.data(), vram_.size()), expected);
}

class HashListTrackingTest : public HashListTest {
 protected:
  HashListEngine* engine() {
    cvhash::write_png(dir_ / "pack" / cvhash::pair_name(1, 2), 1, 1);
    return open_hash(dir_ / "pack");
  }
  // Registers w * h made-up halfwords; seed shifts their values, so uploads to one place can
  // differ in content.
  uint32_t upload(HashListEngine* e, uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint16_t seed = 1) {
    std::vector<uint16_t> data(size_t(w) * h);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint16_t(seed * 31 + i);
    uint32_t crc = 0;
    EXPECT_EQ(hashlist_register_upload(e, x, y, w, h, data.data(), data.size(), &crc), 1);
    return crc;
  }
};

TEST_F(HashListTrackingTest, RecordsFollowWrites) {
  HashListEngine* e = engine();
  ASSERT_NE(e, nullptr);
  // A wrapped upload is four pieces.
  upload(e, 1000, 500, 64, 64);
  ASSERT_EQ(e->records.size(), 1u);
  EXPECT_EQ(e->records[0].pieces, list(vram_split_wrapped(1000, 500, 64, 64)));
  EXPECT_EQ(e->records[0].id, 1u);
  // The same rectangle again: one record, the newer.
  upload(e, 1000, 500, 64, 64, 2);
  // The second upload covers all four pieces of the first, which drops out with nothing left.
  ASSERT_EQ(e->records.size(), 1u);
  EXPECT_EQ(e->records[0].id, 2u);
  // A write over the middle keeps the sources right.
  upload(e, 100, 100, 32, 32, 3);
  hashlist_note_vram_write(e, 110, 110, 4, 4);
  ASSERT_EQ(e->records.size(), 2u);
  const UploadRecord& r = e->records[1];
  EXPECT_EQ(r.pieces, (std::vector<UploadPiece>{{100, 100, 32, 10, 0, 0},
                                                {100, 114, 32, 18, 0, 14},
                                                {100, 110, 10, 4, 0, 10},
                                                {114, 110, 18, 4, 14, 10}}));
  EXPECT_EQ(r.box_x, 100u);
  EXPECT_EQ(r.box_width, 32u);
  // Covering an upload exactly removes it and rebuilds the index.
  hashlist_note_vram_write(e, 100, 100, 32, 32);
  ASSERT_EQ(e->records.size(), 1u);
  std::vector<uint64_t> ids;
  const UploadPiece where{100, 100, 32, 32, 0, 0};
  hashlist_candidates(e, &where, 1, &ids);
  EXPECT_EQ(ids, std::vector<uint64_t>{2});  // only the wrapped record, whose box spans all of VRAM
  // A write outside everything tracked changes nothing.
  const auto before = e->records[0].pieces;
  // This write lies inside the wrapped record's box but outside its four pieces, so the box alone
  // must not decide what is cut.
  hashlist_note_vram_write(e, 500, 200, 16, 16);
  EXPECT_EQ(e->records[0].pieces, before);
  // Bad sizes are ignored.
  hashlist_note_vram_write(e, 0, 0, 0, 16);
  hashlist_note_vram_write(e, 0, 0, 1025, 16);
  EXPECT_EQ(e->records[0].pieces, before);
  uint32_t crc = 7;
  const uint16_t one = 1;
  // A 2 by 1 upload needs two halfwords and gets one. It is refused, crc is set to 0 and, as the
  // id 4 further down shows, no id is used up.
  EXPECT_EQ(hashlist_register_upload(e, 0, 0, 2, 1, &one, 1, &crc), 0);
  EXPECT_EQ(crc, 0u);
  EXPECT_EQ(hashlist_upload_count(e), 1u);
  // Clearing keeps the id counter.
  hashlist_clear_tracking(e);
  EXPECT_EQ(hashlist_upload_count(e), 0u);
  upload(e, 0, 0, 4, 4);
  EXPECT_EQ(e->records[0].id, 4u);
}

TEST_F(HashListTrackingTest, IndexFindsTouchingRecords) {
  HashListEngine* e = engine();
  ASSERT_NE(e, nullptr);
  upload(e, 200, 200, 32, 32);  // tile 198
  upload(e, 40, 40, 40, 8, 2);  // tiles 33, 34
  upload(e, 1000, 500, 64, 64, 3);
  struct Case {
    UploadPiece rect;
    std::vector<uint64_t> ids;
  } cases[] = {
      {{200, 200, 1, 1, 0, 0}, {1, 3}},  // the wrapped record's box spans the whole of VRAM
      {{70, 40, 1, 1, 0, 0}, {2, 3}},
      {{1023, 511, 1, 1, 0, 0}, {3}},
  };
  for (const Case& c : cases) {
    std::vector<uint64_t> ids;
    hashlist_candidates(e, &c.rect, 1, &ids);
    EXPECT_EQ(ids, c.ids) << c.rect.x;
  }
  // The index is row * 32 + column: 2 * 32 + 3 = 67.
  EXPECT_EQ(hashlist_tile_index(3, 2), 67u);
  // Clearing drops only the index. The records stay, which is what lets the rebuild find all three
  // again.
  hashlist_clear_index(e);
  std::vector<uint64_t> ids;
  const UploadPiece all{0, 0, 1024, 512, 0, 0};
  hashlist_candidates(e, &all, 1, &ids);
  EXPECT_TRUE(ids.empty());
  hashlist_rebuild_index(e);
  hashlist_candidates(e, &all, 1, &ids);
  EXPECT_EQ(ids, (std::vector<uint64_t>{1, 2, 3}));
}

}  // namespace
