/*
 * Recomputes the check fields of a raw Mode 2 sector and reports the first one that disagrees.
 * `check_mode2_sector` tests the sync, time, mode and subheader first, then lets the submode's
 * form bit choose between the EDC alone and the EDC followed by `parity_ok`. The parity test
 * gathers codewords from a copy of the sector and takes their syndromes by slow field arithmetic.
 * No lookup tables are used, and the only state kept between calls is the CRC polynomial.
 */
#include "ecma130_check.h"

#include <cstring>

namespace ecma130 {
namespace {

// GF(2^8) multiply by the field polynomial x^8 + x^4 + x^3 + x^2 + 1, bit by bit.
uint8_t gf_mul(uint8_t a, uint8_t b) {
  uint8_t r = 0;
  while (b) {
    if (b & 1) r ^= a;
    b >>= 1;
    // Multiplies `a` by x. A bit shifted out of the top is folded back as 0x1D, the polynomial
    // without x^8: 0x80 times 2 gives 0x1D.
    a = uint8_t((a << 1) ^ ((a & 0x80) ? 0x1D : 0));
  }
  return r;
}

// Alpha is 2, so n = 0 gives 1 and n = 8 gives 0x1D.
uint8_t gf_pow_alpha(int n) {
  uint8_t r = 1;
  for (int i = 0; i < n; ++i) r = gf_mul(r, 2);
  return r;
}

// Syndromes s0 = sum V[i], s1 = sum alpha^(n-1-i) V[i] of one codeword.
bool codeword_ok(const uint8_t* v, int n) {
  uint8_t s0 = 0, s1 = 0;
  for (int i = 0; i < n; ++i) {
    s0 ^= v[i];
    s1 ^= gf_mul(gf_pow_alpha(n - 1 - i), v[i]);
  }
  return s0 == 0 && s1 == 0;
}

// The generator's coefficients below x^32, from multiplying the two factors out.
uint32_t generator_low_bits() {
  const uint64_t a = (1ull << 16) | (1ull << 15) | (1ull << 2) | 1ull;
  const uint64_t b = (1ull << 16) | (1ull << 2) | (1ull << 1) | 1ull;
  uint64_t p = 0;
  for (int i = 0; i < 64; ++i)
    if (b >> i & 1) p ^= a << i;
  // The product is 0x18001801B, so this returns 0x8001801B.
  return uint32_t(p);  // x^32 drops out
}

uint32_t reflect32(uint32_t v) {
  uint32_t r = 0;
  for (int i = 0; i < 32; ++i)
    if (v >> i & 1) r |= 1u << (31 - i);
  return r;
}

}  // namespace

uint32_t edc(const uint8_t* data, size_t size) {
  static const uint32_t poly = reflect32(generator_low_bits());
  // The register starts at zero and is not inverted at the end, so empty or all-zero data gives 0.
  uint32_t reg = 0;
  for (size_t i = 0; i < size; ++i) {
    reg ^= data[i];
    for (int b = 0; b < 8; ++b) reg = (reg >> 1) ^ ((reg & 1) ? poly : 0);
  }
  return reg;
}

bool parity_ok(const uint8_t sector[2352]) {
  uint8_t s[2340];
  // The copy starts at the header, after the sync, so clearing its first 4 bytes leaves the
  // caller's sector untouched.
  std::memcpy(s, sector + 12, 2340);
  std::memset(s, 0, 4);
  // Word n is bytes 2n and 2n+1; each byte plane is its own code.
  for (int plane = 0; plane < 2; ++plane) {
    auto word = [&](int n) { return s[2 * n + plane]; };
    uint8_t v[45];
    for (int mp = 0; mp < 43; ++mp) {
      // Rows 24 and 25 of each column are the P parity words.
      for (int np = 0; np < 26; ++np) v[np] = word(43 * np + mp);
      if (!codeword_ok(v, 26)) return false;
    }
    for (int nq = 0; nq < 26; ++nq) {
      // The diagonal steps by 44 words and wraps at 1118, the data and P words together. For nq =
      // 25 it goes from word 1075 to 1119 % 1118 = 1.
      for (int mq = 0; mq < 43; ++mq) v[mq] = word((44 * mq + 43 * nq) % 1118);
      v[43] = word(43 * 26 + nq);
      v[44] = word(44 * 26 + nq);
      if (!codeword_ok(v, 45)) return false;
    }
  }
  return true;
}

std::string check_mode2_sector(const uint8_t sector[2352], uint32_t lba) {
  static const uint8_t sync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
  if (std::memcmp(sector, sync, 12) != 0) return "sync";
  // LBA 0 is at time 00:02:00. LBA 1000 gives t = 1150, or 00:15:25, stored as 0x00, 0x15, 0x25.
  const uint32_t t = lba + 150;
  auto bcd = [](uint32_t v) { return uint8_t((v / 10) << 4 | (v % 10)); };
  if (sector[12] != bcd(t / 4500) || sector[13] != bcd(t / 75 % 60) || sector[14] != bcd(t % 75)) return "header time";
  if (sector[15] != 2) return "mode byte";
  if (std::memcmp(sector + 16, sector + 20, 4) != 0) return "subheader copies";
  auto le32 = [&](size_t at) {
    return uint32_t(sector[at]) | uint32_t(sector[at + 1]) << 8 | uint32_t(sector[at + 2]) << 16 | uint32_t(sector[at + 3]) << 24;
  };
  if (sector[18] & 0x20) {
    const uint32_t stored = le32(2348);
    if (stored != 0 && stored != edc(sector + 16, 2332)) return "form 2 EDC";
    return "";
  }
  // Covers the 8 subheader bytes and 2048 data bytes, but not the header.
  if (le32(2072) != edc(sector + 16, 2056)) return "form 1 EDC";
  if (!parity_ok(sector)) return "form 1 P/Q parity";
  return "";
}

}  // namespace ecma130
