/*
 * Parses by hand in whole numbers, so "1.5x" gives exactly 1500 without any rounding.
 */
#include "app/startup/supersample_factor.h"

namespace {

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

}  // namespace

int32_t parse_supersample(const char* text) {
  if (text == nullptr || !is_digit(static_cast<unsigned char>(text[0]))) return 0;
  const char* p = text;
  int32_t whole = 0;
  while (is_digit(static_cast<unsigned char>(*p))) {
    whole = whole * 10 + (*p++ - '0');
    // Stopping early keeps a long run of digits from overflowing.
    if (whole > 100) return 0;
  }
  int32_t fraction = 0;
  if (*p == '.') {
    ++p;
    int digits = 0;
    for (; is_digit(static_cast<unsigned char>(*p)); ++p) {
      if (digits < 3) {
        fraction = fraction * 10 + (*p - '0');
        ++digits;
      }
    }
    // Pads to thousandths: the "5" of "1.5" becomes 500.
    for (; digits < 3; ++digits) fraction *= 10;
  }
  if (*p == 'x' || *p == 'X') ++p;
  if (*p != '\0') return 0;
  const int32_t result = whole * 1000 + fraction;
  // "4.001" is rejected, but "4.0009" loses its fourth digit and passes as 4000.
  return result < 1000 || result > 4000 ? 0 : result;
}
