/*
 * Computes CRC-32 and SHA-256 digests over memory, and SHA-256 over files, with a hex formatter
 * beside them. The CRC works from lookup tables built once on first use. SHA-256 runs as init, any
 * number of updates, then final: update gathers odd bytes in the context's block and sends whole
 * 64-byte blocks to one dispatcher, which picks the processor's SHA instructions or the portable
 * rounds. Both routes change only the eight state words, so they are interchangeable between
 * blocks. The digest and file functions drive that same sequence on a context of their own.
 */
#include "base/hash.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace {

// Entry [t][i] is what byte i contributes to the register once t further zero bytes have been
// shifted through, which lets eight bytes be folded in one step.
uint32_t g_crc_tables[8][256];
// Guards the table build, so that concurrent first callers wait until the tables are complete.
std::once_flag g_crc_once;

void crc_build_tables() {
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    // Bits leave at the low end, hence the reflected polynomial. For i = 0x80, seven shifts give 1
    // and the eighth leaves 0xEDB88320.
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : (c >> 1);
    g_crc_tables[0][i] = c;
  }
  for (int t = 1; t < 8; ++t)
    for (int i = 0; i < 256; ++i) {
      const uint32_t prev = g_crc_tables[t - 1][i];
      // Pushes the previous table's entry through one more zero byte, so table t needs table t - 1
      // finished first.
      g_crc_tables[t][i] = (prev >> 8) ^ g_crc_tables[0][prev & 0xFF];
    }
}

constexpr uint32_t kSha256Init[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                     0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

constexpr uint32_t kSha256K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

}  // namespace

// Input may be split at any point: passing the returned register into the next call gives the same
// result as one call over the joined bytes.
uint32_t crc32_update(uint32_t crc, const void* data, size_t size) {
  std::call_once(g_crc_once, crc_build_tables);
  const uint8_t* p = static_cast<const uint8_t*>(data);
  const auto& t = g_crc_tables;
  while (size >= 8) {
    // The register overlaps only the first four bytes. Assembling them by shifts gives the same
    // value on any byte order and needs no alignment of the input.
    const uint32_t lo = crc ^ (uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
    // The first byte has seven more behind it in this group, so it uses table 7; the last has none
    // and uses table 0.
    crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
          t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
    p += 8;
    size -= 8;
  }
  while (size--) crc = (crc >> 8) ^ t[0][(crc ^ *p++) & 0xFF];
  return crc;
}

uint32_t crc32(const void* data, size_t size) { return ~crc32_update(0xFFFFFFFFu, data, size); }

void sha256_init(Sha256Context& ctx) {
  std::memcpy(ctx.state, kSha256Init, sizeof(ctx.state));
  ctx.total = 0;
  ctx.buffered = 0;
  std::memset(ctx.block, 0, sizeof(ctx.block));
}

// One round with the eight working words named in their rotated order, so that no word moves between rounds:
// the caller passes them shifted by one for the next round.
#define SHA256_ROUND(a, b, c, d, e, f, g, h, i)                                                              \
  do {                                                                                                     \
    const uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + (g ^ (e & (f ^ g))) + kSha256K[i] + w[i]; \
    const uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) | (c & (a | b)));              \
    d += t1;                                                                                               \
    h = t1 + t2;                                                                                           \
  } while (0)

namespace {

#if defined(__x86_64__)
// The processor's SHA extensions, when it has them (with SSSE3 and SSE4.1): the same compression function, a few
// times faster than the portable rounds. Chosen once, at run time, so one build serves every x86-64 machine.
bool sha_extensions_present() {
  unsigned a, b, c, d;
  // Leaf 1 reports SSSE3 in ECX bit 9 and SSE4.1 in bit 19; the block function needs both besides
  // the SHA instructions, which leaf 7 reports in EBX bit 29.
  if (!__get_cpuid(1, &a, &b, &c, &d) || (c & (1u << 9)) == 0 || (c & (1u << 19)) == 0) return false;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  return (b & (1u << 29)) != 0;
}

__attribute__((target("sha,ssse3,sse4.1"))) void sha256_blocks_shaext(uint32_t state[8], const uint8_t* data,
                                                                      size_t blocks) {
  // Reverses the bytes within each 32-bit lane, because SHA-256 reads its message words
  // big-endian.
  const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
  // The round instruction wants the state as ABEF and CDGH rather than in memory order; it is
  // rearranged once here and put back after the last block.
  __m128i tmp = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0])), 0xB1);  // CDAB
  __m128i state1 = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4])), 0x1B);  // EFGH
  __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);  // ABEF
  state1 = _mm_blend_epi16(state1, tmp, 0xF0);       // CDGH
  for (; blocks > 0; --blocks, data += 64) {
    const __m128i abef = state0, cdgh = state1;
    __m128i msg[4];
    for (int i = 0; i < 16; ++i) {
      // The four vectors form a ring of the latest 16 schedule words. From i = 4 on, the slot
      // still holds the words from 16 places back, which the new ones replace.
      __m128i& m = msg[i & 3];
      if (i < 4) {
        m = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)), byte_swap);
      } else {
        const __m128i w4 = msg[(i + 3) & 3], w8 = msg[(i + 2) & 3], w12 = msg[(i + 1) & 3];
        // The alignr picks the words seven places back, which straddle two vectors: for i = 4
        // these are w[9] to w[12].
        m = _mm_sha256msg2_epu32(_mm_add_epi32(_mm_sha256msg1_epu32(m, w12), _mm_alignr_epi8(w4, w8, 4)), w4);
      }
      __m128i k = _mm_add_epi32(m, _mm_loadu_si128(reinterpret_cast<const __m128i*>(&kSha256K[4 * i])));
      // Each instruction runs two rounds using the low two lanes of k, so the shuffle below brings
      // down the upper two. After two rounds the old ABEF serves as CDGH, which is why the two
      // variables swap roles instead of being moved.
      state1 = _mm_sha256rnds2_epu32(state1, state0, k);
      k = _mm_shuffle_epi32(k, 0x0E);
      state0 = _mm_sha256rnds2_epu32(state0, state1, k);
    }
    state0 = _mm_add_epi32(state0, abef);
    state1 = _mm_add_epi32(state1, cdgh);
  }
  tmp = _mm_shuffle_epi32(state0, 0x1B);        // FEBA
  state1 = _mm_shuffle_epi32(state1, 0xB1);     // DCHG
  state0 = _mm_blend_epi16(tmp, state1, 0xF0);  // DCBA
  state1 = _mm_alignr_epi8(state1, tmp, 8);     // HGFE
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), state0);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), state1);
}

// Set during static initialization. A hash run before that sees false and takes the portable
// route, with the same digest.
const bool kShaExtensions = sha_extensions_present();
#endif

void sha256_transform_portable(Sha256Context& ctx, const uint8_t block[64]);

// Compresses `blocks` consecutive 64-byte blocks.
void sha256_blocks(Sha256Context& ctx, const uint8_t* data, size_t blocks) {
#if defined(__x86_64__)
  if (kShaExtensions) {
    sha256_blocks_shaext(ctx.state, data, blocks);
    return;
  }
#endif
  for (; blocks > 0; --blocks, data += 64) sha256_transform_portable(ctx, data);
}

}  // namespace

// Leaves the byte count and the buffered length alone, so a caller using it directly must handle
// padding and length itself.
void sha256_transform(Sha256Context& ctx, const uint8_t block[64]) { sha256_blocks(ctx, block, 1); }

namespace {

void sha256_transform_portable(Sha256Context& ctx, const uint8_t block[64]) {
  uint32_t w[64];
  for (int i = 0; i < 16; ++i)
    w[i] = uint32_t(block[i * 4]) << 24 | uint32_t(block[i * 4 + 1]) << 16 | uint32_t(block[i * 4 + 2]) << 8 |
           uint32_t(block[i * 4 + 3]);
  // Filled in ascending order since each word builds on earlier ones: w[16] takes w[0], w[1], w[9]
  // and w[14].
  for (int i = 16; i < 64; ++i) {
    const uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    const uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint32_t a = ctx.state[0], b = ctx.state[1], c = ctx.state[2], d = ctx.state[3];
  uint32_t e = ctx.state[4], f = ctx.state[5], g = ctx.state[6], h = ctx.state[7];
  // After eight rounds the rotated names are back in their starting places, so the loop body can
  // repeat unchanged.
  for (int i = 0; i < 64; i += 8) {
    SHA256_ROUND(a, b, c, d, e, f, g, h, i);
    SHA256_ROUND(h, a, b, c, d, e, f, g, i + 1);
    SHA256_ROUND(g, h, a, b, c, d, e, f, i + 2);
    SHA256_ROUND(f, g, h, a, b, c, d, e, i + 3);
    SHA256_ROUND(e, f, g, h, a, b, c, d, i + 4);
    SHA256_ROUND(d, e, f, g, h, a, b, c, i + 5);
    SHA256_ROUND(c, d, e, f, g, h, a, b, i + 6);
    SHA256_ROUND(b, c, d, e, f, g, h, a, i + 7);
  }
  ctx.state[0] += a;
  ctx.state[1] += b;
  ctx.state[2] += c;
  ctx.state[3] += d;
  ctx.state[4] += e;
  ctx.state[5] += f;
  ctx.state[6] += g;
  ctx.state[7] += h;
}

}  // namespace

#undef SHA256_ROUND

// Between calls fewer than 64 bytes are buffered, which sha256_final relies on. With 60 buffered
// and 100 arriving, 4 complete the block, 64 are compressed straight from the input and 32 stay
// behind.
void sha256_update(Sha256Context& ctx, const void* data, size_t len) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  ctx.total += len;
  if (ctx.buffered > 0) {
    const size_t take = std::min<size_t>(64 - ctx.buffered, len);
    std::memcpy(ctx.block + ctx.buffered, p, take);
    ctx.buffered += take;
    p += take;
    len -= take;
    // Still short of a block means the input is used up.
    if (ctx.buffered < 64) return;
    sha256_transform(ctx, ctx.block);
    ctx.buffered = 0;
  }
  if (len >= 64) {
    sha256_blocks(ctx, p, len / 64);
    p += len / 64 * 64;
    len %= 64;
  }
  if (len > 0) {
    std::memcpy(ctx.block, p, len);
    ctx.buffered = len;
  }
}

// Padding is a 0x80 byte, zeros, then the bit length in the last eight bytes. The context is spent
// afterwards and needs sha256_init before hashing anything else.
void sha256_final(Sha256Context& ctx, uint8_t out[32]) {
  const uint64_t bits = ctx.total * 8;
  size_t n = size_t(ctx.buffered);
  ctx.block[n++] = 0x80;
  // The length needs bytes 56 to 63. With 55 bytes buffered the marker just fits; with 56 it lands
  // at index 56, so this block is zero-filled and the length goes into another one.
  if (n > 56) {
    std::memset(ctx.block + n, 0, 64 - n);
    sha256_transform(ctx, ctx.block);
    n = 0;
  }
  std::memset(ctx.block + n, 0, 56 - n);
  for (int i = 0; i < 8; ++i) ctx.block[56 + i] = uint8_t(bits >> (56 - 8 * i));
  sha256_transform(ctx, ctx.block);
  ctx.buffered = 0;
  for (int i = 0; i < 8; ++i) {
    out[i * 4] = uint8_t(ctx.state[i] >> 24);
    out[i * 4 + 1] = uint8_t(ctx.state[i] >> 16);
    out[i * 4 + 2] = uint8_t(ctx.state[i] >> 8);
    out[i * 4 + 3] = uint8_t(ctx.state[i]);
  }
}

void sha256_digest(const void* data, size_t len, uint8_t out[32]) {
  Sha256Context ctx;
  sha256_init(ctx);
  sha256_update(ctx, data, len);
  sha256_final(ctx, out);
}

std::string hex_lower(const void* data, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  const auto* bytes = static_cast<const uint8_t*>(data);
  std::string text(size * 2, '0');
  for (size_t i = 0; i < size; ++i) {
    text[i * 2] = kDigits[bytes[i] >> 4];
    text[i * 2 + 1] = kDigits[bytes[i] & 15];
  }
  return text;
}

// The built-in hash is the only path on this platform; there is no system hash service to try first.
int sha256_file(const std::string& path, uint8_t out[32]) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return 1;
  // The size is a multiple of 64, so full reads are compressed without passing through the
  // context's block.
  std::vector<uint8_t> buf(0x100000);
  Sha256Context ctx;
  sha256_init(ctx);
  for (;;) {
    const size_t got = std::fread(buf.data(), 1, buf.size(), f);
    if (got > 0) sha256_update(ctx, buf.data(), got);
    // A short count means the end or an error, told apart by ferror below. A file that exactly
    // fills the buffer takes one more, empty read.
    if (got < buf.size()) break;
  }
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) return 2;
  sha256_final(ctx, out);
  return 0;
}
