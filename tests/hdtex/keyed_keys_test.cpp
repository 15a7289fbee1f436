// Texture keys: the file-name grammar both ways, validity, and the two hashes against xxhsum.
#include <array>
#include <cstring>

#include "hdtex/keyed/keyed_state.h"
#include "keyed_fixture.h"

namespace {

namespace fs = std::filesystem;

using cvkeyed::KeyedTest;

// The check is non-fatal: a rejected name is reported with its text, and the caller goes on with
// the key as it was constructed.
TextureKey parsed(const char* name) {
  TextureKey k;
  EXPECT_TRUE(texture_key_parse(name, k)) << name;
  return k;
}

// The table holds near-identical names on both sides of each rule, so a failure points at one
// rule. The hyphens split a C16 name into 7 tokens and a P4 or P8 name, with its palette hash and
// range, into 10.
TEST(KeyedKeys, NamesParseOrAreRejected) {
  // Leading zeros are allowed: these two differ only in length, 192 and 193 characters.
  const std::string longest = "texupload-C16-0123456789ABCDEF-32x16-" + std::string(143, '0') + "-0-32x16.png";
  const std::string too_long = "texupload-C16-0123456789ABCDEF-32x16-" + std::string(144, '0') + "-0-32x16.png";
  // Offsets and sizes after the region are in texels, the region's width in halfwords: 64
  // halfwords hold 256 P4 texels, so x 4 with width 252 just fits, while x 2 fails because a P4 x
  // must be a multiple of 4. The C16 page has one texel per halfword, so 200 + 57 = 257 runs past
  // its 256. Hash digits and the extension may be in either case, but the mode and the "x" between
  // sizes may not.
  struct Case {
    std::string name;
    bool ok;
  } cases[] = {
      {"texupload-P4-0123456789ABCDEF-FEDCBA9876543210-64x64-0-0-256x64-P0-15.png", true},
      {"texupload-P4-0123456789abcdef-fedcba9876543210-64x64-0-0-256x64-P0-15.png", true},
      {"texupload-p4-0123456789ABCDEF-FEDCBA9876543210-64x64-0-0-256x64-P0-15.png", false},
      {"texupload-STC16-0123456789ABCDEF-32x16-0-0-32x16.webp", true},
      {"texupload-ST-0123456789ABCDEF-32x16-0-0-32x16.webp", false},
      {"texupload-C16-0123456789ABCDEF-32x16-0-0-32x16", true},
      {"texupload-C16-0123456789ABCDEF-32x16-0-0-32x16.JPEG", true},
      {"texupload-C16-0123456789ABCDEF-32x16-0-0-32x16.bmp", false},
      {"texupload-C16-0123456789ABCDE-32x16-0-0-32x16.png", false},
      {"texupload-C16-0123456789ABCDEF-32X16-0-0-32x16.png", false},
      {"texupload-C16-0123456789ABCDEF-0x16-0-0-32x16.png", false},
      {"texupload-C16-0123456789ABCDEF-32x16-0-0-32x16-7.png", false},  // 8 tokens
      {"texupload-C16-0123456789ABCDEF-32x16-0-0-32x16-P0-0.png", false},
      {"texupload-C16-0123456789ABCDEF-032x016-00-0-32x16.png", true},
      {"texupload-C16-0123456789ABCDEF-65536x16-0-0-32x16.png", false},
      {"texupload-P8-0123456789ABCDEF-0123456789ABCDEF-64x64-0-0-128x64-P0-256.png", false},
      {"texupload-P8-0123456789ABCDEF-0123456789ABCDEF-64x64-0-0-128x64-0-255.png", false},
      {"texupload-P4-0123456789ABCDEF-0123456789ABCDEF-64x64-0-0-256x64-P0-16.png", false},
      {"texupload-P4-0123456789ABCDEF-0123456789ABCDEF-64x64-0-0-256x64-P5-4.png", false},
      {"texupload-P4-0123456789ABCDEF-0123456789ABCDEF-64x64-2-0-252x64-P0-15.png", false},
      {"texupload-P4-0123456789ABCDEF-0123456789ABCDEF-64x64-4-0-252x64-P0-15.png", true},
      {"texpage-P8-0123456789ABCDEF-0123456789ABCDEF-128x256-0-0-64x64-P0-255.png", true},
      {"texpage-P8-0123456789ABCDEF-0123456789ABCDEF-128x255-0-0-64x64-P0-255.png", false},
      {"texpage-C16-0123456789ABCDEF-256x256-200-0-57x64.png", false},
      {"vram-write-C16-0123456789ABCDEF-32x16-0-0-32x16.png", false},
      {"sub\\texupload-C16-0123456789ABCDEF-32x16-0-0-32x16.png", false},
      {"sub/texupload-C16-0123456789ABCDEF-32x16-0-0-32x16.png", false},
      {longest, true},
      {too_long, false},
  };
  for (const Case& c : cases) {
    TextureKey k;
    // 77 is a marker: no name in the table carries it as its texel x, so a parser that stores
    // fields before it has accepted the whole name is caught below.
    k.texel_x = 77;
    const bool ok = texture_key_parse(c.name.c_str(), k);
    EXPECT_EQ(ok, c.ok) << c.name;
    if (!ok) {
      EXPECT_EQ(k.texel_x, 77) << "a rejected name leaves the key alone: " << c.name;
    }
  }
  // The prefix is 37 characters and the tail 12, so 37 + 143 + 12 = 192. These asserts keep the
  // two names on either side of the limit if the literals are edited.
  ASSERT_EQ(longest.size(), 192u);
  ASSERT_EQ(too_long.size(), 193u);
  TextureKey none;
  EXPECT_FALSE(texture_key_parse(nullptr, none));
}

TEST(KeyedKeys, LowerCaseHashesAndTheSemiTransparentFlag) {
  const TextureKey upper = parsed("texupload-P4-0123456789ABCDEF-FEDCBA9876543210-64x64-0-0-256x64-P0-15.png");
  const TextureKey lower = parsed("texupload-P4-0123456789abcdef-fedcba9876543210-64x64-0-0-256x64-P0-15.png");
  // The text is built from the parsed values, so the spelling of the digits in the file name does
  // not survive.
  EXPECT_EQ(texture_key_text(upper), texture_key_text(lower));
  EXPECT_EQ(upper.texture_hash, 0x0123456789ABCDEFull);
  EXPECT_EQ(upper.palette_hash, 0xFEDCBA9876543210ull);
  EXPECT_EQ(upper.texel_width, 256);
  // "ST" goes into its own flag and the mode stays plain C16; the extension is not part of the
  // key, so the text ends without it.
  const TextureKey st = parsed("texupload-STC16-0123456789ABCDEF-32x16-0-0-32x16.webp");
  EXPECT_EQ(st.semi_transparent, 1);
  EXPECT_EQ(st.mode, TEXTURE_MODE_C16);
  EXPECT_EQ(texture_key_text(st), "texupload-STC16-0123456789ABCDEF-32x16-0-0-32x16");
}

TEST(KeyedKeys, FormatThenParseIsTheIdentity) {
  // The initialisers are positional: both hashes, region size, texel x and y, texel size, kind,
  // mode, semi-transparency, palette range. Several keys end exactly on their region's edge, such
  // as 1000 + 24 = 1024 and 511 + 1 = 512 in keys[2], or 252 + 4 = 64 * 4 in keys[4].
  TextureKey keys[6];
  keys[0] = TextureKey{0x1111222233334444ull, 0x5555666677778888ull, 64, 64, 4, 8, 252, 56, TEXTURE_KEY_UPLOAD,
                       TEXTURE_MODE_P4, 0, 2, 5};
  keys[1] = TextureKey{0xFFFFFFFFFFFFFFFFull, 1, 128, 256, 0, 0, 256, 256, TEXTURE_KEY_PAGE, TEXTURE_MODE_P8, 1, 0,
                       255};
  keys[2] = TextureKey{0, 0, 1024, 512, 1000, 511, 24, 1, TEXTURE_KEY_UPLOAD, TEXTURE_MODE_C16, 1, 0, 0};
  keys[3] = TextureKey{42, 0, 256, 256, 100, 100, 1, 1, TEXTURE_KEY_PAGE, TEXTURE_MODE_C16, 0, 0, 0};
  keys[4] = TextureKey{7, 9, 64, 256, 252, 255, 4, 1, TEXTURE_KEY_PAGE, TEXTURE_MODE_P4, 1, 15, 15};
  keys[5] = TextureKey{7, 9, 1, 1, 0, 0, 2, 1, TEXTURE_KEY_UPLOAD, TEXTURE_MODE_P8, 0, 7, 7};
  for (const TextureKey& k : keys) {
    // This has to hold first, since an invalid key gives an empty text and the parse below would
    // then see only ".png".
    ASSERT_TRUE(texture_key_valid(k));
    const std::string text = texture_key_text(k);
    TextureKey back;
    ASSERT_TRUE(texture_key_parse((text + ".png").c_str(), back)) << text;
    // The 16 bytes are the texture hash and the palette hash, which must stay adjacent and in that
    // order in the struct.
    EXPECT_EQ(std::memcmp(&back.texture_hash, &k.texture_hash, 16), 0) << text;
    EXPECT_EQ(texture_key_text(back), text);
    EXPECT_EQ(back.region_width, k.region_width);
    EXPECT_EQ(back.texel_x, k.texel_x);
    EXPECT_EQ(back.texel_y, k.texel_y);
    EXPECT_EQ(back.texel_width, k.texel_width);
    EXPECT_EQ(back.texel_height, k.texel_height);
    EXPECT_EQ(back.kind, k.kind);
    EXPECT_EQ(back.mode, k.mode);
    EXPECT_EQ(back.semi_transparent, k.semi_transparent);
    EXPECT_EQ(back.palette_min, k.palette_min);
    EXPECT_EQ(back.palette_max, k.palette_max);
    // The 16 hash digits and the kind before them already need more than 20 bytes, so no key fits
    // and the call must fail.
    char small[20];
    EXPECT_FALSE(texture_key_name(k, small, sizeof small));
    EXPECT_FALSE(texture_key_name(k, nullptr, 100));
  }
  TextureKey invalid = keys[0];
  // Only the alignment is broken here: 2 + 252 = 254 still lies inside the 256 texels.
  invalid.texel_x = 2;
  EXPECT_FALSE(texture_key_valid(invalid));
  EXPECT_EQ(texture_key_text(invalid), "");
}

TEST(KeyedKeys, ValidityRules) {
  // The region is 64 halfwords wide, or 256 P4 texels, so x 4 with width 256 ends at 260 and
  // fails.
  auto p4 = [](uint16_t tx, uint16_t tw, uint8_t lo, uint8_t hi) {
    return TextureKey{1, 2, 64, 64, tx, 0, tw, 64, TEXTURE_KEY_UPLOAD, TEXTURE_MODE_P4, 0, lo, hi};
  };
  EXPECT_FALSE(texture_key_valid(p4(2, 4, 0, 15)));
  EXPECT_TRUE(texture_key_valid(p4(4, 4, 0, 15)));
  EXPECT_FALSE(texture_key_valid(p4(4, 256, 0, 15)));  // past the region
  EXPECT_FALSE(texture_key_valid(p4(0, 4, 0, 16)));
  EXPECT_FALSE(texture_key_valid(p4(0, 4, 5, 4)));
  TextureKey page{1, 2, 128, 256, 0, 0, 64, 64, TEXTURE_KEY_PAGE, TEXTURE_MODE_P8, 0, 0, 255};
  EXPECT_TRUE(texture_key_valid(page));
  page.region_height = 255;
  EXPECT_FALSE(texture_key_valid(page));
  TextureKey c16{1, 0, 32, 16, 0, 0, 32, 16, TEXTURE_KEY_UPLOAD, TEXTURE_MODE_C16, 0, 0, 0};
  EXPECT_TRUE(texture_key_valid(c16));
  // C16 has no palette, so its palette hash must be 0.
  c16.palette_hash = 3;
  EXPECT_FALSE(texture_key_valid(c16));
  // The hash is put back so that the flag, which may only be 0 or 1, is the one thing wrong.
  c16.palette_hash = 0;
  c16.semi_transparent = 2;
  EXPECT_FALSE(texture_key_valid(c16));
  for (const char* name : {"a.png", "a.PNG", "b.Jpg", "c.jpeg", "d.WEBP"}) EXPECT_TRUE(is_replacement_image_name(name));
  // The extension needs its dot and must end the name, so a ".partial-" file is not taken for an
  // image.
  for (const char* name : {"a.bmp", "png", "dir.png/x", "a.png.partial-3"}) EXPECT_FALSE(is_replacement_image_name(name));
}

// Each hash equals xxhsum's XXH3 of the halfwords written little-endian.
TEST_F(KeyedTest, HashesMatchXxhsum) {
  if (!have_xxhsum()) GTEST_SKIP() << "xxhsum (package xxhash) is not installed";
  // Count 0 is a valid input and gives XXH3 of no bytes, which is not the 0 returned for refused
  // arguments. 16 and 256 are the full P4 and P8 palettes.
  for (size_t count : {size_t{0}, size_t{1}, size_t{16}, size_t{256}, size_t{1023}, size_t{1024}, size_t{5000}}) {
    const std::vector<uint16_t> data = pattern(uint32_t(count), 1, uint32_t(count));
    EXPECT_EQ(keyed_palette_hash(data.data(), count), xxhsum(data)) << count;
  }
  // A rectangle: its rows one after another.
  const std::vector<uint16_t> block = pattern(700, 9, 3);
  // VRAM rows are 1024 halfwords apart and the block is 700 wide, so the rectangle hash has to
  // skip the 324 between its rows to match the packed block.
  for (uint32_t row = 0; row < 9; ++row)
    for (uint32_t i = 0; i < 700; ++i) vram_[(100 + row) * 1024 + 300 + i] = block[row * 700 + i];
  EXPECT_EQ(keyed_vram_rect_hash(vram_.data(), vram_.size(), 300, 100, 700, 9), xxhsum(block));
  EXPECT_EQ(keyed_vram_rect_hash(vram_.data(), vram_.size(), 300, 100, 1, 1),
            keyed_palette_hash(&vram_[100 * 1024 + 300], 1));
  EXPECT_EQ(keyed_palette_hash(nullptr, 1), 0u);
  // One more than the 1024 * 512 halfwords of VRAM. The block holds only 6300, so the count must
  // be refused before anything is read.
  EXPECT_EQ(keyed_palette_hash(block.data(), 524289), 0u);
  // An array one halfword short of full VRAM is refused even though the rectangle itself lies
  // inside it.
  EXPECT_EQ(keyed_vram_rect_hash(vram_.data(), vram_.size() - 1, 0, 0, 1, 1), 0u);
  // 1000 + 25 = 1025 passes the right edge, and below 500 + 13 = 513 passes the bottom; neither
  // wraps round.
  EXPECT_EQ(keyed_vram_rect_hash(vram_.data(), vram_.size(), 1000, 0, 25, 1), 0u);
  EXPECT_EQ(keyed_vram_rect_hash(vram_.data(), vram_.size(), 0, 500, 1, 13), 0u);
  // An empty rectangle is refused, unlike an empty palette.
  EXPECT_EQ(keyed_vram_rect_hash(vram_.data(), vram_.size(), 0, 0, 0, 1), 0u);
}

}  // namespace
