// Start-up check that the vector paths give exactly what the plain formulas give. A mismatch means a
// broken build, never bad guest data.
#include <cstdio>
#include <cstring>

#include "mdec/mdec_device.h"

namespace {

// Runs the vector inverse DCT and colour conversion against the plain versions and stops at the
// first difference, whose block or set number goes into why. Lcg supplies the same pseudo-random
// inputs on each run, so a failure can be repeated. The check works in the live g_mdec.scale,
// overwriting it and leaving it zeroed with the prepared pairs rebuilt.
struct Lcg {
  uint32_t x;
  uint32_t next() {
    x = x * 1664525u + 1013904223u;
    return x >> 16;
  }
};

bool dc_only(const int16_t b[64]) {
  for (int i = 1; i < 64; ++i)
    if (b[i]) return false;
  return true;
}

}  // namespace

bool mdec_selfcheck(char* why, unsigned why_size) {
  int16_t* scale = g_mdec.scale;
  // A cyclic test pattern from -1024 to 1024: entry (0, 0) is -1024 and entry (1, 0) wraps to
  // 1024.
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) scale[8 * r + c] = static_cast<int16_t>(256 * ((((c - r) % 9) + 9) % 9 - 4));
  mdec_idct_prepare();

  bool ok = true;
  Lcg rng{0xC0FFEEu};
  for (int n = 0; n < 512 && ok; ++n) {
    alignas(16) int16_t fast[64], ref[64];
    std::memset(fast, 0, sizeof fast);
    if (n < 8) fast[0] = static_cast<int16_t>(100 * n);
    else
      for (int i = 0; i < 64; ++i) fast[i] = static_cast<int16_t>(rng.next() ^ 0x8000);
    std::memcpy(ref, fast, sizeof ref);
    mdec_idct_reference(ref, scale);
    // The first eight blocks hold at most a DC value, so both the full and the DC-only routine are
    // held to the reference.
    if (dc_only(fast)) {
      alignas(16) int16_t full[64];
      std::memcpy(full, fast, sizeof full);
      mdec_idct(full);
      mdec_idct_dc_only(fast);
      ok = std::memcmp(full, ref, sizeof ref) == 0;
    } else {
      mdec_idct(fast);
    }
    if (ok) ok = std::memcmp(fast, ref, sizeof ref) == 0;
    if (!ok) std::snprintf(why, why_size, "inverse DCT differs on block %d", n);
  }
  std::memset(scale, 0, 64 * sizeof(int16_t));
  mdec_idct_prepare();

  Lcg crng{0xBADC0DEEu};
  for (int set = 0; set < 320 && ok; ++set) {
    const bool is_signed = set >= 256;
    alignas(16) int16_t y[8], cr[4], cb[4];
    for (int16_t& v : y) v = static_cast<int16_t>(crng.next() % 255 - 128);
    for (int16_t& v : cr) v = static_cast<int16_t>(crng.next() % 255 - 128);
    for (int16_t& v : cb) v = static_cast<int16_t>(crng.next() % 255 - 128);
    uint8_t rgb[24];
    uint16_t px[8];
    mdec_convert_row8(y, cr, cb, is_signed, rgb);
    mdec_convert_row8_15(y, cr, cb, is_signed, set & 1, px);
    for (int i = 0; i < 8 && ok; ++i) {
      int r, g, b;
      mdec_colour_pixel(y[i], cr[i / 2], cb[i / 2], &r, &g, &b);
      // The per-pixel formula is signed; unsigned output flips the top bit, so -128 becomes 0 and
      // 127 becomes 255.
      const uint8_t flip = is_signed ? 0 : 0x80;
      ok = rgb[3 * i] == (static_cast<uint8_t>(r) ^ flip) && rgb[3 * i + 1] == (static_cast<uint8_t>(g) ^ flip) &&
           rgb[3 * i + 2] == (static_cast<uint8_t>(b) ^ flip) && px[i] == mdec_colour_pixel15(y[i], cr[i / 2], cb[i / 2], is_signed, set & 1);
    }
    if (!ok) std::snprintf(why, why_size, "colour conversion differs on set %d", set);
  }
  return ok;
}
