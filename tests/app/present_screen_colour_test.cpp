// Screen-colour models: the raw expansion, each model's lifted black, names, strength and gamut.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "gpu/screen_colour.h"

namespace {

// Builds colour tables and checks them through lookups of 15-bit colours, with five bits each for
// red, green and blue from the low end up. The build helper wraps each table in a Table, whose
// deleter hands it back to screen_colour_free_lut, so a failed ASSERT leaks nothing. Most tests
// pack a looked-up colour into one number with rgb and compare it with a fixed value or with
// another table. Where a Python interpreter is configured, whole tables are also compared with
// ones computed separately.
struct Free {
  void operator()(ScreenColourTable* t) const { screen_colour_free_lut(t); }
};
using Table = std::unique_ptr<ScreenColourTable, Free>;

// The default strength of -1.0 selects the model's own strength; for model 2 that matches an
// explicit 0.25. The caller owns the result, which should be tested for null before use.
Table build(int32_t model, double strength = -1.0, int32_t gamut = 0) {
  const ScreenColourParams p{model, strength, gamut};
  return Table(screen_colour_build_lut(&p));
}

// Packs the channels as 0xRRGGBB, so one comparison covers all three and a failure prints a single
// value.
uint32_t rgb(const ScreenColourTable* t, uint32_t colour) {
  uint8_t r = 0, g = 0, b = 0;
  screen_colour_lookup(t, colour, &r, &g, &b);
  return uint32_t{r} << 16 | uint32_t{g} << 8 | b;
}

TEST(ScreenColour, RawTableExpandsFiveBitChannels) {
  Table t = build(0);
  ASSERT_TRUE(t);
  EXPECT_EQ(screen_colour_lut_identity(t.get()), 1);
  EXPECT_EQ(screen_colour_lut_valid(t.get()), 1);
  EXPECT_EQ(rgb(t.get(), 0x7FFF), 0xFFFFFFu);
  EXPECT_EQ(rgb(t.get(), 0), 0u);
  for (uint32_t c = 0; c < 32768; ++c) {
    const uint32_t r5 = c & 31, g5 = c >> 5 & 31, b5 = c >> 10 & 31;
    // Repeating the top three bits at the bottom stretches 0..31 over the full 0..255: 31 gives
    // 248 | 7 = 255, and 16 gives 128 | 4 = 132.
    const uint32_t want = (r5 << 3 | r5 >> 2) << 16 | (g5 << 3 | g5 >> 2) << 8 | (b5 << 3 | b5 >> 2);
    ASSERT_EQ(rgb(t.get(), c), want) << c;
  }
  EXPECT_EQ(rgb(t.get(), 0x801F), 0xFF0000u);  // the mask bit is ignored
  // Null parameters build the raw table, while a null table is not reported as identity.
  const Table null_params(screen_colour_build_lut(nullptr));
  EXPECT_EQ(screen_colour_lut_identity(null_params.get()), 1);
  EXPECT_EQ(screen_colour_lut_identity(nullptr), 0);
}

TEST(ScreenColour, ModelsLiftBlack) {
  const struct {
    int32_t model;
    uint8_t black;
  } cases[] = {{1, 13}, {2, 29}, {3, 7}};
  for (const auto& c : cases) {
    Table t = build(c.model);
    ASSERT_TRUE(t);
    EXPECT_EQ(screen_colour_lut_identity(t.get()), 0);
    // Multiplying by 0x010101 copies the level into all three channels, so 13 becomes 0x0D0D0D:
    // black is lifted but stays neutral.
    EXPECT_EQ(rgb(t.get(), 0), uint32_t{c.black} * 0x010101u) << "model " << c.model;
  }
}

TEST(ScreenColour, ModelsAreMonotonicAndDifferFromRaw) {
  for (int32_t model = 1; model <= 3; ++model) {
    Table t = build(model);
    uint8_t prev = 0;
    // Walks the 32 greys from black to white; equal neighbours are allowed, but a step down would
    // invert a gradient.
    for (uint32_t grey = 0; grey < 32; ++grey) {
      uint8_t r, g, b;
      screen_colour_lookup(t.get(), grey | grey << 5 | grey << 10, &r, &g, &b);
      EXPECT_GE(r, prev) << model;
      prev = r;
    }
    // The tube's gamma darkens mid grey well below the raw value (132).
    uint8_t r, g, b;
    screen_colour_lookup(t.get(), 16 | 16 << 5 | 16 << 10, &r, &g, &b);
    EXPECT_LT(r, 128) << model;
  }
}

TEST(ScreenColour, StrengthAndGamut) {
  const Table crt = build(1), crt_strong = build(1, 1.0), crt_over = build(1, 5.0);
  // 0x4210 is mid grey, 16 in each channel, where a change of strength shows.
  EXPECT_NE(rgb(crt.get(), 0x4210), rgb(crt_strong.get(), 0x4210));
  EXPECT_EQ(rgb(crt_strong.get(), 0x4210), rgb(crt_over.get(), 0x4210));  // strength clamped at 1
  const Table composite = build(2), composite_default = build(2, 0.25);
  EXPECT_EQ(rgb(composite.get(), 0x4210), rgb(composite_default.get(), 0x4210));
  const Table tri = build(3), tri_strong = build(3, 1.0);
  // Model 3 gives the same colours at its default and at full strength, checked on black, mid
  // grey, white and pure red.
  for (uint32_t c : {0x0000u, 0x4210u, 0x7FFFu, 0x001Fu}) EXPECT_EQ(rgb(tri.get(), c), rgb(tri_strong.get(), c));
  const Table wide = build(1, -1.0, 1);
  EXPECT_NE(rgb(crt.get(), 0x03E0), rgb(wide.get(), 0x03E0));  // pure green lands elsewhere in a wider gamut
}

TEST(ScreenColour, NamesAreExact) {
  int32_t m = 99;
  EXPECT_TRUE(screen_colour_parse("trinitron", &m));
  EXPECT_EQ(m, 3);
  EXPECT_TRUE(screen_colour_parse("raw", &m));
  EXPECT_EQ(m, 0);
  // Puts the marker back, because the successful parse above left 0; a rejected name must leave
  // the output untouched. Matching is exact in case and spacing.
  m = 99;
  for (const char* bad : {"CRT", "Crt", "crt ", "", "ntsc"}) EXPECT_FALSE(screen_colour_parse(bad, &m)) << bad;
  EXPECT_EQ(m, 99);
  EXPECT_FALSE(screen_colour_parse(nullptr, &m));
  EXPECT_FALSE(screen_colour_parse("crt", nullptr));
}

}  // namespace

#ifdef CV_PYTHON
namespace {

// numpy builds the same tables from the model constants; every entry must agree to within one step of 255 (the
// two differ only in floating-point order at rounding edges).
TEST(ScreenColour, TablesAgreeWithNumpy) {
  struct Case {
    int32_t model;
    double strength;
    int32_t gamut;
  } cases[] = {{1, -1.0, 0}, {2, -1.0, 0}, {3, -1.0, 0}, {1, 0.7, 1}, {2, 2.0, 0}};
  // The process id keeps test processes running at the same time from overwriting each other's
  // file.
  const std::string out = testing::TempDir() + "/cv_screen_colour_" + std::to_string(::getpid()) + ".bin";
  for (const Case& c : cases) {
    char cmd[1024];
    std::snprintf(cmd, sizeof cmd, "%s %s/tests/app/screen_colour_oracle.py %d %.3f %d %s", CV_PYTHON,
                  CV_SOURCE_DIR, c.model, c.strength, c.gamut, out.c_str());
    ASSERT_EQ(std::system(cmd), 0) << cmd;
    std::ifstream in(out, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::vector<uint8_t> want((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Three bytes for each of the 32768 colours; a short file has to stop the test here, before
    // the loop indexes past its end.
    ASSERT_EQ(want.size(), 32768u * 3);
    Table t = build(c.model, c.strength, c.gamut);
    int off_by_one = 0;
    for (uint32_t i = 0; i < 32768; ++i) {
      for (int ch = 0; ch < 3; ++ch) {
        const int d = std::abs(int{t->rgb[i][ch]} - int{want[3 * i + ch]});
        ASSERT_LE(d, 1) << "model " << c.model << " colour " << i;
        // d is 0 or 1 by now, so the sum counts the differing channels. Fewer than 16 of 98304 may
        // differ, which catches a slight shift across the table that the per-entry limit would let
        // through.
        off_by_one += d;
      }
    }
    EXPECT_LT(off_by_one, 16) << "model " << c.model;
  }
  std::remove(out.c_str());
}

}  // namespace
#endif
