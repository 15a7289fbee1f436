// The CHD v5 container: header, hunk map (compressed with its Huffman/RLE coding, or the flat map of an
// uncompressed file), metadata chain, and hunk reads through the CD codecs (cdzl, cdlz, cdzs, cdfl).
// Every size and offset taken from the file is checked against the file before it is used.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

constexpr uint32_t kChdFrameBytes = 2448;
constexpr uint32_t kChdSubcodeBytes = 96;
constexpr uint32_t kChdMaxHunkBytes = 1024 * 1024;

constexpr uint32_t chd_tag(char a, char b, char c, char d) {
  return uint32_t(uint8_t(a)) << 24 | uint32_t(uint8_t(b)) << 16 | uint32_t(uint8_t(c)) << 8 | uint32_t(uint8_t(d));
}

// How one hunk is stored, after the map's shorthand codes have been expanded.
enum ChdHunkKind : uint8_t {
  kChdHunkCodec0 = 0,  // compressed with codec 0..3
  kChdHunkCodec3 = 3,
  kChdHunkNone = 4,  // stored as is
  kChdHunkSelf = 5,  // a copy of an earlier hunk
  kChdHunkZero = 6,  // all zeros (uncompressed files, map entry 0)
};

struct ChdMapEntry {
  uint8_t kind = 0;
  uint32_t length = 0;
  uint64_t offset = 0;  // file offset, or the referenced hunk for kChdHunkSelf
  uint16_t crc = 0;
  uint8_t has_crc = 0;
};

struct ChdMetadata {
  uint32_t tag = 0;
  std::vector<uint8_t> data;
};

struct ChdCodecs;

struct ChdFile {
  FILE* fp = nullptr;
  uint64_t file_size = 0;
  uint32_t compressors[4] = {};
  uint64_t logical_bytes = 0;
  uint32_t hunk_bytes = 0;
  uint32_t unit_bytes = 0;
  uint32_t hunk_count = 0;
  std::vector<ChdMapEntry> map;
  std::vector<ChdMetadata> metadata;
  std::vector<uint8_t> compressed;  // one hunk's stored bytes
  std::unique_ptr<ChdCodecs> codecs;
  // Frames whose sync and parity the codec left out and the reader rebuilt.
  uint64_t ecc_regenerated = 0;

  ChdFile();
  ~ChdFile();
  ChdFile(const ChdFile&) = delete;
  ChdFile& operator=(const ChdFile&) = delete;
};

// Opens and validates the container. On failure `error` says why and the file is closed.
bool chd_file_open(ChdFile& chd, const std::string& path, std::string& error);
void chd_file_close(ChdFile& chd);
// Decompresses hunk `hunk` into `dest` (hunk_bytes bytes). False with `error` on any fault.
bool chd_file_read_hunk(ChdFile& chd, uint32_t hunk, uint8_t* dest, std::string& error);
// Text of the `index`-th metadata entry with `tag`, at most 255 bytes, cut at its first NUL.
bool chd_file_find_metadata(const ChdFile& chd, uint32_t tag, uint32_t index, std::string& text);

// Big-endian field of `n` bytes, as the container stores every number.
uint64_t chd_be(const uint8_t* p, int n);
// Reads `n` bytes at `offset`; false when they do not lie inside the file or the read fails.
bool chd_read_at(ChdFile& chd, uint64_t offset, uint8_t* out, size_t n);

// CRC-16/CCITT (polynomial 0x1021, initial 0xFFFF) as the container uses it for hunks and the map.
uint16_t chd_crc16(const uint8_t* data, size_t size, uint16_t crc = 0xFFFF);

// Map decoding (chd_map.cpp).
bool chd_decode_compressed_map(ChdFile& chd, uint64_t map_offset, std::string& error);
bool chd_decode_flat_map(ChdFile& chd, uint64_t map_offset, std::string& error);

// CD codec decoding of one stored hunk (chd_codecs.cpp).
bool chd_codec_supported(uint32_t codec);
bool chd_codec_decode(ChdFile& chd, uint32_t codec, const uint8_t* src, uint32_t src_len, uint8_t* dest,
                      std::string& error);
std::unique_ptr<ChdCodecs> chd_codecs_create(uint32_t hunk_bytes);
