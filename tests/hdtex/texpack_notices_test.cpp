// VRAM notices through the layer, the remembered upload rectangles, re-seeding and the ".hdres" residency blob.
#include <array>
#include <cstdlib>

#include "texpack_fixture.h"

namespace {

namespace fs = std::filesystem;
using cvpack::TexpackTest;
using cvhash::pair_name;

class TexpackNoticesTest : public TexpackTest {
 protected:
  // A hash-list pack that knows the uploads of the given sizes and seeds.
  void hash_pack(const fs::path& dir, const std::vector<std::array<uint32_t, 3>>& uploads) {
    for (const auto& u : uploads) cvhash::write_png(dir / pair_name(crc_of(u[0], u[1], uint16_t(u[2])), 0), 1, 1);
    ASSERT_TRUE(load(dir, 1, 0));
  }
  size_t uploads() { return hashlist_upload_count(pack()->hashlist); }
};

TEST_F(TexpackNoticesTest, WritesUploadsAndDropAll) {
  hash_pack(dir_ / "p", {{16, 16, 1}, {1024, 511, 2}, {100, 8, 3}});
  upload(0, 0, 16, 16, 1);
  ASSERT_EQ(uploads(), 1u);
  struct Case {
    const char* what;
    int32_t x, y, w, h;
    size_t left;
  } cases[] = {
      {"width 0 changes nothing", 0, 0, 0, 4, 1},
      {"elsewhere changes nothing", 100, 100, 4, 4, 1},
      {"over it removes it", 0, 0, 16, 16, 0},
  };
  for (const Case& c : cases) {
    texpack_track_write(c.x, c.y, c.w, c.h);
    EXPECT_EQ(uploads(), c.left) << c.what;
  }
  upload(0, 0, 16, 16, 1);
  texpack_track_write(0, 0, 1025, 1);  // too wide: all state dropped
  EXPECT_EQ(uploads(), 0u);
  upload(0, 0, 16, 16, 1);
  texpack_track_upload(0, 0, 1024, 512);  // the whole of VRAM: dropped, nothing registered
  EXPECT_EQ(uploads(), 0u);
  upload(0, 0, 1024, 511, 2);
  EXPECT_EQ(uploads(), 1u);
  // An upload at x 1000 of width 100 reads columns 1000..1023 and 0..75.
  upload(1000, 511, 100, 8, 3);
  const UploadRecord& r = pack()->hashlist->records.back();
  EXPECT_EQ(r.crc, crc_of(100, 8, 3));
  EXPECT_EQ(r.pieces.size(), 4u);
  // A copy cuts its destination; a kind-4 notice with no copy pending does nothing.
  texpack_track_copy_end();
  texpack_track_copy(0, 0, 0, 600, 0, 4);  // width 0: drop-all
  EXPECT_EQ(uploads(), 0u);
  EXPECT_FALSE(pack()->copy_pending);
  // Without VRAM, uploads are ignored.
  texpack_set_vram(nullptr);
  texpack_track_upload(0, 0, 16, 16);
  EXPECT_EQ(uploads(), 0u);
}

TEST_F(TexpackNoticesTest, RememberedRectangles) {
  std::vector<std::array<uint32_t, 3>> known;
  for (uint32_t i = 0; i < 257; ++i) known.push_back({4, 1, i + 10});
  known.push_back({1024, 300, 5});
  known.push_back({1024, 300, 6});
  hash_pack(dir_ / "p", known);
  upload(0, 0, 4, 1, 10);
  upload(0, 0, 4, 1, 10);
  EXPECT_EQ(pack()->remembered.size(), 1u);  // the same rectangle once
  for (uint32_t i = 0; i < 257; ++i) upload((i % 256) * 4, i / 256, 4, 1, uint16_t(i + 10));
  ASSERT_EQ(pack()->remembered.size(), 256u);
  EXPECT_EQ(pack()->remembered.back(), uint64_t(0) | uint64_t(1) << 16 | uint64_t(4) << 32 | uint64_t(1) << 48);
  EXPECT_EQ(pack()->remembered.front(), uint64_t(4) | uint64_t(4) << 32 | uint64_t(1) << 48);
  upload(0, 0, 1024, 300, 5);
  upload(0, 100, 1024, 300, 6);
  ASSERT_EQ(pack()->remembered.size(), 1u);
  EXPECT_EQ(pack()->remembered[0], uint64_t(100) << 16 | uint64_t(1024) << 32 | uint64_t(300) << 48);
  // Re-seeding after a state load re-registers what VRAM still holds.
  texpack_restage_vram();
  EXPECT_EQ(uploads(), 1u);
  texpack_track_write(0, 100, 1, 1);
  put(0, 100, 1, 1, {0xFFFF});
  texpack_restage_vram();
  EXPECT_EQ(uploads(), 0u);
  EXPECT_EQ(pack()->remembered.size(), 1u);
}

TEST_F(TexpackNoticesTest, ResidencyBlob) {
  hash_pack(dir_ / "p", {{16, 16, 1}});
  upload(32, 32, 16, 16, 1);
  uint8_t* blob = nullptr;
  size_t size = 0;
  ASSERT_TRUE(texpack_save_residency(&blob, &size));
  ASSERT_GE(size, 16u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(blob), 4), "PHDR");
  std::vector<uint8_t> saved(blob, blob + size);
  std::free(blob);
  texpack_drop_state();
  ASSERT_EQ(uploads(), 0u);
  ASSERT_TRUE(texpack_load_residency(saved.data(), saved.size()));
  EXPECT_EQ(uploads(), 1u);
  texpack_drop_state();
  // Refusals change nothing.
  auto changed = [&](size_t at, uint8_t v) {
    std::vector<uint8_t> b = saved;
    b[at] ^= v;
    return b;
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"magic", changed(0, 1)},
      {"version", changed(4, 1)},
      {"VRAM CRC", changed(8, 1)},
      {"pack id", changed(12, 1)},
      {"payload", changed(16, 1)},
      {"too short", std::vector<uint8_t>(saved.begin(), saved.begin() + 15)},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(texpack_load_residency(c.bytes.data(), c.bytes.size())) << c.what;
    EXPECT_EQ(uploads(), 0u) << c.what;
  }
  // VRAM that differs, and another pack, refuse the blob.
  vram_[5] ^= 1;
  EXPECT_FALSE(texpack_load_residency(saved.data(), saved.size()));
  vram_[5] ^= 1;
  cvhash::write_png(dir_ / "q" / pair_name(crc_of(16, 16, 1), 0), 1, 1);
  cvhash::write_png(dir_ / "q" / pair_name(7, 7), 1, 1);
  ASSERT_TRUE(load(dir_ / "q", 1, 0));
  EXPECT_FALSE(texpack_load_residency(saved.data(), saved.size()));
  // A keyed pack has no blob.
  ASSERT_TRUE(load(dir_ / "keyed", 1, 0));
  EXPECT_FALSE(texpack_save_residency(&blob, &size));
  EXPECT_EQ(blob, nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_FALSE(texpack_save_residency(nullptr, &size));
}

}  // namespace
