/*
 * Encodes 8-bit pixels as an uncompressed PNG. Both public writers pass their channel count and
 * colour type to one shared function, which puts a filter byte before each row, wraps the result
 * in a zlib stream of stored blocks and sends it out through the chunk writer. Single writes go
 * unchecked; the file's error flag decides the result at the end.
 */
#include "base/png_writer.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>

namespace {

// PNG integers and zlib's Adler-32 are stored high byte first.
void put_be32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// A stored block gives its length in 16 bits, so it can hold no more than this.
constexpr uint32_t kStoredBlockMax = 65535;

}  // namespace

void write_png_chunk(FILE* file, const char type[4], const uint8_t* data, uint32_t length) {
  uint8_t head[8];
  put_be32(head, length);
  std::memcpy(head + 4, type, 4);
  uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(type), 4);
  // For a null buffer crc32 returns its initial value, so calling it for an empty chunk would lose
  // the CRC of the type.
  if (length > 0) crc = crc32(crc, data, length);
  uint8_t tail[4];
  put_be32(tail, static_cast<uint32_t>(crc));
  std::fwrite(head, 1, sizeof head, file);
  if (length > 0) std::fwrite(data, 1, length, file);
  std::fwrite(tail, 1, sizeof tail, file);
}

namespace {

// Signature, IHDR and the stored-block IDAT of 8-bit rows of `channels` bytes per pixel, then IEND.
bool write_png_pixels(FILE* file, const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t channels,
                      uint8_t colour_type) {
  static const uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  std::fwrite(kSignature, 1, sizeof kSignature, file);
  uint8_t ihdr[13];
  put_be32(ihdr, width);
  put_be32(ihdr + 4, height);
  ihdr[8] = 8;            // bit depth
  ihdr[9] = colour_type;  // 2 truecolour, 6 truecolour with alpha
  ihdr[10] = 0;           // deflate
  ihdr[11] = 0;           // adaptive filtering
  ihdr[12] = 0;           // no interlace
  write_png_chunk(file, "IHDR", ihdr, sizeof ihdr);

  // Filtered image data: filter byte 0, then the row. The total must fit the 32-bit chunk length.
  const uint64_t row_bytes = uint64_t{width} * channels;
  const uint64_t size = uint64_t{height} * (row_bytes + 1);
  // Rounds up, and an empty image still needs one final block. An RGB image of 100 by 300 has 301
  // * 300 = 90300 bytes and takes 2 blocks.
  const uint64_t blocks = size == 0 ? 1 : (size + kStoredBlockMax - 1) / kStoredBlockMax;
  // Each block has a 5-byte header; the other 6 bytes are the 2-byte zlib header and the 4-byte
  // Adler-32. The example above comes to 90316.
  const uint64_t stream_size = size + blocks * 5 + 6;
  if (stream_size > 0x7FFFFFFFull) return false;
  // malloc(0) may return null, which would pass for a failed allocation.
  uint8_t* filtered = static_cast<uint8_t*>(std::malloc(size ? size : 1));
  if (!filtered) return false;
  uint8_t* stream = static_cast<uint8_t*>(std::malloc(stream_size));
  if (!stream) {
    std::free(filtered);
    return false;
  }
  for (uint64_t y = 0; y < height; ++y) {
    uint8_t* row = filtered + y * (row_bytes + 1);
    row[0] = 0;
    std::memcpy(row + 1, pixels + y * row_bytes, row_bytes);
  }
  uint8_t* p = stream;
  *p++ = 0x78;
  *p++ = 0x01;
  uint64_t done = 0;
  do {
    // The block header is the final flag, then the length and its complement, both low byte first.
    const uint32_t len = static_cast<uint32_t>(size - done < kStoredBlockMax ? size - done : kStoredBlockMax);
    const bool last = done + len == size;
    *p++ = last ? 1 : 0;
    *p++ = static_cast<uint8_t>(len);
    *p++ = static_cast<uint8_t>(len >> 8);
    *p++ = static_cast<uint8_t>(~len);
    *p++ = static_cast<uint8_t>((~len) >> 8);
    std::memcpy(p, filtered + done, len);
    p += len;
    done += len;
  } while (done < size);
  // zlib's adler32 takes a uInt length: feed it in pieces.
  uLong adler = adler32(0L, Z_NULL, 0);
  for (uint64_t off = 0; off < size;) {
    const uInt piece = static_cast<uInt>(size - off < (1u << 30) ? size - off : (1u << 30));
    adler = adler32(adler, filtered + off, piece);
    off += piece;
  }
  put_be32(p, static_cast<uint32_t>(adler));
  p += 4;

  write_png_chunk(file, "IDAT", stream, static_cast<uint32_t>(p - stream));
  write_png_chunk(file, "IEND", nullptr, 0);
  std::free(stream);
  std::free(filtered);
  // The error flag is sticky, so it also reports a failure in an earlier chunk.
  return std::ferror(file) == 0;
}

}  // namespace

bool write_png_rgb(FILE* file, const uint8_t* rgb, uint32_t width, uint32_t height) {
  return write_png_pixels(file, rgb, width, height, 3, 2);
}

bool write_png_rgba(FILE* file, const uint8_t* rgba, uint32_t width, uint32_t height) {
  return write_png_pixels(file, rgba, width, height, 4, 6);
}
