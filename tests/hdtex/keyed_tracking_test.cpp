// Upload tracking: regions cut by writes, splits, coalescing, the snapshot budget, copies, resets and reloads.
#include "hdtex/keyed/keyed_state.h"
#include "keyed_fixture.h"

namespace {

namespace fs = std::filesystem;
using cvkeyed::KeyedTest;
using cvkeyed::write_text;

struct Rect {
  uint32_t x, y, w, h;
  bool operator==(const Rect&) const = default;
};

std::vector<Rect> regions(const KeyedEngine* e) {
  std::vector<Rect> out;
  for (const KeyedRegion& r : e->regions) out.push_back(Rect{r.x, r.y, r.width, r.height});
  return out;
}

class KeyedTrackingTest : public KeyedTest {
 protected:
  KeyedEngine* engine(const std::string& config = "") {
    const fs::path pack = dir_ / ("pack" + std::to_string(packs_++));
    fs::create_directories(pack);
    if (!config.empty()) write_text(pack / "config.yaml", config);
    return open(pack);
  }
  int packs_ = 0;
};

TEST_F(KeyedTrackingTest, WritesCutRegions) {
  struct Case {
    const char* config;
    std::vector<Rect> writes;
    std::vector<Rect> left;
  } cases[] = {
      // Defaults: one touched texel removes the whole region.
      {"", {{10, 10, 1, 1}}, {}},
      {"", {{200, 0, 4, 4}}, {{0, 0, 64, 64}}},
      // One split allowed: the four parts around the overlap, then a second write removes one part.
      {"MaxVRAMWriteSplits: 1\n",
       {{10, 20, 4, 8}},
       {{0, 0, 64, 20}, {0, 28, 64, 36}, {0, 20, 10, 8}, {14, 20, 50, 8}}},
      {"MaxVRAMWriteSplits: 1\n", {{10, 20, 4, 8}, {0, 0, 1, 1}}, {{0, 28, 64, 36}, {0, 20, 10, 8}, {14, 20, 50, 8}}},
      // A write that covers the region exactly removes it whatever the splits allow.
      {"MaxVRAMWriteSplits: 9\n", {{0, 0, 64, 64}}, {}},
      // A write at the right edge wraps onto columns 0 to 3.
      {"MaxVRAMWriteSplits: 1\n", {{1020, 0, 8, 64}}, {{4, 0, 60, 64}}},
  };
  for (const Case& c : cases) {
    KeyedEngine* e = engine(c.config);
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(upload(e, 0, 0, 64, 64, pattern(64, 64, 1)), 1);
    const uint64_t generation = keyed_generation(e);
    for (const Rect& w : c.writes) keyed_note_vram_write(e, w.x, w.y, w.w, w.h);
    EXPECT_EQ(regions(e), c.left) << c.config;
    EXPECT_EQ(keyed_generation(e), generation + c.writes.size());
    const uint32_t splits = std::string(c.config).empty() ? 0 : 1;
    for (const KeyedRegion& r : e->regions) EXPECT_EQ(r.splits, splits) << c.config;
    // What no region uses any more is retired.
    EXPECT_EQ(e->snapshots.size(), c.left.empty() ? 0u : 1u) << c.config;
  }
}

TEST_F(KeyedTrackingTest, UploadsCoalesceOnlyWhenTheyMatch) {
  struct Case {
    std::vector<Rect> uploads;
    bool sample_first;
    std::vector<Rect> left;
  } cases[] = {
      {{{0, 0, 64, 8}, {0, 8, 64, 8}}, false, {{0, 0, 64, 16}}},
      {{{0, 0, 64, 8}, {0, 8, 64, 8}, {0, 16, 64, 32}}, false, {{0, 0, 64, 16}, {0, 16, 64, 32}}},
      {{{0, 0, 64, 8}, {0, 8, 64, 8}}, true, {{0, 0, 64, 8}, {0, 8, 64, 8}}},
      {{{0, 0, 64, 8}, {0, 8, 32, 8}}, false, {{0, 0, 64, 8}, {0, 8, 32, 8}}},
  };
  for (const Case& c : cases) {
    KeyedEngine* e = engine("MaxVRAMWriteCoalesceHeight: 16\n");
    ASSERT_NE(e, nullptr);
    for (size_t i = 0; i < c.uploads.size(); ++i) {
      const Rect& u = c.uploads[i];
      ASSERT_EQ(upload(e, u.x, u.y, u.w, u.h, pattern(u.w, u.h, uint32_t(i))), 1);
      if (i == 0 && c.sample_first) {
        TextureDrawKey k = draw(0, 0, TEXTURE_MODE_C16, 0, 3, 0, 3);
        KeyedCandidate list[64];
        size_t n = 0;
        keyed_lookup_draw(e, &k, 0, list, 64, &n);
      }
    }
    EXPECT_EQ(regions(e), c.left);
    EXPECT_EQ(e->snapshots.size(), c.left.size());
    // A merged snapshot hashes the whole merged rectangle as it is in VRAM.
    const KeyedRegion& first = e->regions.front();
    EXPECT_EQ(first.snapshot->hash, keyed_vram_rect_hash(vram_.data(), vram_.size(), first.x, first.y, first.width,
                                                         first.height));
  }
}

TEST_F(KeyedTrackingTest, TheSnapshotBudget) {
  KeyedEngine* e = engine("MaxHashCacheVRAMUsageMB: 1\nMaxVRAMWriteSplits: 1\n");
  ASSERT_NE(e, nullptr);
  // Three 512 KiB uploads (512 x 512 halfwords) in a 1 MiB budget. The third cuts both others without removing
  // them (one split is allowed), so room is made by evicting the oldest snapshot with all its regions.
  ASSERT_EQ(upload(e, 0, 0, 512, 512, pattern(512, 512, 1)), 1);
  ASSERT_EQ(upload(e, 512, 0, 512, 512, pattern(512, 512, 2)), 1);
  EXPECT_EQ(stats(e).snapshot_bytes, 1u << 20);
  ASSERT_EQ(upload(e, 256, 0, 512, 512, pattern(512, 512, 3)), 1);
  EXPECT_EQ(regions(e), (std::vector<Rect>{{768, 0, 256, 512}, {256, 0, 512, 512}}));
  EXPECT_EQ(stats(e).snapshot_bytes, 1u << 20);
  EXPECT_EQ(e->snapshots.size(), 2u);
  // A whole-VRAM upload is more than the budget: not tracked, and dump requests report it.
  KeyedEngine* small = engine("MaxHashCacheVRAMUsageMB: 0\n");
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(upload(small, 0, 0, 1024, 512, pattern(1024, 512, 4)), 0);
  EXPECT_EQ(small->last_dump_error, "upload snapshot exceeds bounded authoring budget");
  EXPECT_TRUE(small->regions.empty());
  // Uploads that wrap or miss the VRAM are not tracked.
  EXPECT_EQ(keyed_note_upload(e, 1000, 0, 64, 1, vram_.data(), vram_.size()), 0);
  EXPECT_EQ(keyed_note_upload(e, 0, 0, 4, 4, vram_.data(), vram_.size() - 1), 0);
  EXPECT_EQ(keyed_note_upload(e, 0, 0, 4, 4, nullptr, vram_.size()), 0);
}

TEST_F(KeyedTrackingTest, CopiesIntoTrackedUploads) {
  for (bool convert : {false, true}) {
    KeyedEngine* e = engine(convert ? "ConvertCopiesToWrites: true\n" : "");
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(upload(e, 0, 0, 256, 256, pattern(256, 256, 1)), 1);
    for (uint32_t y = 0; y < 16; ++y)
      for (uint32_t x = 0; x < 16; ++x) vram_[(300 + y) * 1024 + 500 + x] = uint16_t(x * y + 1);
    EXPECT_EQ(keyed_end_copy(e, vram_.data(), vram_.size()), 0);
    ASSERT_EQ(keyed_begin_copy(e, 500, 300, 32, 32, 16, 16, vram_.data(), vram_.size()), 1);
    for (uint32_t y = 0; y < 16; ++y)
      for (uint32_t x = 0; x < 16; ++x) vram_[(32 + y) * 1024 + 32 + x] = vram_[(300 + y) * 1024 + 500 + x];
    EXPECT_EQ(keyed_end_copy(e, vram_.data(), vram_.size()), 1);
    EXPECT_EQ(keyed_end_copy(e, vram_.data(), vram_.size()), 0);
    if (convert) {
      ASSERT_EQ(regions(e), (std::vector<Rect>{{0, 0, 256, 256}}));
      EXPECT_EQ(e->regions[0].snapshot->hash, keyed_vram_rect_hash(vram_.data(), vram_.size(), 0, 0, 256, 256));
    } else {
      EXPECT_EQ(regions(e), std::vector<Rect>{});
    }
    // A copy that crosses the edge is a write of its destination.
    ASSERT_EQ(upload(e, 600, 0, 64, 64, pattern(64, 64, 2)), 1);
    EXPECT_EQ(keyed_begin_copy(e, 1000, 0, 600, 0, 64, 4, vram_.data(), vram_.size()), 0);
    EXPECT_EQ(e->regions.size(), convert ? 1u : 0u);
  }
}

TEST_F(KeyedTrackingTest, ResetsAndOversizedWrites) {
  KeyedEngine* e = engine();
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(upload(e, 0, 0, 64, 64, pattern(64, 64, 1)), 1);
  keyed_note_vram_write(e, 0, 0, 1025, 1);
  EXPECT_TRUE(e->regions.empty());
  EXPECT_TRUE(e->snapshots.empty());
  EXPECT_EQ(stats(e).snapshot_bytes, 0u);
  ASSERT_EQ(upload(e, 0, 0, 64, 64, pattern(64, 64, 1)), 1);
  const uint64_t generation = keyed_generation(e);
  keyed_reset_tracking(e);
  EXPECT_TRUE(e->regions.empty());
  EXPECT_EQ(keyed_generation(e), generation + 1);
  keyed_note_vram_write(nullptr, 0, 0, 1, 1);
  keyed_reset_tracking(nullptr);
}

TEST_F(KeyedTrackingTest, AReloadOfTheSamePackKeepsItsTracking) {
  const fs::path pack = dir_ / "pack";
  const std::vector<uint16_t> data = pattern(64, 32, 5);
  fs::create_directories(pack / "replacements");
  KeyedEngine* old = open(pack);
  ASSERT_NE(old, nullptr);
  ASSERT_EQ(upload(old, 128, 0, 64, 32, data), 1);
  // The replacement for that upload appears before the reload.
  TextureKey key{keyed_vram_rect_hash(vram_.data(), vram_.size(), 128, 0, 64, 32), 0, 64, 32, 0, 0, 64, 32, TEXTURE_KEY_UPLOAD, TEXTURE_MODE_C16, 0, 0, 0};
  write_text(pack / "replacements" / (texture_key_text(key) + ".png"), "x");
  KeyedEngine* fresh = open(pack);
  ASSERT_NE(fresh, nullptr);
  ASSERT_TRUE(keyed_adopt_tracking(fresh, old));
  EXPECT_TRUE(keyed_adopt_tracking(fresh, fresh));
  EXPECT_FALSE(keyed_adopt_tracking(nullptr, old));
  EXPECT_EQ(fresh->history, old->history);
  close(old);
  ASSERT_EQ(regions(fresh), (std::vector<Rect>{{128, 0, 64, 32}}));
  EXPECT_EQ(fresh->regions[0].snapshot->owner, fresh);
  TextureDrawKey k = draw(128, 0, TEXTURE_MODE_C16, 0, 63, 0, 31);
  KeyedCandidate list[64];
  size_t n = 0;
  EXPECT_EQ(keyed_lookup_draw(fresh, &k, 0, list, 64, &n), 1);
  ASSERT_EQ(n, 1u);
  EXPECT_EQ(list[0].entry_id, 1u);
}

}  // namespace
