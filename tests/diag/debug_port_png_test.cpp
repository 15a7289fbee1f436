// The debug commands' PNG entry point, judged by Python: Pillow decodes the picture, zlib.decompress the IDAT
// stream and zlib.crc32 each chunk's CRC.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "diag/debug_port/png_capture.h"
#include "diag/python_judge.h"

namespace {

// Writes a generated RGB picture through png_write_rgb and lets this Python program check the file
// at three levels: the chunks and their CRCs, the stored blocks of the compressed stream, and the
// decoded pixels. The program asserts each level and prints one summary line, which the test
// compares whole. Its arguments are the picture, the raw pixels, the width and the height, in that
// order.
constexpr char kJudge[] = R"PY(
import struct, sys, zlib
from PIL import Image
png, raw_path, width, height = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
data = open(png, 'rb').read()
rgb = open(raw_path, 'rb').read()
assert data[:8] == b'\x89PNG\r\n\x1a\n'
pos, idat, types = 8, b'', []
while pos < len(data):
    n, kind = struct.unpack('>I4s', data[pos:pos + 8])
    body = data[pos + 8:pos + 8 + n]
    crc, = struct.unpack('>I', data[pos + 8 + n:pos + 12 + n])
    assert crc == zlib.crc32(kind + body), kind
    types.append(kind.decode())
    if kind == b'IDAT':
        idat += body
    pos += 12 + n
rows = b''.join(b'\0' + rgb[y * width * 3:(y + 1) * width * 3] for y in range(height))
assert zlib.decompress(idat) == rows
blocks, p = [], 2
while True:
    final, n = idat[p] & 1, idat[p + 1] | idat[p + 2] << 8
    blocks.append((n, final))
    p += 5 + n
    if final:
        break
image = Image.open(png)
assert image.mode == 'RGB' and image.size == (width, height)
assert image.tobytes() == rgb
print(len(rows), ' '.join(types), blocks)
)PY";

TEST(DebugPortPng, RawImageOf65536BytesIsTwoStoredBlocks) {
  if (!python_available()) GTEST_SKIP() << "no python3";
  // 4 rows of 1 + 5461 * 3 bytes: 65536 raw bytes, one byte past a full stored block.
  const uint32_t width = 5461;
  const uint32_t height = 4;
  std::vector<uint8_t> rgb(size_t{width} * height * 3);
  // The odd factor alone would repeat every 256 bytes; the shifted term moves the pattern on every
  // 512 bytes, so misplaced data shows.
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
  const std::string png = diag_temp_path("capture.png");
  const std::string raw = diag_temp_path("capture.rgb");
  FILE* f = std::fopen(png.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(png_write_rgb(f, rgb.data(), width, height));
  // Closed before Python runs, so that all buffered bytes have reached the file.
  std::fclose(f);
  f = std::fopen(raw.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fwrite(rgb.data(), 1, rgb.size(), f), rgb.size());
  std::fclose(f);
  const PythonResult r = python_run(kJudge, png + " " + raw + " " + std::to_string(width) + " " +
                                                std::to_string(height));
  EXPECT_TRUE(r.ok) << r.out;
  // A stored block holds its length in 16 bits, at most 65535, so the last byte needs a second
  // block, and only that one carries the final flag.
  EXPECT_EQ(r.out, "65536 IHDR IDAT IEND [(65535, 0), (1, 1)]");
  std::remove(png.c_str());
  std::remove(raw.c_str());
}

}  // namespace
