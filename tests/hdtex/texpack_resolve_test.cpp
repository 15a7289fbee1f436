// Draw resolution through the layer (keys, dump requests, hash-list replacements) and replacement composition.
#include <cstdio>
#include <thread>

#include "gpu/renderer_services.h"
#include "wait_until.h"

#include "texpack_fixture.h"

namespace {

namespace fs = std::filesystem;
using cvpack::TexpackTest;
using cvhash::pair_name;

uint32_t page_word(uint32_t page_x64, uint32_t page_y256, uint32_t mode) {
  return page_x64 | page_y256 << 4 | mode << 7;
}

TEST_F(TexpackTest, ResolvesHashListDraws) {
  // A 32 x 16 P4 upload at (132, 0): page 2 (x 128), halfwords 4.., texels 16...
  const fs::path dir = dir_ / "p";
  std::vector<uint16_t> palette(16);
  for (int i = 0; i < 16; ++i) palette[i] = uint16_t(i + 1);
  put(0, 480, 16, 1, palette);
  const uint32_t palette_crc = vram_crc32(palette.data(), 16);
  cvhash::write_png(dir / pair_name(crc_of(8, 16, 1), palette_crc), 64, 32, 1, 2, 3);
  cvhash::write_png(dir / pair_name(crc_of(8, 8, 2), 0), 8, 8);
  char again[32];  // the same key spelt otherwise: ambiguous
  std::snprintf(again, sizeof again, "%08X-0.png", crc_of(8, 8, 2));
  cvhash::write_png(dir / again, 8, 8);
  ASSERT_TRUE(load(dir, 1, 0));
  TexturePackDiag loaded{};
  hd_diag(&loaded);
  ASSERT_EQ(loaded.replacement_count, 1u);  // the direct texture's key is ambiguous
  upload(132, 0, 8, 16, 1);
  upload(320, 0, 8, 8, 2);
  const int32_t bounds[4] = {20, 2, 40, 10};  // u min, v min, u max, v max
  TextureResolution r{};
  while (texpack_resolve_draw(int32_t(page_word(2, 0, 0)), 0, 480, bounds, 0, 0, &r) == 0) {
    std::this_thread::yield();
  }
  EXPECT_EQ(r.kind, TEXTURE_RESOLUTION_HASHLIST);
  EXPECT_EQ(r.width, 64u);
  EXPECT_EQ(r.stride, 256u);
  EXPECT_EQ(r.texel_width, 32);  // 8 halfwords of 4 texels
  EXPECT_EQ(r.texel_height, 16);
  EXPECT_EQ(r.origin_u, 16);  // the upload starts at halfword 4 of the page
  EXPECT_EQ(r.origin_v, 0);
  EXPECT_EQ(r.key, uint64_t(crc_of(8, 16, 1)) << 32 | palette_crc);
  EXPECT_EQ(r.generation, texpack_generation);
  EXPECT_EQ(r.pixels[0], 1);
  ASSERT_NE(r.owner, nullptr);
  // The owner is one: a second resolution before the release gets nothing.
  TextureResolution second{};
  EXPECT_EQ(texpack_resolve_draw(int32_t(page_word(2, 0, 0)), 0, 480, bounds, 0, 0, &second), 0);
  texpack_release_resolution(&r);
  EXPECT_EQ(r.owner, nullptr);
  texpack_release_resolution(&r);  // a zeroed record is accepted
  // An ambiguous texture is never replaced.
  const int32_t direct[4] = {0, 0, 7, 7};
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(texpack_resolve_draw(int32_t(page_word(5, 0, 2)), 0, 0, direct, 0, 0, &r), 0);
  }
  TexturePackDiag d{};
  hd_diag(&d);
  EXPECT_GE(d.matched_draws, 1u);
  EXPECT_GE(d.ready_draws, 1u);
  EXPECT_GE(d.draw_queries, 52u);
}

TEST_F(TexpackTest, KeysAndDumpRequests) {
  ASSERT_TRUE(load(dir_ / "keyed", 0, 1));
  struct Case {
    const char* what;
    uint32_t page;
    int32_t bounds[4];
    uint32_t window;
    bool counted;
  } cases[] = {
      {"mode 3", page_word(0, 0, 3), {0, 0, 7, 7}, 0, false},
      {"u max 256", page_word(0, 0, 2), {0, 0, 256, 7}, 0, false},
      {"v max below v min", page_word(0, 0, 2), {0, 5, 7, 4}, 0, false},
      {"negative", page_word(0, 0, 2), {-1, 0, 7, 7}, 0, false},
      {"plain", page_word(0, 0, 2), {0, 0, 7, 7}, 0, true},
  };
  for (const Case& c : cases) {
    const uint64_t before = pack()->draw_queries;
    texpack_track_dump(c.page, 0, 0, c.bounds, c.window, 0);
    EXPECT_EQ(pack()->draw_queries - before, c.counted ? 1u : 0u) << c.what;
    TextureResolution r{};
    EXPECT_EQ(texpack_resolve_draw(int32_t(c.page), 0, 0, c.bounds, int32_t(c.window), 0, &r), 0) << c.what;
  }
  EXPECT_EQ(texpack_resolve_draw(0, 0, 0, nullptr, 0, 0, nullptr), 0);
}

// While dumps are suppressed (a generated frame's draws), neither a draw's resolution nor the software path's dump
// request records the texture; once the suppression ends the same draw does.
TEST_F(TexpackTest, SuppressedDumpsRecordNothing) {
  ASSERT_TRUE(load(dir_ / "keyed", 1, 1));
  // A 64 x 64 P4 texture at (640, 0) (page 10), its palette at (640, 480).
  upload(640, 480, 16, 1, 5);
  upload(640, 0, 16, 64, 4);
  const int32_t bounds[4] = {0, 0, 63, 63};
  const auto pending = [] {
    TexturePackDiag d{};
    hd_diag(&d);
    return d.pending_dump_sources;
  };
  texpack_suppress_dumps(1);
  TextureResolution r{};
  EXPECT_EQ(texpack_resolve_draw(int32_t(page_word(10, 0, 0)), 640, 480, bounds, 0, 0, &r), 0);
  texpack_track_dump(page_word(10, 0, 0), 640, 480, bounds, 0, 0);
  EXPECT_EQ(pending(), 0u);
  texpack_suppress_dumps(0);
  texpack_track_dump(page_word(10, 0, 0), 640, 480, bounds, 0, 0);
  EXPECT_EQ(pending(), 1u);
}

// The texture window maps u before the minimum and maximum are taken: mask x 31, offset 0 maps 8..15 to 0..7.
TEST_F(TexpackTest, WindowedBounds) {
  const std::vector<uint16_t> d = data(2, 8, 3);
  const fs::path dir = dir_ / "p";
  cvhash::write_png(dir / pair_name(vram_crc32(d.data(), d.size()), 0), 2, 8);
  ASSERT_TRUE(load(dir, 1, 0));
  upload(0, 0, 2, 8, 3);
  const int32_t bounds[4] = {8, 0, 9, 7};  // u 8..9 windowed to 0..1
  TextureResolution r{};
  int tries = 0;
  while (texpack_resolve_draw(int32_t(page_word(0, 0, 2)), 0, 0, bounds, 31, 0, &r) == 0 && ++tries < 100000) {
    std::this_thread::yield();
  }
  ASSERT_EQ(r.kind, TEXTURE_RESOLUTION_HASHLIST);
  texpack_release_resolution(&r);
  EXPECT_EQ(texpack_resolve_draw(int32_t(page_word(0, 0, 2)), 0, 0, bounds, 0, 0, &r), 0);  // u 8..9 unmapped
}

// The renderer's cache as the probe sees it: it holds one image, by key and generation.
struct HeldTexture {
  uint64_t key = 0, generation = 0;
  int32_t width = 0, height = 0;
};
HeldTexture held_texture;
int32_t held_texture_find(uint64_t key, uint64_t generation, int32_t* width, int32_t* height) {
  if (key == 0 || key != held_texture.key || generation != held_texture.generation) return 0;
  *width = held_texture.width;
  *height = held_texture.height;
  return 1;
}
// The test's cache stands in for the renderer's while this lives.
struct HeldTextureCache {
  decltype(renderer_services.hd_texture_cache_find) saved = renderer_services.hd_texture_cache_find;
  HeldTextureCache() {
    held_texture = HeldTexture{};
    renderer_services.hd_texture_cache_find = held_texture_find;
  }
  ~HeldTextureCache() { renderer_services.hd_texture_cache_find = saved; }
};

// One keyed candidate that covers the draw answers with its own image (kind 2, or 3 for a semi-transparent key),
// placed by the candidate's texel origin and extent; one that covers only part of the draw is composed (kind 4).
// The probing form takes the renderer's image when the renderer holds it (no pixels, its size); the uncached form
// never asks.
TEST_F(TexpackTest, ResolvesOneKeyedCandidate) {
  // Two 64 x 64 C16 uploads: at (0, 0) with a plain key of the whole upload and one of its (16, 16) 32 x 32 part;
  // at (64, 0) with a semi-transparent key only.
  const fs::path root = dir_ / "keyed";
  put(0, 0, 64, 64, data(64, 64, 1));
  put(64, 0, 64, 64, data(64, 64, 2));
  const auto key = [&](uint32_t x, uint16_t tx, uint16_t ty, uint16_t tw, uint16_t th, uint8_t semi) {
    TextureKey k;
    k.texture_hash = keyed_vram_rect_hash(vram_.data(), vram_.size(), x, 0, 64, 64);
    k.region_width = k.region_height = 64;
    k.texel_x = tx, k.texel_y = ty, k.texel_width = tw, k.texel_height = th;
    k.kind = TEXTURE_KEY_UPLOAD;
    k.mode = TEXTURE_MODE_C16;
    k.semi_transparent = semi;
    return k;
  };
  struct Image {
    TextureKey key;
    uint32_t width, height;
    uint8_t red;
  } images[] = {{key(0, 0, 0, 64, 64, 0), 128, 128, 10},
                {key(0, 16, 16, 32, 32, 0), 96, 64, 20},
                {key(64, 0, 0, 64, 64, 1), 64, 256, 30}};
  for (const Image& i : images) {
    ASSERT_TRUE(texture_key_valid(i.key));
    cvhash::write_png(root / "replacements" / (texture_key_text(i.key) + ".png"), i.width, i.height, i.red);
  }
  ASSERT_TRUE(load(root, 1, 0));
  const HeldTextureCache cache;
  texpack_track_upload(0, 0, 64, 64);
  texpack_track_upload(64, 0, 64, 64);

  struct Case {
    const char* what;
    uint32_t page;
    int32_t bounds[4];  // u min, v min, u max, v max
    int32_t semi;
    int32_t kind;
    uint32_t width, height;
    uint8_t red;  // of the first pixel
    int32_t origin_u, origin_v, texel_width, texel_height;
  } cases[] = {
      {"the whole upload, right of the part", page_word(0, 0, 2), {48, 0, 63, 63}, 0, TEXTURE_RESOLUTION_KEYED, 128,
       128, 10, 0, 0, 64, 64},
      {"the whole upload, above the part", page_word(0, 0, 2), {0, 0, 63, 15}, 0, TEXTURE_RESOLUTION_KEYED, 128, 128,
       10, 0, 0, 64, 64},
      {"a semi-transparent key", page_word(1, 0, 2), {4, 8, 40, 50}, 1, TEXTURE_RESOLUTION_KEYED_SEMI, 64, 256, 30, 0,
       0, 64, 64},
      {"the semi-transparent key for an opaque draw", page_word(1, 0, 2), {0, 0, 7, 7}, 0,
       TEXTURE_RESOLUTION_KEYED_SEMI, 64, 256, 30, 0, 0, 64, 64},
      // Both candidates meet a draw into the part; the part covers it but is not the only one: composed.
      {"two candidates", page_word(0, 0, 2), {20, 20, 40, 40}, 0, TEXTURE_RESOLUTION_COMPOSITION, 0, 0, 0, 20, 20, 21,
       21},
  };
  // The engine's worker decodes an image after the first request.
  const auto resolve = [](const Case& c, bool probe, TextureResolution* r) {
    return cvtest::wait_until([&] {
      return (probe ? texpack_resolve_draw(int32_t(c.page), 0, 0, c.bounds, 0, c.semi, r)
                    : texpack_resolve_uncached(int32_t(c.page), 0, 0, c.bounds, 0, c.semi, r)) != 0;
    });
  };
  for (const Case& c : cases) {
    TextureResolution r{};
    ASSERT_TRUE(resolve(c, true, &r)) << c.what;
    EXPECT_EQ(r.kind, c.kind) << c.what;
    EXPECT_EQ(r.origin_u, c.origin_u) << c.what;
    EXPECT_EQ(r.origin_v, c.origin_v) << c.what;
    EXPECT_EQ(r.texel_width, c.texel_width) << c.what;
    EXPECT_EQ(r.texel_height, c.texel_height) << c.what;
    EXPECT_EQ(r.generation, texpack_generation) << c.what;
    ASSERT_NE(r.pixels, nullptr) << c.what;
    EXPECT_EQ(r.stride, uint64_t{r.width} * 4) << c.what;
    if (c.kind != TEXTURE_RESOLUTION_COMPOSITION) {
      EXPECT_EQ(r.width, c.width) << c.what;
      EXPECT_EQ(r.height, c.height) << c.what;
      EXPECT_EQ(r.pixels[0], c.red) << c.what;
      EXPECT_NE(r.key, 0u) << c.what;
      EXPECT_EQ(r.key >> 63, 0u) << c.what;  // an entry id, not a composition's
    } else {
      EXPECT_EQ(r.key >> 63, 1u) << c.what;
    }
    const TextureResolution image = r;
    texpack_release_resolution(&r);
    if (c.kind == TEXTURE_RESOLUTION_COMPOSITION) continue;
    // The renderer holds that image at another size: the probe answers with the renderer's, no pixels.
    held_texture = HeldTexture{image.key, texpack_generation, 7, 5};
    ASSERT_TRUE(resolve(c, true, &r)) << c.what;
    EXPECT_EQ(r.pixels, nullptr) << c.what;
    EXPECT_EQ(r.width, 7u) << c.what;
    EXPECT_EQ(r.height, 5u) << c.what;
    EXPECT_EQ(r.stride, 28u) << c.what;
    EXPECT_EQ(r.key, image.key) << c.what;
    EXPECT_EQ(r.kind, c.kind) << c.what;
    EXPECT_EQ(r.origin_u, c.origin_u) << c.what;
    texpack_release_resolution(&r);
    // ... not for an older pack's generation, and never for the uncached form.
    held_texture.generation = texpack_generation + 1;
    ASSERT_TRUE(resolve(c, true, &r)) << c.what;
    EXPECT_NE(r.pixels, nullptr) << c.what;
    texpack_release_resolution(&r);
    held_texture.generation = texpack_generation;
    ASSERT_TRUE(resolve(c, false, &r)) << c.what;
    EXPECT_NE(r.pixels, nullptr) << c.what;
    EXPECT_EQ(r.width, c.width) << c.what;
    texpack_release_resolution(&r);
    held_texture = HeldTexture{};
  }
  TexturePackDiag d{};
  hd_diag(&d);
  EXPECT_EQ(d.format, 2);
  EXPECT_EQ(d.replacement_count, 3u);
}

class CompositionTest : public TexpackTest {
 protected:
  void SetUp() override {
    TexpackTest::SetUp();
    ASSERT_TRUE(load(dir_ / "keyed", 1, 0));
  }
  TextureDrawKey draw(uint8_t mode, uint8_t u0, uint8_t u1, uint8_t v0, uint8_t v1, uint16_t page_x = 0) {
    TextureDrawKey k;
    k.page_x = page_x;
    k.mode = mode;
    k.u_min = u0, k.u_max = u1, k.v_min = v0, k.v_max = v1;
    k.palette_y = 500;
    k.vram = vram_.data();
    k.vram_size = vram_.size();
    return k;
  }
  KeyedCandidate cand(uint64_t id, int32_t u, int32_t v, uint16_t w, uint16_t h, uint8_t semi = 0) {
    KeyedCandidate k{};
    k.entry_id = id;
    k.key.semi_transparent = semi;
    k.origin_u = k.coverage_u = u;
    k.origin_v = k.coverage_v = v;
    k.width = k.coverage_width = w;
    k.height = k.coverage_height = h;
    return k;
  }
  ReplacementImageRef image(std::vector<uint8_t>& px, uint32_t w, uint32_t h) {
    return ReplacementImageRef{px.data(), w, h, w * 4, nullptr};
  }
  CompositionRef build(const TextureDrawKey& d, const std::vector<KeyedCandidate>& c,
                       const std::vector<ReplacementImageRef>& images) {
    std::vector<uint64_t> key;
    uint16_t palette[256] = {};
    composition_make_key(&key, d, c.data(), c.size(), palette, false);
    CompositionRef out;
    composition_build(&out, *pack(), d, c.data(), images.data(), c.size(), key, palette);
    return out;
  }
};

TEST_F(CompositionTest, ScaleLimitsAndBase) {
  std::vector<uint8_t> a(16 * 8 * 4, 200), b(32 * 32 * 4, 100);
  const TextureDrawKey d = draw(2, 0, 15, 0, 15);
  // Scales 2 and 4 over a 16 x 16 draw: 64 x 64.
  CompositionRef c = build(d, {cand(1, 0, 0, 8, 4), cand(2, 8, 8, 8, 8)}, {image(a, 16, 8), image(b, 32, 32)});
  ASSERT_TRUE(c);
  EXPECT_EQ(c->width, 64u);
  EXPECT_EQ(c->height, 64u);
  EXPECT_EQ(c->mask, 3u);
  EXPECT_NE(c->id & uint64_t(1) << 63, 0u);
  // 8193 wide: none.
  std::vector<uint8_t> wide(size_t(8193) * 4, 255);
  EXPECT_FALSE(build(draw(2, 0, 255, 0, 0), {cand(3, 0, 0, 256, 1)}, {image(wide, 8193, 1)}));
  // Past the right edge of VRAM: none.
  EXPECT_FALSE(build(draw(2, 0, 100, 0, 0, 960), {cand(4, 0, 0, 1, 1)}, {image(a, 1, 1)}));
  // The base: colour 0 transparent, bit 15 semi-transparent, else opaque, 5-bit fields expanded.
  vram_[0] = 0;
  vram_[1] = 0x8000 | 31;
  vram_[2] = 31 << 10;
  CompositionRef base = build(draw(2, 0, 3, 0, 0), {cand(5, 3, 0, 1, 1)}, {ReplacementImageRef{}});
  ASSERT_TRUE(base);
  EXPECT_EQ(base->mask, 0u);
  const std::vector<uint8_t> expected = {0, 0, 0, 0, 255, 0, 0, 128, 0, 0, 255, 255};
  EXPECT_EQ(std::vector<uint8_t>(base->pixels.begin(), base->pixels.begin() + 12), expected);
  EXPECT_EQ(pack()->composition_builds, 2u);  // the refused ones are not built
}

TEST_F(CompositionTest, SemiTransparentAlpha) {
  std::vector<uint8_t> px = {0, 0, 0, 255, 10, 0, 0, 100, 5, 5, 5, 250, 0, 0, 0, 0};
  vram_[0] = vram_[1] = vram_[2] = vram_[3] = 0x1234;
  CompositionRef c = build(draw(2, 0, 3, 0, 0), {cand(1, 0, 0, 4, 1, 1)}, {image(px, 4, 1)});
  ASSERT_TRUE(c);
  const std::vector<uint8_t> expected = {0, 0, 0, 0, 10, 0, 0, 128, 5, 5, 5, 255, 0, 0, 0, 0};
  EXPECT_EQ(c->pixels, expected);
  CompositionRef plain = build(draw(2, 0, 3, 0, 0), {cand(2, 0, 0, 4, 1, 0)}, {image(px, 4, 1)});
  ASSERT_TRUE(plain);
  const std::vector<uint8_t> opaque = {0, 0, 0, 255, 0, 0, 0, 0, 5, 5, 5, 255, 0, 0, 0, 0};
  EXPECT_EQ(plain->pixels, opaque);
}

TEST_F(CompositionTest, LinearNeverBlendsAcrossClasses) {
  // A 2 x 1 image, opaque red beside transparent, drawn at 4x: the opaque pixels stay pure red.
  std::vector<uint8_t> px = {255, 0, 0, 255, 0, 255, 0, 0};
  std::vector<uint64_t> key;
  uint16_t palette[256] = {};
  const TextureDrawKey d = draw(2, 0, 1, 0, 0);
  const KeyedCandidate c = cand(1, 0, 0, 2, 1);
  const ReplacementImageRef img{px.data(), 2, 1, 8, nullptr};
  std::vector<uint8_t> big(8 * 4 * 4);
  for (size_t i = 0; i < 8 * 4; ++i) {
    const bool left = (i % 8) < 4;
    big[i * 4] = left ? 255 : 0, big[i * 4 + 1] = left ? 0 : 255, big[i * 4 + 3] = left ? 255 : 0;
  }
  KeyedCandidate c4 = c;
  composition_make_key(&key, d, &c4, 1, palette, true);
  CompositionRef out;
  const ReplacementImageRef bimg{big.data(), 8, 4, 32, nullptr};
  composition_build(&out, *pack(), d, &c4, &bimg, 1, key, palette);
  ASSERT_TRUE(out);
  ASSERT_EQ(out->width, 8u);
  for (uint32_t x = 0; x < 8; ++x) {
    const uint8_t* p = out->pixels.data() + x * 4;
    if (x < 4) {
      EXPECT_EQ(p[0], 255) << x;
      EXPECT_EQ(p[1], 0) << x;
      EXPECT_EQ(p[3], 255) << x;
    } else {
      EXPECT_EQ(p[3], 0) << x;
    }
  }
  (void)img;
}

TEST_F(CompositionTest, CacheEvictsLeastRecentlyUsed) {
  std::vector<uint8_t> px(4, 255);
  std::vector<CompositionRef> made;
  for (uint32_t i = 0; i < 255; ++i) {
    made.push_back(build(draw(2, uint8_t(i), uint8_t(i), 0, 0), {cand(i + 1, int32_t(i), 0, 1, 1)}, {image(px, 1, 1)}));
    ASSERT_TRUE(made.back());
  }
  EXPECT_EQ(pack()->compositions.size(), 255u);
  // A hit renews the first one.
  CompositionRef again = build(draw(2, 0, 0, 0, 0), {cand(1, 0, 0, 1, 1)}, {image(px, 1, 1)});
  EXPECT_EQ(again, made[0]);
  EXPECT_EQ(pack()->composition_hits, 1u);
  ASSERT_TRUE(build(draw(2, 0, 0, 1, 1), {cand(900, 0, 1, 1, 1)}, {image(px, 1, 1)}));
  EXPECT_EQ(pack()->compositions.size(), 256u);
  ASSERT_TRUE(build(draw(2, 0, 0, 2, 2), {cand(901, 0, 2, 1, 1)}, {image(px, 1, 1)}));
  EXPECT_EQ(pack()->compositions.size(), 256u);
  bool second_left = false, first_left = false;
  for (const CompositionRef& c : pack()->compositions) {
    second_left |= c == made[1];
    first_left |= c == made[0];
  }
  EXPECT_FALSE(second_left);  // the least recently used went
  EXPECT_TRUE(first_left);
  EXPECT_EQ(made[1]->pixels.size(), 4u);  // still held here
}

}  // namespace
