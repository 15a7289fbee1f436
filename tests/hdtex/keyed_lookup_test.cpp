// Candidate lookup: upload and page keys, coverage, palettes, ordering, caches, budgets and ambiguity.
#include "hdtex/keyed/keyed_state.h"
#include "keyed_fixture.h"

namespace {

namespace fs = std::filesystem;
using cvkeyed::KeyedTest;
using cvkeyed::write_text;

// The palette hash, palette range and semi-transparent flag default to 0, so C16 keys can leave
// them out. rw and rh measure the region in halfwords, while tx, ty, tw and th count texels: a P4
// region 16 wide holds 64 texels.
TextureKey upload_key(uint64_t hash, uint8_t mode, uint16_t rw, uint16_t rh, uint16_t tx, uint16_t ty, uint16_t tw,
                      uint16_t th, uint64_t palette_hash = 0, uint8_t lo = 0, uint8_t hi = 0, uint8_t st = 0) {
  // The aggregate takes st before lo and hi, unlike the parameter list. All three are bytes, so
  // swapping them still compiles and gives a different key.
  return TextureKey{hash, palette_hash, rw, rh, tx, ty, tw, th, TEXTURE_KEY_UPLOAD, mode, st, lo, hi};
}

// A test fills VRAM with put, hashes it with rect_hash, writes key files with add and opens the
// pack after that, because the folder is scanned at open.
class KeyedLookupTest : public KeyedTest {
 protected:
  fs::path pack() { return dir_ / "pack"; }
  void add(const TextureKey& key, const std::string& folder = "") {
    // A failed assertion here returns from add alone; the calling test goes on without the file.
    ASSERT_TRUE(texture_key_valid(key));
    // The key travels through its file name, which the scan has to parse back. The content "x" is
    // no image, and lookup does not need one.
    write_text(pack() / "replacements" / folder / (texture_key_text(key) + ".png"), "x");
  }
  // Returns the engine's code: 1 with candidates, 0 for no match, 2 when an ambiguous key is
  // touched, -1 for bad arguments or an exceeded limit. It relies on the engine setting n, which
  // decides how much of the list is copied.
  int lookup(KeyedEngine* e, const TextureDrawKey& k, std::vector<KeyedCandidate>& out, int semi = 0) {
    KeyedCandidate list[64];
    size_t n = 99;
    const int code = keyed_lookup_draw(e, &k, semi, list, 64, &n);
    out.assign(list, list + n);
    return code;
  }
  // Hashes VRAM as it stands now, so it has to follow the put that fills the rectangle.
  uint64_t rect_hash(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    return keyed_vram_rect_hash(vram_.data(), vram_.size(), x, y, w, h);
  }
  // VRAM is 1024 halfwords per row and data is row-major with w * h values. Nothing wraps: a
  // rectangle reaching past x 1023 would spill into the next row.
  void put(uint32_t x, uint32_t y, uint32_t w, uint32_t h, const std::vector<uint16_t>& data) {
    for (uint32_t r = 0; r < h; ++r)
      for (uint32_t i = 0; i < w; ++i) vram_[(y + r) * 1024 + x + i] = data[r * w + i];
  }
};

TEST_F(KeyedLookupTest, UploadCandidatesInOrder) {
  const std::vector<uint16_t> data = pattern(64, 64, 1);
  put(0, 0, 64, 64, data);
  const uint64_t h = rect_hash(0, 0, 64, 64);
  add(upload_key(h, TEXTURE_MODE_C16, 64, 64, 0, 0, 32, 32), "b");  // equal areas: "a" sorts first
  add(upload_key(h, TEXTURE_MODE_C16, 64, 64, 16, 16, 32, 32), "a");
  add(upload_key(h, TEXTURE_MODE_C16, 64, 64, 0, 0, 64, 48), "z");  // the largest comes first
  // The hash is that of the 64 x 64 region, so the region size in the key is the part that rules
  // this one out.
  add(upload_key(h, TEXTURE_MODE_C16, 32, 64, 0, 0, 16, 16), "z");  // another region size: never matches
  KeyedEngine* e = open(pack());
  ASSERT_NE(e, nullptr);
  // The upload is reported after open and after put, as the engine reads the region from the VRAM
  // passed here.
  ASSERT_EQ(keyed_note_upload(e, 0, 0, 64, 64, vram_.data(), vram_.size()), 1);
  std::vector<KeyedCandidate> got;
  // The draw spans texels 8 to 40 on both axes, ends included, which is 33 each way.
  ASSERT_EQ(lookup(e, draw(0, 0, TEXTURE_MODE_C16, 8, 40, 8, 40), got), 1);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].key.texel_height, 48);
  EXPECT_EQ(got[1].key.texel_x, 16);  // "a/..." sorted before "b/..."
  EXPECT_EQ(got[2].key.texel_x, 0);
  EXPECT_LT(got[1].entry_id, got[2].entry_id);
  // Coverage is the part of the draw's texels each one covers.
  EXPECT_EQ(got[0].coverage_u, 8);
  EXPECT_EQ(got[0].coverage_v, 8);
  EXPECT_EQ(got[0].coverage_width, 33);
  EXPECT_EQ(got[0].coverage_height, 33);
  // This key covers texels 0 to 31, so its overlap with 8 to 40 is 8 to 31, or 24 texels.
  EXPECT_EQ(got[2].coverage_width, 24);
  EXPECT_EQ(got[1].origin_u, 16);
  EXPECT_EQ(got[1].coverage_u, 16);
  // This key covers texels 16 to 47, so its overlap with 8 to 40 is 16 to 40, or 25 texels.
  EXPECT_EQ(got[1].coverage_width, 25);
  EXPECT_STREQ(got[1].path, (pack() / "replacements" / "a" / (texture_key_text(got[1].key) + ".png")).c_str());
  // Outside the tracked upload nothing matches.
  EXPECT_EQ(lookup(e, draw(64, 0, TEXTURE_MODE_C16, 0, 10, 0, 10), got), 0);
  EXPECT_TRUE(got.empty());
}

TEST_F(KeyedLookupTest, APageKeyComesBeforeAnUploadKeyAndCoverageStopsAtACut) {
  const std::vector<uint16_t> data = pattern(64, 64, 2);
  put(0, 0, 64, 64, data);
  add(upload_key(rect_hash(0, 0, 64, 64), TEXTURE_MODE_C16, 64, 64, 0, 0, 64, 64));
  // The page key is far smaller than the upload key, 256 texels against 4096, so its first place
  // comes from its kind and not from its area.
  TextureKey page{rect_hash(0, 0, 16, 16), 0, 256, 256, 0, 0, 16, 16, TEXTURE_KEY_PAGE, TEXTURE_MODE_C16, 0, 0, 0};
  add(page);
  // The upload has to outlast an overlapping write later in this test, and this setting is 0 by
  // default. The file must exist before open, which reads it.
  write_text(pack() / "config.yaml", "MaxVRAMWriteSplits: 1\n");
  KeyedEngine* e = open(pack());
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(keyed_note_upload(e, 0, 0, 64, 64, vram_.data(), vram_.size()), 1);
  std::vector<KeyedCandidate> got;
  ASSERT_EQ(lookup(e, draw(0, 0, TEXTURE_MODE_C16, 0, 63, 0, 63), got), 1);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].key.kind, TEXTURE_KEY_PAGE);
  EXPECT_EQ(got[1].key.kind, TEXTURE_KEY_UPLOAD);
  // A later draw into the right half: the upload's coverage ends where its region now ends.
  keyed_note_vram_write(e, 32, 0, 32, 64);
  ASSERT_EQ(lookup(e, draw(0, 0, TEXTURE_MODE_C16, 0, 63, 0, 63), got), 1);
  ASSERT_EQ(got.size(), 2u);
  // The write takes x 32 to 63, leaving 0 to 31. Coverage shrinks to 32 while the candidate's own
  // width stays 64, so a caller can still scale against the full texture.
  EXPECT_EQ(got[1].coverage_width, 32);
  EXPECT_EQ(got[1].coverage_height, 64);
  EXPECT_EQ(got[1].width, 64);
}

TEST_F(KeyedLookupTest, PalettesAreHashedFromTheirFirstEntry) {
  // P4 data at (640, 0), palette row 480; P8 data at (704, 0), palette at x 1008 (16 entries before the edge).
  put(640, 0, 16, 64, pattern(16, 64, 3));
  put(704, 0, 32, 64, pattern(32, 64, 4));
  put(0, 480, 1024, 1, pattern(1024, 1, 5));
  const uint64_t p4h = rect_hash(640, 0, 16, 64), p8h = rect_hash(704, 0, 32, 64);
  // The key below has palette range 2 to 5, which is 4 entries. The hash takes that many from the
  // palette's start at x 16, not from entry 2 at x 18.
  const uint64_t first4 = keyed_palette_hash(&vram_[480 * 1024 + 16], 4);
  // A P8 palette would need 256 entries, but from x 1008 the row has 1024 - 1008 = 16 left, so the
  // hash stops there.
  const uint64_t tail16 = keyed_palette_hash(&vram_[480 * 1024 + 1008], 16);
  add(upload_key(p4h, TEXTURE_MODE_P4, 16, 64, 0, 0, 64, 64, first4, 2, 5));
  add(upload_key(p8h, TEXTURE_MODE_P8, 32, 64, 0, 0, 64, 64, tail16, 0, 255));
  KeyedEngine* e = open(pack());
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(keyed_note_upload(e, 640, 0, 16, 64, vram_.data(), vram_.size()), 1);
  ASSERT_EQ(keyed_note_upload(e, 704, 0, 32, 64, vram_.data(), vram_.size()), 1);
  std::vector<KeyedCandidate> got;
  EXPECT_EQ(lookup(e, draw(640, 0, TEXTURE_MODE_P4, 0, 63, 0, 63, 16, 480), got), 1);
  EXPECT_EQ(lookup(e, draw(640, 0, TEXTURE_MODE_P4, 0, 63, 0, 63, 32, 480), got), 0);  // another palette
  EXPECT_EQ(lookup(e, draw(704, 0, TEXTURE_MODE_P8, 0, 63, 0, 63, 1008, 480), got), 1);
  EXPECT_EQ(lookup(e, draw(704, 0, TEXTURE_MODE_P8, 0, 63, 0, 63, 1000, 480), got), 0);  // not a multiple of 16
}

TEST_F(KeyedLookupTest, UnusableDrawKeys) {
  KeyedEngine* e = open(pack());
  ASSERT_NE(e, nullptr);
  std::vector<KeyedCandidate> got;
  // The first texel, 5, lies past the last one, 4, so the range is empty.
  EXPECT_EQ(lookup(e, draw(0, 0, TEXTURE_MODE_C16, 5, 4, 0, 0), got), 0);
  EXPECT_EQ(lookup(e, draw(0, 128, TEXTURE_MODE_C16, 0, 4, 0, 0), got), 0);
  // A page may start at x 0 or 64, as other tests use, but not at 32.
  EXPECT_EQ(lookup(e, draw(32, 0, TEXTURE_MODE_C16, 0, 4, 0, 0), got), 0);
  // A C16 page is 256 halfwords wide, and 896 + 256 = 1152 is past 1024.
  EXPECT_EQ(lookup(e, draw(896, 0, TEXTURE_MODE_C16, 0, 4, 0, 0), got), 0);  // the page crosses the edge
  EXPECT_EQ(lookup(e, draw(0, 0, 3, 0, 4, 0, 0), got), 0);
  // The pack is empty, so a result of 0 could also mean that nothing matched. The empty cache is
  // the further sign that no answer was stored for these keys.
  EXPECT_TRUE(e->lookup_cache.empty());
  TextureDrawKey k = draw(0, 0, TEXTURE_MODE_C16, 0, 4, 0, 0);
  size_t n = 5;
  EXPECT_EQ(keyed_lookup_draw(nullptr, &k, 0, nullptr, 0, &n), -1);
  // The count is cleared even when the engine is null, so a caller that ignores the code sees no
  // stale number.
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(keyed_lookup_draw(e, nullptr, 0, nullptr, 0, &n), -1);
  // A null array is an error when its capacity is 1, but the last call of this test passes null
  // with capacity 0 and is accepted.
  EXPECT_EQ(keyed_lookup_draw(e, &k, 0, nullptr, 1, &n), -1);
  EXPECT_EQ(keyed_lookup_draw(e, &k, 0, nullptr, 0, nullptr), -1);
  // Too little VRAM counts as a draw without a match and gives 0, unlike the argument errors
  // above, which give -1.
  k.vram_size = 100;
  EXPECT_EQ(keyed_lookup_draw(e, &k, 0, nullptr, 0, &n), 0);
}

TEST_F(KeyedLookupTest, CachesServeARepeatedDraw) {
  put(0, 0, 256, 256, pattern(256, 256, 6));
  TextureKey page{rect_hash(0, 0, 8, 8), 0, 256, 256, 0, 0, 8, 8, TEXTURE_KEY_PAGE, TEXTURE_MODE_C16, 0, 0, 0};
  add(page);
  KeyedEngine* e = open(pack());
  ASSERT_NE(e, nullptr);
  std::vector<KeyedCandidate> got;
  ASSERT_EQ(lookup(e, draw(0, 0, TEXTURE_MODE_C16, 0, 7, 0, 7), got), 1);
  EXPECT_EQ(e->hash_cache.size(), 1u);
  EXPECT_EQ(e->lookup_cache.size(), 1u);
  // Changing VRAM behind the engine's back shows that the second call hashes nothing.
  vram_[0] ^= 1;
  ASSERT_EQ(lookup(e, draw(0, 0, TEXTURE_MODE_C16, 0, 7, 0, 7), got), 1);
  // An upload anywhere empties the answers; the hash of the untouched rectangle stays cached.
  vram_[0] ^= 1;
  ASSERT_EQ(keyed_note_upload(e, 900, 400, 4, 4, vram_.data(), vram_.size()), 1);
  EXPECT_TRUE(e->lookup_cache.empty());
  EXPECT_EQ(e->hash_cache.size(), 1u);
  // The index has to stay in step with the cache: both keep the entry here and both lose it after
  // the overlapping write.
  EXPECT_EQ(e->hash_cache_index.size(), 1u);
  // A write over the rectangle drops both, and the next call hashes again.
  keyed_note_vram_write(e, 0, 0, 1, 1);
  EXPECT_TRUE(e->hash_cache.empty());
  EXPECT_TRUE(e->hash_cache_index.empty());
  vram_[0] ^= 1;
  // The halfword was flipped after the cached hash was dropped, so the new hash no longer equals
  // the one in the key.
  EXPECT_EQ(lookup(e, draw(0, 0, TEXTURE_MODE_C16, 0, 7, 0, 7), got), 0);
  // A caller's array that is too small fails this call only.
  vram_[0] ^= 1;
  // The halfword is back to its first value, but the cache may still hold the hash of the flipped
  // one. Reporting a write drops it.
  keyed_note_vram_write(e, 0, 0, 1, 1);
  TextureDrawKey k = draw(0, 0, TEXTURE_MODE_C16, 0, 7, 0, 7);
  size_t n = 0;
  // One candidate matches but there is room for none. The next call, with 64 slots, succeeds, so
  // the failure was not stored as the answer.
  EXPECT_EQ(keyed_lookup_draw(e, &k, 0, nullptr, 0, &n), -1);
  EXPECT_EQ(lookup(e, k, got), 1);
}

TEST_F(KeyedLookupTest, TheBudgetWarnsOnce) {
  // 300 page rectangles of 128 x 128 halfwords (32 KiB each) over one C16 page: past 4 MiB of hashing.
  for (uint16_t i = 0; i < 300; ++i) {
    // Offsets run from 0 to 128, as 256 - 128 = 128 is the last place where the rectangle fits.
    // That gives 129 per row: i = 299 lands at x 41, y 2, and no two rectangles coincide.
    add(TextureKey{1000u + i, 0, 256, 256, uint16_t(i % 129), uint16_t(i / 129), 128, 128, TEXTURE_KEY_PAGE,
                   TEXTURE_MODE_C16, 0, 0, 0});
  }
  KeyedEngine* e = open(pack());
  ASSERT_NE(e, nullptr);
  std::vector<KeyedCandidate> got;
  // 300 rectangles of 32 KiB are about 9.4 MiB, and 4 MiB is used up after 128 of them. The whole
  // call then fails instead of returning a partial list.
  EXPECT_EQ(lookup(e, draw(0, 0, TEXTURE_MODE_C16, 0, 255, 0, 255), got), -1);
  EXPECT_EQ(stats(e).ignored, 1u);
  EXPECT_NE(diagnostic(e).find("page candidate geometry/hash budget exceeded"), std::string::npos);
  // The range ends at 254 here, so this is a new draw and not a repeat. It fails in the same way,
  // yet the warning count stays at 1.
  EXPECT_EQ(lookup(e, draw(0, 0, TEXTURE_MODE_C16, 0, 254, 0, 255), got), -1);
  EXPECT_EQ(stats(e).ignored, 1u);
}

TEST_F(KeyedLookupTest, TheSemiTransparentVariantAndAmbiguity) {
  put(0, 0, 64, 64, pattern(64, 64, 7));
  const uint64_t h = rect_hash(0, 0, 64, 64);
  add(upload_key(h, TEXTURE_MODE_C16, 64, 64, 0, 0, 64, 64, 0, 0, 0, 0));
  add(upload_key(h, TEXTURE_MODE_C16, 64, 64, 0, 0, 64, 64, 0, 0, 0, 1));
  put(128, 0, 64, 64, pattern(64, 64, 8));
  const uint64_t h2 = rect_hash(128, 0, 64, 64);
  add(upload_key(h2, TEXTURE_MODE_C16, 64, 64, 0, 0, 64, 64), "a");
  // Same key in a second folder, which makes the entry ambiguous; the 32 x 32 key after it has one
  // file.
  add(upload_key(h2, TEXTURE_MODE_C16, 64, 64, 0, 0, 64, 64), "b");
  add(upload_key(h2, TEXTURE_MODE_C16, 64, 64, 0, 0, 32, 32));
  KeyedEngine* e = open(pack());
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(keyed_note_upload(e, 0, 0, 64, 64, vram_.data(), vram_.size()), 1);
  ASSERT_EQ(keyed_note_upload(e, 128, 0, 64, 64, vram_.data(), vram_.size()), 1);
  std::vector<KeyedCandidate> got;
  // The value 5 shows that any nonzero semi selects the variant with flag 1. The two variants
  // never appear together.
  for (int semi : {0, 1, 5}) {
    ASSERT_EQ(lookup(e, draw(0, 0, TEXTURE_MODE_C16, 0, 63, 0, 63), got, semi), 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].key.semi_transparent, semi != 0 ? 1 : 0);
  }
  KeyedCandidate one;
  TextureDrawKey k = draw(0, 0, TEXTURE_MODE_C16, 0, 63, 0, 63);
  EXPECT_EQ(keyed_find_covering(e, &k, 1, &one), 1);
  EXPECT_EQ(one.key.semi_transparent, 1);
  // The draw touches an ambiguous entry: no candidates, even though another one matches cleanly.
  EXPECT_EQ(lookup(e, draw(128, 0, TEXTURE_MODE_C16, 0, 63, 0, 63), got), 2);
  EXPECT_TRUE(got.empty());
  // One key with two files counts once, and the lookup itself adds nothing.
  EXPECT_EQ(stats(e).ambiguous, 1u);
}

}  // namespace
