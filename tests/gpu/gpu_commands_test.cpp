// Drawing and environment commands as word streams: what reaches the backend for each.
#include "gpu/gpu_diag.h"
#include "gpu/widescreen.h"
#include "gpu_recording_backend.h"

namespace gpu_test {
namespace {

using Calls = std::vector<std::string>;

// One word stream and the backend calls it must cause. The words are sent in order, and drawn is
// the complete list in call order, so an empty list asserts that nothing reached the backend.
// NameByWhat takes the test's name from what, so each text must be distinct within its suite.
struct StreamCase {
  const char* what;
  std::vector<uint32_t> words;
  Calls drawn;
};

// Joins the Gpu fixture, whose calls list records the backend, with a StreamCase, so that the
// Rectangles, Fill, Transfers, Polygons and Lines suites share one test body.
class Streams : public Gpu, public testing::WithParamInterface<StreamCase> {};

// The list is compared as a whole, so an extra, absent or reordered call fails as surely as a
// wrong argument. The idle check afterwards shows that the stream ended on a command boundary: a
// case with too few words would leave GP0 collecting and could otherwise pass as "draws nothing".
TEST_P(Streams, ReachTheBackendAsExpected) {
  for (uint32_t w : GetParam().words) gpu_gp0_write(w);
  EXPECT_EQ(calls, GetParam().drawn);
  EXPECT_EQ(gpu_state.gp0_state, GP0_IDLE);
}

// Rectangles: flat ones clamp their size fields, textured ones mask them.
INSTANTIATE_TEST_SUITE_P(
    Rectangles, Streams,
    testing::Values(
        StreamCase{"flat size 0x0200_0400 clamps to 1023x511", {0x60000000u, 0, 0x02000400u}, {"flat_rect(0,0,1023,511,0x0000)"}},
        StreamCase{"textured size 0x0200_0400 masks to nothing", {0x64000000u, 0, 0, 0x02000400u}, {}},
        StreamCase{"flat width 0 draws nothing", {0x60000000u, 0, 0x00100000u}, {}},
        StreamCase{"textured uses the draw-mode page and the CLUT",
                   {0xE1000000u | 0x1A5u, 0x65102030u, xy(10, 20), (0x0041u << 16) | 0x3344u, 0x00080010u},
                   {"tex_rect(10,20,16,8,68,51,16,1,0x1A5)"}},
        StreamCase{"flat dot", {0x68FFFFFFu, xy(3, 4)}, {"flat_rect(3,4,1,1,0x7FFF)"}},
        StreamCase{"flat 8x8", {0x70000000u, xy(3, 4)}, {"flat_rect(3,4,8,8,0x0000)"}},
        StreamCase{"flat 16x16", {0x78000000u, xy(3, 4)}, {"flat_rect(3,4,16,16,0x0000)"}},
        StreamCase{"textured 8x8", {0x74000000u, xy(3, 4), 0x00000201u}, {"tex_rect(3,4,8,8,1,2,0,0,0x000)"}},
        StreamCase{"textured 16x16", {0x7C000000u, xy(3, 4), 0x00000201u}, {"tex_rect(3,4,16,16,1,2,0,0,0x000)"}},
        StreamCase{"negative position reaches the area", {0x60000000u, xy(-4, -4), 0x00080008u}, {"flat_rect(-4,-4,8,8,0x0000)"}},
        StreamCase{"rectangle left of the area is dropped", {0x60000000u, xy(-8, 0), 0x00080008u}, {}},
        StreamCase{"flat dot outside the area is dropped", {0xE3000000u | 100u, 0x68000000u, xy(3, 4)}, {}},
        StreamCase{"textured dot outside the area still drawn", {0xE3000000u | 100u, 0x6C000000u, xy(3, 4), 0},
                   {"tex_rect(3,4,1,1,0,0,0,0,0x000)"}},
        StreamCase{"draw offset applies", {0xE5000000u | (3u << 11) | 2u, 0x70000000u, xy(1, 1)}, {"flat_rect(3,4,8,8,0x0000)"}}),
    NameByWhat());

// Fill: position down to a multiple of 16, width up to one, no area, offset or mask.
INSTANTIATE_TEST_SUITE_P(
    Fill, Streams,
    testing::Values(StreamCase{"aligns position and width", {0x02000000u, 0x00100035u, 0x00080011u}, {"fill(48,16,32,8,0x0000)"}},
                    StreamCase{"width 0x3F1 gives 1024", {0x02000000u, 0, 0x000103F1u}, {"fill(0,0,1024,1,0x0000)"}},
                    StreamCase{"width 0 stays 0", {0x02000000u, 0, 0x00010000u}, {"fill(0,0,0,1,0x0000)"}},
                    StreamCase{"ignores draw area and offset",
                               {0xE3000000u | 500u, 0xE5000000u | 7u, 0x02FF0000u, 0, 0x00010010u},
                               {"fill(0,0,16,1,0x7C00)"}},
                    StreamCase{"colour 24 to 15 bit", {0x02F8F8F8u, 0, 0x00010010u}, {"fill(0,0,16,1,0x7FFF)"}}),
    NameByWhat());

// Positions and sizes hold x or width in the low half and y or height in the high half, so
// 0x00050004 is (4,5). A size of 0 stands for the full extent, 1024 or 512, unlike in a fill,
// where width 0 stays 0.
INSTANTIATE_TEST_SUITE_P(
    Transfers, Streams,
    testing::Values(StreamCase{"copy fields", {0x80000000u, 0x00050004u, 0x00070006u, 0x00090008u}, {"copy(4,5,6,7,8,9)"}},
                    StreamCase{"copy size 0 means 1024x512", {0x80000000u, 0, 0, 0}, {"copy(0,0,0,0,1024,512)"}}),
    NameByWhat());

// A triangle is dropped when two vertices lie more than 1023 columns or 511 rows apart: -512 to
// 511 is drawn, -512 to 512 is not. A quad is split into vertices 0,1,2 and then 2,1,3, each
// tested alone, so x from -700 to 400 (1100 columns) loses only the first half. The upper half of
// the first texture word is the CLUT: 0x7FC1 gives x = 1 * 16 and y = 0x7FC1 >> 6 = 511. That of
// the second is the texture page.
INSTANTIATE_TEST_SUITE_P(
    Polygons, Streams,
    testing::Values(
        StreamCase{"flat triangle spanning 1024 dropped", {0x20000000u, xy(-512, 0), xy(512, 0), xy(0, 10)}, {}},
        StreamCase{"flat triangle spanning 1023 drawn", {0x20000000u, xy(-512, 0), xy(511, 0), xy(0, 10)},
                   {"flat_tri(-512,0,511,0,0,10,0x0000)"}},
        StreamCase{"triangle spanning 512 rows dropped", {0x20000000u, xy(0, -256), xy(0, 256), xy(1, 0)}, {}},
        StreamCase{"quad with a too large first triangle draws the second",
                   {0x28000000u, xy(-700, 0), xy(400, 0), xy(400, 10), xy(410, 10)},
                   {"flat_tri(400,10,400,0,410,10,0x0000)"}},
        StreamCase{"opaque flat rectangle quad is two triangles",
                   {0x28000000u, xy(0, 0), xy(10, 0), xy(0, 10), xy(10, 10)},
                   {"flat_tri(0,0,10,0,0,10,0x0000)", "flat_tri(0,10,10,0,10,10,0x0000)"}},
        StreamCase{"semi-transparent flat rectangle quad is one rectangle",
                   {0x2A000000u, xy(0, 0), xy(10, 0), xy(0, 10), xy(10, 10)}, {"flat_rect(0,0,10,10,0x0000)"}},
        StreamCase{"flat quad covering the display is one rectangle",
                   {0x28000000u, xy(0, 0), xy(320, 0), xy(0, 240), xy(320, 240)}, {"flat_rect(0,0,320,240,0x0000)"}},
        StreamCase{"shaded triangle colours", {0x300000FFu, xy(0, 0), 0x0000FF00u, xy(10, 0), 0x00FF0000u, xy(0, 10)},
                   {"shaded_tri(0,0,0x001F,10,0,0x03E0,0,10,0x7C00)"}},
        StreamCase{"textured triangle", {0x24808080u, xy(0, 0), 0x7FC10201u, xy(10, 0), 0x001F0403u, xy(0, 10), 0x0605u},
                   {"tex_tri(0,0,1,2,10,0,3,4,0,10,5,6,16,511,0x01F)"}},
        StreamCase{"shaded textured triangle keeps 24-bit colours",
                   {0x35102030u, xy(0, 0), 0x00040000u, 0x00405060u, xy(10, 0), 0x00000000u, 0x00708090u, xy(0, 10), 0},
                   {"tex_shaded_tri(0,0,0,0,0x102030,10,0,0,0,0x405060,0,10,0,0,0x708090,64,0,0x000,1)"}},
        StreamCase{"textured quad as a rectangle is one textured rectangle",
                   {0x2C000000u, xy(10, 20), 0x00000000u, xy(42, 20), 0x00000020u, xy(10, 52), 0x2000u, xy(42, 52), 0x2020u},
                   {"tex_rect(10,20,32,32,0,0,0,0,0x000)"}},
        StreamCase{"textured quad with stretched texture is a scaled rectangle",
                   {0x2C000000u, xy(10, 20), 0x00000000u, xy(42, 20), 0x00000040u, xy(10, 52), 0x2000u, xy(42, 52), 0x2040u},
                   {"scaled_rect(10,20,32,32,0,0,64,32,0,0,0x000)"}},
        StreamCase{"mirrored textured quad", {0x2C000000u, xy(42, 20), 0, xy(10, 20), 0x20u, xy(42, 52), 0x2000u, xy(10, 52), 0x2020u},
                   {"scaled_rect(10,20,32,32,32,0,0,32,0,0,0x000)"}},
        StreamCase{"quad wholly left of the area rejected",
                   {0xE3000000u | 100u, 0x28000000u, xy(0, 0), xy(10, 0), xy(0, 10), xy(10, 10)}, {}}),
    NameByWhat());

// Lines keep the same limits as polygons, 1023 columns and 511 rows between the ends. In the last
// case 512 - 1024 is -512, so the line covers 512 rows from y 0 and is dropped, although both ends
// fit the signed 11-bit coordinate range.
INSTANTIATE_TEST_SUITE_P(
    Lines, Streams,
    testing::Values(StreamCase{"line to 1023 drawn", {0x40000000u, xy(0, 0), xy(1023, 0)}, {"line(0,0,1023,0,0x0000)"}},
                    StreamCase{"line spanning 1024 dropped", {0x40000000u, xy(-512, 0), xy(512, 0)}, {}},
                    StreamCase{"shaded line", {0x500000FFu, xy(0, 0), 0x00FF0000u, xy(5, 5)},
                               {"shaded_line(0,0,0x001F,5,5,0x7C00)"}},
                    StreamCase{"line spanning 512 rows dropped", {0x40000000u, xy(0, 0), xy(0, 512 - 1024)}, {}}),
    NameByWhat());

// The triangle is 1024 columns wide, so nothing is drawn, but its page word must still take
// effect, because later textured rectangles use the current page. 0x1FF splits into x 15 (bits 0
// to 3), y 1 (bit 4), blend mode 3 (bits 5 and 6) and colour depth 3 (bits 7 and 8).
TEST_F(Gpu, TooLargeTexturedPolygonStillSetsThePage) {
  gp0({0x24000000u, xy(-512, 0), 0, xy(512, 0), 0x01FF0000u, xy(0, 10), 0});
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(gpu_state.texpage_x, 15u);
  EXPECT_EQ(gpu_state.texpage_y, 1u);
  EXPECT_EQ(gpu_state.semi_transparency, 3u);
  EXPECT_EQ(gpu_state.texpage_colors, 3u);
}

// The backend draws with whatever blend and tint it was last given, so both must arrive before the
// first triangle. The third vertex at x 3 keeps the quad from being a rectangle, which forces the
// two-triangle path, and the depths and precise calls are repeated for each half. Page 0x0040 has
// 2 in bits 5 and 6, hence blend(1,2); colour 0x102030 has red in its low byte, hence
// tint(48,32,16,0).
TEST_F(Gpu, BlendAndTintPrecedeTheDraw) {
  // State calls enter the list only with this switch on. The Streams cases leave it off, which is
  // why a semi-transparent quad there lists no blend call.
  record_state_calls = true;
  gp0({0x2E102030u, xy(0, 0), 0, xy(10, 0), 0x00400000u, xy(3, 10), 0x0A00u, xy(10, 10), 0x0A0Au});
  const Calls want = {"blend(1,2)", "tint(48,32,16,0)", "depths(0)", "precise(0)", "depths(0)",
                      "tex_tri(0,0,0,0,10,0,0,0,3,10,0,10,0,0,0x040)",
                      "depths(0)",  "precise(0)",       "depths(0)",
                      "tex_tri(3,10,0,10,10,0,0,0,10,10,10,10,0,0,0x040)"};
  EXPECT_EQ(calls, want);
}

// Each field is given more set bits than a typical command to show its width and sign. Top is
// 0xFFC00 >> 10 = 1023, both 11-bit offsets of 0x7FF sign-extend to -1, and the texture window
// keeps 20 of its 24 bits. The area call carries all four edges, so the three that this stream
// does not set show the values they already had.
TEST_F(Gpu, EnvironmentCommandsSetTheState) {
  record_state_calls = true;
  gp0({0xE3000000u | 0x000FFC00u, 0xE5000000u | 0x003FFFFFu, 0xE6000002u, 0xE2FFFFFFu});
  EXPECT_EQ(gpu_state.draw_area_top, 1023);
  EXPECT_EQ(gpu_state.draw_offset_x, -1);
  EXPECT_EQ(gpu_state.draw_offset_y, -1);
  EXPECT_EQ(gpu_state.check_mask_bit, 1u);
  EXPECT_EQ(gpu_state.texture_window_value, 0xFFFFFu);
  const Calls want = {"area(0,1023,1023,511)", "offset(-1,-1)", "mask(0,1)", "window(0xFFFFF)"};
  EXPECT_EQ(calls, want);
}

// The counters are running totals, so the test compares differences. Seven commands go in and only
// four are counted by class: 0x10, 0xE0 and 0xFF add to no class, though 0x10 still appears in the
// count per opcode. No polygon, line or rectangle is sent, so the third counter, for draws, must
// stand still.
TEST_F(Gpu, ClassCountersAndNoOperations) {
  uint64_t before[5], after[5];
  gpu_gp0_class_counts(&before[0], &before[1], &before[2], &before[3], &before[4]);
  const uint32_t op10 = gpu_opcode_count(0x10);
  gp0({0x01000000u, 0x10000000u, 0xE0000000u, 0xFF000000u, 0x02000000u, 0, 0x00010010u, 0xC0000000u, 0, 0x00010001u,
       0xE1000000u});
  gpu_gp0_class_counts(&after[0], &after[1], &after[2], &after[3], &after[4]);
  EXPECT_EQ(after[0] - before[0], 1u) << "only 0x01 counts as a no-operation";
  EXPECT_EQ(after[1] - before[1], 1u);
  EXPECT_EQ(after[2] - before[2], 0u);
  EXPECT_EQ(after[3] - before[3], 1u);
  EXPECT_EQ(after[4] - before[4], 1u) << "VRAM-to-CPU counts as a copy";
  EXPECT_EQ(gpu_opcode_count(0x10) - op10, 1u);
}

// A drawing command adds one record while the census is on, and the draw-mode word after it adds
// none. Switching the census off stops the counting without clearing the total, so the second
// comparison still uses the first starting value.
TEST_F(Gpu, CensusRecordsDrawingCommands) {
  ws_census_enable(1);
  const uint64_t before = ws_census_count();
  gp0({0x20000000u, xy(5, 6), xy(-7, 0), xy(9, 0), 0xE1000000u});
  EXPECT_EQ(ws_census_count() - before, 1u);
  ws_census_enable(0);
  gp0({0x20000000u, xy(5, 6), xy(-7, 0), xy(9, 0)});
  EXPECT_EQ(ws_census_count() - before, 1u);
  // The switch outlives this test, so it is left on for whatever runs next.
  ws_census_enable(1);
}

}  // namespace
}  // namespace gpu_test
