// The GTE's reciprocal division: a 257-entry seed table and two Newton-Raphson refinements, reproducing
// the hardware's rounding rather than an exact quotient.
#include <array>
#include <bit>

#include "gte/gte.h"
#include "gte/gte_work.h"

namespace {

constexpr std::array<uint8_t, 257> make_unr_table() {
  std::array<uint8_t, 257> t{};
  for (int i = 0; i < 256; ++i) {
    const int v = (0x40000 / (i + 0x100) + 1) / 2 - 0x101;
    t[i] = static_cast<uint8_t>(v > 0 ? v : 0);
  }
  t[256] = t[255];
  return t;
}

constexpr std::array<uint8_t, 257> kUnr = make_unr_table();

}  // namespace

const uint8_t gte_unr_table[257] = {
#define ROW(i) kUnr[i], kUnr[i + 1], kUnr[i + 2], kUnr[i + 3], kUnr[i + 4], kUnr[i + 5], kUnr[i + 6], kUnr[i + 7]
    ROW(0),   ROW(8),   ROW(16),  ROW(24),  ROW(32),  ROW(40),  ROW(48),  ROW(56),  ROW(64),  ROW(72),  ROW(80),
    ROW(88),  ROW(96),  ROW(104), ROW(112), ROW(120), ROW(128), ROW(136), ROW(144), ROW(152), ROW(160), ROW(168),
    ROW(176), ROW(184), ROW(192), ROW(200), ROW(208), ROW(216), ROW(224), ROW(232), ROW(240), ROW(248), kUnr[256],
#undef ROW
};

uint32_t gte_divide(uint32_t h, uint32_t sz3, uint32_t* flag) {
  h &= 0xFFFF;
  sz3 &= 0xFFFF;
  if (h >= sz3 * 2) {
    *flag |= GTE_FLAG_DIVIDE;
    return 0x1FFFF;
  }
  // sz3 is at least 1 here, so the shift brings it to 0x8000..0xFFFF.
  const int z = std::countl_zero(static_cast<uint16_t>(sz3));
  const uint64_t n = static_cast<uint64_t>(h) << z;
  int32_t d = static_cast<int32_t>(sz3 << z);
  const int32_t u = kUnr[((d & 0x7FC0) + 0x40) >> 7] + 0x101;
  d = 0x20000 + ((0x80 - d * u) >> 8);
  d = (0x80 + d * u) >> 8;
  const uint64_t q = (n * static_cast<uint64_t>(d) + 0x8000) >> 16;
  return q < 0x1FFFF ? static_cast<uint32_t>(q) : 0x1FFFF;
}
