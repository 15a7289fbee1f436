// Scale selection of the OpenGL renderer: pure functions, no GL.
#include <gtest/gtest.h>

#include "render_gl/gl_backend.h"
#include "render_gl/gl_renderer_internal.h"
#include "render_gl/pipeline/gl_scale.h"

namespace {

// Feeds tables of inputs to the functions that pick the renderer's scale, read its two text limits
// and build a texture path key, and compares whole results. Each scale row becomes a test of its
// own, while the other tables are loops inside one test. The rows share no state, so their order
// does not matter.
constexpr uint64_t kMiB = 1ull << 20;

struct ScaleRow {
  const char* name;
  // A maximum dimension of 0 sets no texture limit, as the BudgetClamps row shows.
  int32_t requested, max_dimension;
  uint64_t budget;
  // The switch as text, with nullptr for unset: "0" forbids the high-resolution window, "1" forces
  // it above 1x, and the other texts here leave it to be used when the surface falls short.
  const char* window;
  // The reasons are bits: 1 texture limit, 2 memory budget, 4 ceiling. Request 40 with a 2048
  // texture gives 1 + 4 = 5.
  int32_t surface, internal, reasons, hires;
  const char* message;
};

class ScaleChoice : public testing::TestWithParam<ScaleRow> {};

TEST_P(ScaleChoice, PicksTheScaleAndSaysWhy) {
  const ScaleRow& r = GetParam();
  const GlScaleChoice c = gl_choose_scale(r.requested, r.max_dimension, r.budget, r.window);
  EXPECT_EQ(c.surface_scale, r.surface);
  EXPECT_EQ(c.internal_scale, r.internal);
  EXPECT_EQ(c.clamp_reasons, r.reasons);
  EXPECT_EQ(c.hires_window, r.hires);
  EXPECT_EQ(c.message, r.message);
}

// VRAM is 1024 words wide, so a 2048 texture holds 2x. A request for 4x then either drops both
// scales to 2, or with the window keeps the surface at 1 and the internal scale at 4 with no clamp
// reason. The row names become test names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Rows, ScaleChoice,
    testing::Values(
        ScaleRow{"TextureLimitWindowForbidden", 4, 2048, 2048 * kMiB, "0", 2, 2, 1, 0,
                 "corvaline: GL internal scale 4x clamped to 2x (texture limit ; GPU max texture 2048, budget 2048 "
                 "MiB)"},
        ScaleRow{"TextureLimitWindowAllowed", 4, 2048, 2048 * kMiB, nullptr, 1, 4, 0, 1,
                 "corvaline: GL internal scale 4x: the full-VRAM surface stops at 2x here (GPU max texture 2048, "
                 "budget 2048 MiB); keeping VRAM at 1x and the displayed area at 4x (high-resolution window)"},
        ScaleRow{"LetteredWindowSwitchAllows", 4, 2048, 2048 * kMiB, "yes", 1, 4, 0, 1,
                 "corvaline: GL internal scale 4x: the full-VRAM surface stops at 2x here (GPU max texture 2048, "
                 "budget 2048 MiB); keeping VRAM at 1x and the displayed area at 4x (high-resolution window)"},
        ScaleRow{"NegativeWindowSwitchAllows", 4, 2048, 2048 * kMiB, "-1", 1, 4, 0, 1,
                 "corvaline: GL internal scale 4x: the full-VRAM surface stops at 2x here (GPU max texture 2048, "
                 "budget 2048 MiB); keeping VRAM at 1x and the displayed area at 4x (high-resolution window)"},
        ScaleRow{"CeilingAndTextureLimit", 40, 2048, 0, "0", 2, 2, 5, 0,
                 "corvaline: GL internal scale 40x clamped to 2x (texture limit ceiling ; GPU max texture 2048, "
                 "budget 0 MiB)"},
        ScaleRow{"BudgetClamps", 8, 0, 64 * kMiB, "0", 4, 4, 2, 0,
                 "corvaline: GL internal scale 8x clamped to 4x (memory budget ; GPU max texture 0, budget 64 MiB)"},
        ScaleRow{"FitsUnchanged", 3, 16384, 2048 * kMiB, "", 3, 3, 0, 0, ""},
        ScaleRow{"NativeNeedsNothing", 1, 16384, 2048 * kMiB, "1", 1, 1, 0, 0, ""},
        ScaleRow{"ForcedWindowEvenWhenTheSurfaceFits", 2, 16384, 2048 * kMiB, "1", 1, 2, 0, 1,
                 "corvaline: GL internal scale 2x: the full-VRAM surface stops at 2x here (GPU max texture 16384, "
                 "budget 2048 MiB); keeping VRAM at 1x and the displayed area at 2x (high-resolution window)"}),
    [](const testing::TestParamInfo<ScaleRow>& i) { return std::string(i.param.name); });

struct BudgetRow {
  const char* text;
  uint64_t bytes;
};

TEST(ScaleSwitches, BudgetTextBecomesBytes) {
  // Only a whole, non-negative number within range is taken; anything else gives the 2048 MiB
  // default. "0" is a real value and stays 0, and the cut-off lies between 99999999 and 999999999.
  const BudgetRow rows[] = {{nullptr, 2048 * kMiB},  {"", 2048 * kMiB},       {"0", 0},
                            {"abc", 2048 * kMiB},    {"512", 512 * kMiB},     {"-5", 2048 * kMiB},
                            {"12x", 2048 * kMiB},    {"99999999", 99999999 * kMiB},
                            {"999999999", 2048 * kMiB}, {"99999999999999999999999", 2048 * kMiB}};
  for (const BudgetRow& r : rows) EXPECT_EQ(gl_budget_bytes(r.text), r.bytes) << (r.text ? r.text : "(unset)");
}

struct MaxDimRow {
  int32_t gpu;
  const char* text;
  int32_t result;
};

TEST(ScaleSwitches, MaxDimensionOverrideOnlyLowers) {
  // The text wins when it is a positive number below the GPU's limit, or when the GPU reports 0.
  const MaxDimRow rows[] = {{8192, "2048", 2048}, {8192, "16384", 8192}, {0, "4096", 4096}, {8192, "", 8192},
                            {8192, "abc", 8192},  {8192, "-1", 8192},    {8192, "0", 8192}, {8192, nullptr, 8192},
                            {8192, "99999999999", 8192}};
  for (const MaxDimRow& r : rows) EXPECT_EQ(gl_max_dimension(r.gpu, r.text), r.result) << (r.text ? r.text : "-");
}

}  // namespace

namespace {

struct PathKeyRow {
  int32_t mode, banks, allowed;
  uint64_t key;
};

TEST(TexturePathKey, Rows) {
  // Mode -1 gives the all-ones low word whatever the other inputs are. In the remaining rows bit
  // 32 is set exactly where allowed is 0; the shift binds tighter than the bitwise or.
  const PathKeyRow rows[] = {{-1, 0, 0, 0xFFFFFFFFull},        {-1, 1, 1, 0xFFFFFFFFull},
                             {0, 0, 1, 4},                     {1, 1, 1, 1},
                             {2, 0, 1, 2},                     {3, 0, 0, 4 | 1ull << 32},
                             {3, 1, 0, 3 | 1ull << 32}};
  for (const PathKeyRow& r : rows) EXPECT_EQ(gl_texture_path_key(r.mode, r.banks, r.allowed), r.key) << r.mode;
}

}  // namespace
