// The asset tools: texture and CLUT conversion, the MDEC movie encoder and the movie file layout.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>

#include "cdrom/cdrom_temp_dir.h"
#include "discbuild/discbuild_support.h"
#include "mdec_encode.h"
#include "movie_stream.h"
#include "texture_convert.h"

using namespace discbuild_test;

namespace {

// Paints a repeating pattern of at most the given number of colours. The low three bits of each
// channel are clear, so the step down to 15-bit colour loses nothing: colour 1 is 32, 96, 64.
RgbImage image(uint32_t w, uint32_t h, uint32_t colours) {
  RgbImage img;
  img.width = w;
  img.height = h;
  img.rgb.resize(size_t(w) * h * 3);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const uint32_t c = (x * 7 + y * 13) % colours;
      uint8_t* p = img.at(x, y);
      p[0] = uint8_t((c * 37) & 0xF8);
      p[1] = uint8_t((c * 91 + 8) & 0xF8);
      p[2] = uint8_t((c * 53 + 16) & 0xF8);
    }
  return img;
}

// Reads one texel back as a 15-bit colour, through the CLUT when indexed. Texels fill a halfword
// from its low bits up: at 4 bits, x = 6 is in halfword 1, shifted by 8.
uint32_t texel(const Texture& t, uint32_t x, uint32_t y) {
  const uint16_t h = t.vram[size_t(y) * t.vram_width() + (t.bpp == 4 ? x / 4 : t.bpp == 8 ? x / 2 : x)];
  if (t.bpp == 4) return t.clut[(h >> (4 * (x % 4))) & 15];
  if (t.bpp == 8) return t.clut[(h >> (8 * (x % 2))) & 255];
  return h;
}

// Signal-to-noise ratio in decibels from the mean squared error over all channel bytes. Equal
// images have no error to divide by and give 99. The second image must be at least as large as the
// first.
double psnr(const RgbImage& a, const RgbImage& b) {
  double e = 0;
  for (size_t i = 0; i < a.rgb.size(); ++i) e += (double(a.rgb[i]) - b.rgb[i]) * (double(a.rgb[i]) - b.rgb[i]);
  e /= double(a.rgb.size());
  return e == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / e);
}

}  // namespace

TEST(TextureConvert, IndexedAndDirectTexelsKeepTheirColours) {
  struct Case {
    // None of the indexed widths fills its last halfword: 62 texels at 4 bits need 16 halfwords
    // and 63 at 8 bits need 32, so rounding down would lose the right edge.
    uint32_t bpp, colours, width;
  } cases[] = {{4, 16, 62}, {8, 256, 63}, {16, 4096, 61}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bpp);
    const RgbImage img = image(c.width, 20, c.colours);
    Texture t;
    std::string error;
    ASSERT_TRUE(texture_convert(img, c.bpp, false, t, error)) << error;
    EXPECT_EQ(t.clut.size(), c.bpp == 4 ? 16u : c.bpp == 8 ? 256u : 0u);
    EXPECT_EQ(t.vram_width(), c.bpp == 4 ? (c.width + 3) / 4 : c.bpp == 8 ? (c.width + 1) / 2 : c.width);
    for (uint32_t y = 0; y < img.height; ++y)
      for (uint32_t x = 0; x < img.width; ++x) ASSERT_EQ(texel(t, x, y), texture_colour15(img.at(x, y), false)) << x << "," << y;
    // The blob: header, CLUT, rows.
    const std::vector<uint8_t> blob = texture_blob(t);
    // A 16-byte header, then two bytes for each CLUT entry and VRAM halfword: at 4 bits, 16 + 2 *
    // (16 + 16 * 20) = 688.
    ASSERT_EQ(blob.size(), 16 + 2 * (t.clut.size() + t.vram.size()));
    EXPECT_EQ(std::memcmp(blob.data(), "CTEX", 4), 0);
    EXPECT_EQ(blob[4], c.bpp);
    // The stored width is in texels, not in halfwords, low byte first.
    EXPECT_EQ(blob[8] | blob[9] << 8, int(c.width));
  }
}

TEST(TextureConvert, TooManyColoursTakeTheNearestAndBlackIsTransparent) {
  // 40 colours have to share a 16-entry CLUT, so some pixels must take a near colour instead of
  // their own.
  RgbImage img = image(32, 32, 40);
  img.at(0, 0)[0] = img.at(0, 0)[1] = img.at(0, 0)[2] = 0;
  Texture t;
  std::string error;
  ASSERT_TRUE(texture_convert(img, 4, true, t, error)) << error;
  EXPECT_EQ(texel(t, 0, 0), 0u);
  std::set<uint32_t> used;
  for (uint32_t y = 0; y < 32; ++y)
    for (uint32_t x = 0; x < 32; ++x) {
      const uint32_t c = texel(t, x, y);
      used.insert(c);
      // Only the black pixel may be 0. The others need bit 15 set, which also keeps a dark colour
      // from turning into the transparent value.
      if (x || y) {
        EXPECT_TRUE(c & 0x8000) << "semi-transparency bit";
      }
    }
  EXPECT_LE(used.size(), 16u);
  EXPECT_FALSE(texture_convert(img, 2, false, t, error));
  // At 16 bits each texel takes a whole halfword, so 1025 of them are wider than the 1024
  // halfwords of a VRAM row.
  RgbImage wide = image(1025, 1, 2);
  EXPECT_FALSE(texture_convert(wide, 16, false, t, error));
}

TEST(TextureConvert, PpmFromPillowReadsBack) {
  TempDir dir;
  const std::string path = dir.file("p.ppm");
  // Needs python3 with Pillow on the machine; without it the command fails and the test stops
  // here.
  ASSERT_EQ(run("/usr/bin/python3 -c \"from PIL import Image\nim = Image.new('RGB', (5, 3))\n"
                "im.putdata([(x * 50, y * 80, 255 - x * 40) for y in range(3) for x in range(5)])\n"
                "im.save('" + path + "')\""), 0);
  RgbImage img;
  std::string error;
  ASSERT_TRUE(ppm_read(path, img, error)) << error;
  ASSERT_EQ(img.width, 5u);
  ASSERT_EQ(img.height, 3u);
  // Pixel (4, 2) was written as 4 * 50, 2 * 80 and 255 - 4 * 40, so a swap of rows and columns or
  // of channels would show.
  EXPECT_EQ(img.at(4, 2)[0], 200);
  EXPECT_EQ(img.at(4, 2)[1], 160);
  EXPECT_EQ(img.at(4, 2)[2], 95);
  // In turn: the wrong magic, a zero width, 3 bytes of pixels where 12 are needed, and samples
  // wider than a byte.
  for (const char* bad : {"P5\n1 1\n255\nx", "P6\n0 1\n255\n", "P6\n2 2\n255\nabc", "P6\n1 1\n65535\nxxxxxx"})
    EXPECT_FALSE(ppm_parse(reinterpret_cast<const uint8_t*>(bad), std::strlen(bad), img, error)) << bad;
}

TEST(MdecEncoder, FramesDecodeCloseToTheSourceAndBlocksAreWellFormed) {
  RgbImage img;
  img.width = 48;
  img.height = 32;
  img.rgb.resize(48 * 32 * 3);
  // Smooth slopes that stay within a byte, at most 228, 218 and 203, so no channel wraps into a
  // hard edge that would cost quality.
  for (uint32_t y = 0; y < 32; ++y)
    for (uint32_t x = 0; x < 48; ++x) {
      uint8_t* p = img.at(x, y);
      p[0] = uint8_t(128 + 100 * std::sin(x / 7.0));
      p[1] = uint8_t(128 + 90 * std::cos(y / 5.0));
      p[2] = uint8_t(x * 3 + y * 2);
    }
  const MdecTables tables = mdec_default_tables();
  // The scale table is the standard one of the public MDEC notes.
  static const uint16_t kStandard[64] = {
      0x5A82, 0x5A82, 0x5A82, 0x5A82, 0x5A82, 0x5A82, 0x5A82, 0x5A82, 0x7D8A, 0x6A6D, 0x471C, 0x18F8, 0xE707,
      0xB8E3, 0x9592, 0x8275, 0x7641, 0x30FB, 0xCF04, 0x89BE, 0x89BE, 0xCF04, 0x30FB, 0x7641, 0x6A6D, 0xE707,
      0x8275, 0xB8E3, 0x471C, 0x7D8A, 0x18F8, 0x9592, 0x5A82, 0xA57D, 0xA57D, 0x5A82, 0x5A82, 0xA57D, 0xA57D,
      0x5A82, 0x471C, 0x8275, 0x18F8, 0x6A6D, 0x9592, 0xE707, 0x7D8A, 0xB8E3, 0x30FB, 0x89BE, 0x7641, 0xCF04,
      0xCF04, 0x7641, 0x89BE, 0x30FB, 0x18F8, 0xB8E3, 0x6A6D, 0x8275, 0x7D8A, 0x9592, 0x471C, 0xE707};
  for (int i = 0; i < 64; ++i) EXPECT_EQ(uint16_t(tables.scale[size_t(i)]), kStandard[i]) << i;
  // Start values that let the first scale pass: 100 lies above the 99 that psnr gives for equal
  // images. After that, a coarser scale may neither look better nor take more halfwords.
  double last = 100;
  size_t last_size = SIZE_MAX;
  for (uint32_t scale : {1u, 4u, 16u}) {
    const std::vector<uint16_t> codes = mdec_encode_frame(img, tables, scale);
    // The MDEC is fed 32-bit words, so the halfwords must come in pairs.
    EXPECT_EQ(codes.size() % 2, 0u);
    // Six blocks a macroblock, each opened by the scale and closed by the end code.
    size_t blocks = 0;
    bool open = false;
    // The first code after a closed block is its header, with the scale in the top six bits. End
    // codes met while no block is open are padding and are not counted.
    for (uint16_t c : codes) {
      if (!open && c != kMdecEndOfBlock) {
        EXPECT_EQ(c >> 10, scale);
        open = true;
        ++blocks;
      } else if (c == kMdecEndOfBlock) {
        open = false;
      }
    }
    // 48 by 32 pixels make 3 by 2 macroblocks of 16 by 16, so 36 blocks.
    EXPECT_EQ(blocks, 6u * 3 * 2);
    const double q = psnr(img, mdec_decode_frame(codes, tables, 48, 32));
    std::printf("MDEC scale %u: %zu halfwords, PSNR %.1f dB\n", scale, codes.size(), q);
    EXPECT_GE(q, scale == 1 ? 30.0 : 22.0);
    EXPECT_LE(q, last + 0.01);
    EXPECT_LE(codes.size(), last_size);
    last = q;
    last_size = codes.size();
  }
}

TEST(MovieStream, RowsOfOneAudioAndSevenVideoSectors) {
  std::vector<MovieFrame> frames(5);
  // Sizes grow from 2000 to 9200 bytes, so the five frames take 1 to 5 sectors and cross row
  // boundaries at different places.
  for (size_t f = 0; f < frames.size(); ++f) frames[f].codes.assign(1000 + f * 900, uint16_t(f + 1));
  std::vector<XaSectorSound> audio(3);
  std::vector<Mode2Unit> units;
  std::string error;
  ASSERT_TRUE(movie_build(frames, 160, 112, audio, units, error)) << error;
  ASSERT_EQ(units.size() % 8, 0u);
  uint32_t next_frame = 1, next_index = 0;
  for (size_t i = 0; i < units.size(); ++i) {
    const uint8_t* sh = units[i].subheader();
    EXPECT_EQ(sh[0], 1);
    EXPECT_EQ(sh[1], 0);
    if (i % 8 == 0) {
      // Submode bits for audio, form 2 and real time: the first sector of each row of eight is
      // sound.
      EXPECT_EQ(sh[2] & 0x64, 0x64) << i;
      EXPECT_EQ(sh[3], 1);
      continue;
    }
    // Real time and data are set, while audio, video and form 2 must be clear.
    EXPECT_EQ(sh[2] & 0x6E, 0x48) << i;
    const uint8_t* d = units[i].data();
    EXPECT_EQ(d[0] | d[1] << 8, 0x0160);
    const uint32_t frame = d[8] | d[9] << 8, index = d[4] | d[5] << 8, count = d[6] | d[7] << 8;
    // Frame numbers start at 1, so 0 cannot be a real frame and takes no part in the order check.
    if (frame == 0) continue;  // filler
    ASSERT_EQ(frame, next_frame) << i;
    ASSERT_EQ(index, next_index) << i;
    const uint32_t bytes = d[12] | d[13] << 8;
    EXPECT_EQ(bytes, frames[frame - 1].codes.size() * 2);
    // Each sector carries 2016 bytes of the frame, rounded up: 9200 bytes give 5 sectors.
    EXPECT_EQ(count, (bytes + 2015) / 2016);
    EXPECT_EQ(d[16] | d[17] << 8, 160);
    if (++next_index == count) {
      next_index = 0;
      ++next_frame;
    }
  }
  // The number moves on only after a frame's last sector, so 6 means that all five frames arrived
  // complete.
  EXPECT_EQ(next_frame, 6u);
  // The last sector must carry both the end-of-record and the end-of-file bit.
  EXPECT_EQ(units.back().subheader()[2] & 0x81, 0x81);
  // A width of 100 is not a multiple of the 16-pixel macroblock, while 160 and 112 are.
  EXPECT_FALSE(movie_build(frames, 100, 112, audio, units, error));
}
