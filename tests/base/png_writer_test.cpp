// The PNG writer: chunk layout, stored deflate blocks, checksums, and decoding by Pillow and
// ffmpeg to the same pixels.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/png_writer.h"

namespace {

// Each byte is widened to uint32_t before its shift: a uint8_t would promote to int, and a top
// byte of 0x80 or more shifted by 24 would reach the sign bit. The bytes AE 42 60 82 give
// 0xAE426082.
uint32_t be32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }

struct Chunk {
  std::string type;
  std::vector<uint8_t> data;
  uint32_t crc;
};

class PngWriter : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so it needs a writable string, and dir_ is
    // set only after the call, from the finished name.
    std::string tmpl = (std::filesystem::temp_directory_path() / "cv_png_XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // Every channel follows its own formula, cut to 8 bits, so swapped channels or shifted rows show
  // up in a comparison. The pixel at x = 2, y = 1 is 15, 3, 3, with alpha 7.
  static std::vector<uint8_t> gradient(uint32_t w, uint32_t h, uint32_t channels = 3) {
    std::vector<uint8_t> rgb(size_t{w} * h * channels);
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        uint8_t* p = &rgb[(size_t{y} * w + x) * channels];
        p[0] = static_cast<uint8_t>(x * 7 + y);
        p[1] = static_cast<uint8_t>(y * 3);
        p[2] = static_cast<uint8_t>(x ^ y);
        if (channels == 4) p[3] = static_cast<uint8_t>(x + y * 5);
      }
    return rgb;
  }

  // RGB (3 channels) through write_png_rgb, RGBA (4) through write_png_rgba.
  std::string write(const std::string& name, const std::vector<uint8_t>& pixels, uint32_t w, uint32_t h,
                    uint32_t channels = 3) {
    const std::string path = (dir_ / name).string();
    FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    EXPECT_TRUE(channels == 4 ? write_png_rgba(f, pixels.data(), w, h) : write_png_rgb(f, pixels.data(), w, h));
    // Closing flushes the stdio buffer; the tests open the returned path themselves and could
    // otherwise find the file short.
    std::fclose(f);
    return path;
  }

  static std::vector<uint8_t> read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }

  // Splits a file into chunks, checking the signature and every CRC with zlib's crc32.
  static std::vector<Chunk> chunks(const std::vector<uint8_t>& file) {
    static const uint8_t kSig[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    EXPECT_GE(file.size(), 8u);
    EXPECT_TRUE(std::equal(kSig, kSig + 8, file.begin()));
    std::vector<Chunk> out;
    size_t pos = 8;
    // Twelve bytes is the fixed cost of a chunk: length, type and CRC at 4 each. An IEND without
    // data is exactly 12, hence the <=.
    while (pos + 12 <= file.size()) {
      const uint32_t len = be32(&file[pos]);
      Chunk c;
      c.type.assign(reinterpret_cast<const char*>(&file[pos + 4]), 4);
      c.data.assign(file.begin() + pos + 8, file.begin() + pos + 8 + len);
      c.crc = be32(&file[pos + 8 + len]);
      // The CRC covers the type and the data but not the length, so it starts at pos + 4 and runs
      // for 4 + len bytes.
      EXPECT_EQ(c.crc, ::crc32(0, &file[pos + 4], 4 + len)) << c.type;
      out.push_back(c);
      pos += 12 + len;
    }
    EXPECT_EQ(pos, file.size());
    return out;
  }

  // Stored block lengths of an IDAT stream, checking NLEN and the final flag.
  static std::vector<uint32_t> stored_blocks(const std::vector<uint8_t>& idat) {
    std::vector<uint32_t> lengths;
    // The two-byte zlib header: 0x78 names deflate with a 32 KiB window, and 0x01 makes 0x7801
    // (30721 = 31 x 991) divisible by 31, as zlib requires.
    EXPECT_EQ(idat[0], 0x78);
    EXPECT_EQ(idat[1], 0x01);
    size_t pos = 2;
    // A stored block is a head byte, LEN and NLEN as little-endian 16-bit values, then LEN raw
    // bytes. Blocks end on a byte boundary, so the head has a byte to itself: 1 for the last
    // block, 0 for one before it. What remains after the last is the 4-byte Adler-32.
    for (;;) {
      const uint8_t head = idat[pos];
      const uint32_t len = idat[pos + 1] | idat[pos + 2] << 8;
      const uint32_t nlen = idat[pos + 3] | idat[pos + 4] << 8;
      EXPECT_EQ(len ^ 0xFFFFu, nlen);
      lengths.push_back(len);
      pos += 5 + len;
      if (head & 1) break;
      EXPECT_EQ(head, 0);
    }
    EXPECT_EQ(pos + 4, idat.size());
    return lengths;
  }

  // Builds the bytes the deflate stream should carry: each row behind a filter byte of 0 (None), h
  // * (w * channels + 1) in all.
  static std::vector<uint8_t> filtered(const std::vector<uint8_t>& rgb, uint32_t w, uint32_t h,
                                       uint32_t channels = 3) {
    std::vector<uint8_t> out;
    for (uint32_t y = 0; y < h; ++y) {
      out.push_back(0);
      out.insert(out.end(), rgb.begin() + size_t{y} * w * channels, rgb.begin() + size_t{y + 1} * w * channels);
    }
    return out;
  }

  std::filesystem::path dir_;
};

TEST_F(PngWriter, OnePixelImage) {
  const std::vector<uint8_t> rgb = {0x12, 0x34, 0x56};
  const auto file = read_all(write("one.png", rgb, 1, 1));
  const auto list = chunks(file);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].type, "IHDR");
  EXPECT_EQ(list[0].data, (std::vector<uint8_t>{0, 0, 0, 1, 0, 0, 0, 1, 8, 2, 0, 0, 0}));
  EXPECT_EQ(list[1].type, "IDAT");
  // 15 = 2 for the zlib header, 5 for the block header, 4 for the filter byte and pixel, 4 for the
  // Adler-32.
  ASSERT_EQ(list[1].data.size(), 15u);
  const uint32_t adler = ::adler32(1, std::vector<uint8_t>{0, 0x12, 0x34, 0x56}.data(), 4);
  const std::vector<uint8_t> expect = {0x78, 0x01, 0x01, 0x04, 0x00, 0xFB, 0xFF, 0x00, 0x12, 0x34, 0x56,
                                       static_cast<uint8_t>(adler >> 24), static_cast<uint8_t>(adler >> 16),
                                       static_cast<uint8_t>(adler >> 8), static_cast<uint8_t>(adler)};
  EXPECT_EQ(list[1].data, expect);
  EXPECT_EQ(list[2].type, "IEND");
  EXPECT_TRUE(list[2].data.empty());
  EXPECT_EQ(list[2].crc, 0xAE426082u);
}

TEST_F(PngWriter, StoredBlocksSplitAt65535Bytes) {
  // RGBA rows are 4w + 1 bytes, always odd: 64 x 255 is exactly 65535, and no RGBA image is 65536 raw bytes.
  struct Case {
    uint32_t w, h, channels;
    // Expected block lengths: the raw size, h * (w * channels + 1), cut every 65535 bytes. 100 x
    // 500 RGB is 500 * 301 = 150500, so two full blocks and 19430; 85 x 256 is 65536, one byte
    // over.
    std::vector<uint32_t> blocks;
  } cases[] = {{2, 1, 3, {7}},
               {28, 771, 3, {65535}},
               {85, 256, 3, {65535, 1}},
               {100, 500, 3, {65535, 65535, 19430}},
               {1, 1, 4, {5}},
               {64, 255, 4, {65535}},
               {64, 256, 4, {65535, 257}},
               {4096, 2, 4, {32770}},
               {16, 2000, 4, {65535, 64465}}};
  for (const Case& c : cases) {
    const auto rgb = gradient(c.w, c.h, c.channels);
    const auto list = chunks(read_all(write("b.png", rgb, c.w, c.h, c.channels)));
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].data[9], c.channels == 4 ? 6 : 2);
    EXPECT_EQ(stored_blocks(list[1].data), c.blocks) << c.w << "x" << c.h << "x" << c.channels;
    // zlib itself inflates the stream (checking the Adler-32) to the filtered rows.
    const auto want = filtered(rgb, c.w, c.h, c.channels);
    // The 16 spare bytes let a stream that inflates slightly too long reach the comparison.
    // got_size goes in as the capacity and comes out as the bytes written.
    std::vector<uint8_t> got(want.size() + 16);
    uLongf got_size = got.size();
    ASSERT_EQ(::uncompress(got.data(), &got_size, list[1].data.data(), list[1].data.size()), Z_OK);
    got.resize(got_size);
    EXPECT_EQ(got, want);
  }
}

TEST_F(PngWriter, HeaderCrcDependsOnlyOnSize) {
  const auto a = chunks(read_all(write("a.png", gradient(5, 4), 5, 4)));
  std::vector<uint8_t> other(5 * 4 * 3, 0xEE);
  const auto b = chunks(read_all(write("b.png", other, 5, 4)));
  EXPECT_EQ(a[0].crc, b[0].crc);
  EXPECT_NE(a[1].crc, b[1].crc);
}

TEST_F(PngWriter, PillowAndFfmpegDecodeTheSamePixels) {
  const uint32_t w = 85, h = 256;  // two stored blocks
  const auto rgb = gradient(w, h);
  const std::string png = write("shot.png", rgb, w, h);
  const std::string raw_pil = (dir_ / "pil.raw").string();
  const std::string raw_ff = (dir_ / "ff.raw").string();
  // Either decoder is enough: the test is skipped only when both probes fail, while a decoder that
  // is present must succeed.
  bool checked = false;
  if (std::system("/usr/bin/python3 -c 'import PIL' >/dev/null 2>&1") == 0) {
    // The size is spelled out again inside the script and must change with w and h.
    const std::string cmd = "/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
                            "assert im.mode == 'RGB' and im.size == (85, 256); "
                            "open(sys.argv[2], 'wb').write(im.tobytes())\" '" +
                            png + "' '" + raw_pil + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(read_all(raw_pil), rgb);
    checked = true;
  }
  if (std::system("ffmpeg -version >/dev/null 2>&1") == 0) {
    const std::string cmd =
        "ffmpeg -nostdin -v error -y -i '" + png + "' -f rawvideo -pix_fmt rgb24 '" + raw_ff + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(read_all(raw_ff), rgb);
    checked = true;
  }
  if (!checked) GTEST_SKIP() << "neither Pillow nor ffmpeg is installed";
}

}  // namespace
