// CRC-32 (IEEE 802.3 / zlib) and SHA-256 (FIPS 180-4): the one copy for the whole runtime. Safe to call
// from any thread; contexts belong to their callers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Advances the CRC register over `size` bytes. No inversion inside: start from 0xFFFFFFFF, invert the end.
uint32_t crc32_update(uint32_t crc, const void* data, size_t size);
// Finished CRC-32 of a buffer (0 for an empty one).
uint32_t crc32(const void* data, size_t size);

struct Sha256Context {
  uint32_t state[8];
  uint64_t total;
  uint8_t block[64];
  uint64_t buffered;
};

void sha256_init(Sha256Context& ctx);
void sha256_update(Sha256Context& ctx, const void* data, size_t len);
void sha256_transform(Sha256Context& ctx, const uint8_t block[64]);
void sha256_final(Sha256Context& ctx, uint8_t out[32]);
void sha256_digest(const void* data, size_t len, uint8_t out[32]);
// Two lower-case hexadecimal digits per byte, leading zeros kept ("00ff..."): the text form of digests.
std::string hex_lower(const void* data, size_t size);
// 0: `out` holds the digest; 1: the file cannot be opened; 2: reading failed (`out` untouched).
int sha256_file(const std::string& path, uint8_t out[32]);
