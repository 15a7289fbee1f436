/*
 * Turns 15-bit console colours into 8-bit RGB through a table filled once for the chosen screen
 * model. A name is parsed to a model number, that number goes to the builder with a strength and
 * gamut, and the table then serves lookups until the caller frees it. The modelled path works in
 * linear light: tube gamma and gain, a primaries matrix, clamping and black lift, with sRGB
 * encoding last.
 */
#include "gpu/screen_colour.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace {

struct Chroma {
  double x, y;
};

struct Model {
  Chroma red, green, blue;
  double gain, black_lift;
  double exponent_base, exponent_per_strength, default_strength;
};

// Index = model number - 1.
constexpr Model kModels[3] = {
    {{0.63, 0.34}, {0.31, 0.595}, {0.155, 0.07}, 0.92, 0.004, 2.4, 0.4, 0.0},    // crt
    {{0.63, 0.34}, {0.31, 0.595}, {0.155, 0.07}, 0.90, 0.012, 2.4, 0.4, 0.25},   // composite
    {{0.625, 0.34}, {0.28, 0.595}, {0.155, 0.07}, 0.95, 0.002, 2.35, 0.0, 0.0},  // trinitron: strength ignored
};
// Shared by the source and output matrices, so a grey input keeps equal channels through the gamut
// conversion.
constexpr Chroma kWhite{0.3127, 0.329};
constexpr Chroma kSrgb[3] = {{0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}};
constexpr Chroma kWide[3] = {{0.68, 0.32}, {0.265, 0.69}, {0.15, 0.06}};

using Mat = double[3][3];

// Adjugate over determinant. m and out must be different arrays, since out is written while m is
// still being read; a zero determinant leaves out untouched.
bool invert(const Mat m, Mat out) {
  const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                     m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                     m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  if (det == 0.0) return false;
  const double k = 1.0 / det;
  out[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) * k;
  out[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) * k;
  out[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) * k;
  out[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) * k;
  out[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) * k;
  out[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) * k;
  out[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) * k;
  out[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) * k;
  out[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) * k;
  return true;
}

// RGB to XYZ for three primaries and a white point: columns (x/y, 1, (1-x-y)/y) scaled so RGB (1,1,1) is white.
void rgb_to_xyz(const Chroma p[3], Mat out) {
  Mat m;
  for (int c = 0; c < 3; ++c) {
    m[0][c] = p[c].x / p[c].y;
    m[1][c] = 1.0;
    m[2][c] = (1.0 - p[c].x - p[c].y) / p[c].y;
  }
  const double w[3] = {kWhite.x / kWhite.y, 1.0, (1.0 - kWhite.x - kWhite.y) / kWhite.y};
  Mat inv;
  invert(m, inv);
  double s[3];
  for (int r = 0; r < 3; ++r) s[r] = inv[r][0] * w[0] + inv[r][1] * w[1] + inv[r][2] * w[2];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) out[r][c] = m[r][c] * s[c];
}

double srgb_encode(double v) { return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055; }

uint8_t to_byte(double v) { return static_cast<uint8_t>(std::floor(std::clamp(v, 0.0, 1.0) * 255.0 + 0.5)); }

void build_raw(ScreenColourTable* t) {
  for (uint32_t c = 0; c < 32768; ++c) {
    for (int ch = 0; ch < 3; ++ch) {
      const uint32_t c5 = c >> (5 * ch) & 31u;
      // Repeats the top bits in the low ones so the full range is reached: 31 becomes 255, 16
      // becomes 132.
      t->rgb[c][ch] = static_cast<uint8_t>(c5 << 3 | c5 >> 2);
    }
  }
  t->identity = 1;
}

void build_model(ScreenColourTable* t, const Model& m, double strength, bool wide) {
  double s = strength < 0.0 ? m.default_strength : std::min(strength, 1.0);
  const double exponent = m.exponent_base + m.exponent_per_strength * s;
  const Chroma src[3] = {m.red, m.green, m.blue};
  Mat to_xyz, out_xyz, out_inv, matrix;
  rgb_to_xyz(src, to_xyz);
  rgb_to_xyz(wide ? kWide : kSrgb, out_xyz);
  invert(out_xyz, out_inv);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      matrix[r][c] = out_inv[r][0] * to_xyz[0][c] + out_inv[r][1] * to_xyz[1][c] + out_inv[r][2] * to_xyz[2][c];
  double linear[32];
  // A channel has 32 levels, so the powers are worked out here once instead of for each of the
  // 32768 colours.
  for (int c5 = 0; c5 < 32; ++c5) linear[c5] = std::min(std::pow(c5 / 31.0, exponent) * m.gain, 1.0);
  for (uint32_t c = 0; c < 32768; ++c) {
    const double in[3] = {linear[c & 31u], linear[c >> 5 & 31u], linear[c >> 10 & 31u]};
    for (int r = 0; r < 3; ++r) {
      double v = matrix[r][0] * in[0] + matrix[r][1] * in[1] + matrix[r][2] * in[2];
      // Colours outside the output gamut give channels below 0 or above 1. They are cut before the
      // lift, which then maps 0..1 onto black_lift..1; for crt, black becomes 0.004 and encodes to
      // byte 13.
      v = std::clamp(v, 0.0, 1.0);
      v = v * (1.0 - m.black_lift) + m.black_lift;
      t->rgb[c][r] = to_byte(srgb_encode(v));
    }
  }
  t->identity = 0;
}

}  // namespace

bool screen_colour_parse(const char* name, int32_t* out) {
  if (!name || !out) return false;
  static const char* const kNames[4] = {"raw", "crt", "composite", "trinitron"};
  // The index is the model number the builder takes, so this order must match kModels shifted by
  // one.
  for (int32_t i = 0; i < 4; ++i) {
    if (std::strcmp(name, kNames[i]) == 0) {
      *out = i;
      return true;
    }
  }
  return false;
}

ScreenColourTable* screen_colour_build_lut(const ScreenColourParams* params) {
  auto* t = new (std::nothrow) ScreenColourTable;
  if (!t) return nullptr;
  if (!params || params->model <= 0 || params->model > 3) {
    build_raw(t);
  } else {
    build_model(t, kModels[params->model - 1], params->strength, params->output_gamut == 1);
  }
  return t;
}

int screen_colour_lut_identity(const ScreenColourTable* table) { return table ? table->identity : 0; }
int screen_colour_lut_valid(const ScreenColourTable* table) { return screen_colour_lut_identity(table); }

void screen_colour_lookup(const ScreenColourTable* table, uint32_t colour, uint8_t* r, uint8_t* g, uint8_t* b) {
  if (!table) return;
  // The mask drops bit 15, so a VRAM pixel can be passed with its mask bit set.
  const uint8_t* p = table->rgb[colour & 0x7FFFu];
  if (r) *r = p[0];
  if (g) *g = p[1];
  if (b) *b = p[2];
}

void screen_colour_free_lut(ScreenColourTable* table) { delete table; }
