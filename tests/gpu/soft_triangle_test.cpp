// Triangle coverage (the fill rule), shading, texturing and the one-shot inputs.
#include "soft_fixture.h"

using SoftTriangle = SoftRasterTest;

// With vertices (0,0), (4,0) and (0,4), row y covers columns 0 to 3 - y. The right and bottom
// edges are exclusive, so row 4 and the pixel under vertex (4,0) stay empty.
TEST_F(SoftTriangle, RightTriangleFillsFourThreeTwoOnePixels) {
  sw_draw_flat_triangle(0, 0, 4, 0, 0, 4, 0x001F);
  EXPECT_EQ(picture(0, 0, 6, 6), (std::vector<std::string>{"####..", "###...", "##....", "#.....", "......",
                                                              "......"}));
  // 4 + 3 + 2 + 1 = 10. The count also sees pixels outside the 6 x 6 picture, so a stray write
  // elsewhere in VRAM fails here.
  EXPECT_EQ(count_nonzero(), 10);
  EXPECT_EQ(px(0, 0), 0x001F);
}

TEST_F(SoftTriangle, VertexOrderDoesNotChangeCoverage) {
  // All six orders of the same three points: the first three rows are rotations of one winding,
  // the last three of the opposite winding.
  const int pts[6][6] = {{0, 0, 4, 0, 0, 4}, {4, 0, 0, 4, 0, 0}, {0, 4, 0, 0, 4, 0},
                         {0, 0, 0, 4, 4, 0}, {4, 0, 0, 0, 0, 4}, {0, 4, 4, 0, 0, 0}};
  for (const auto& p : pts) {
    // Without the clear, pixels left by the previous order would hide any that this order misses.
    std::fill(std::begin(vram_->pixels), std::end(vram_->pixels), uint16_t{0});
    sw_draw_flat_triangle(p[0], p[1], p[2], p[3], p[4], p[5], 1);
    EXPECT_EQ(picture(0, 0, 5, 5), (std::vector<std::string>{"####.", "###..", "##...", "#....", "....."}));
  }
}

TEST_F(SoftTriangle, SharedEdgeOfASquareIsDrawnExactlyOnce) {
  // Additive blending of red 1: a pixel drawn twice would read 2, a gap 0.
  sw_set_blend_mode(1, 1);
  // This half covers 8 - y pixels in row y, 36 in all. The second half must supply exactly the
  // other 28 of the 64, including none in row 0.
  sw_draw_flat_triangle(0, 0, 8, 0, 0, 8, 1);
  sw_draw_flat_triangle(8, 0, 0, 8, 8, 8, 1);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(px(x, y), 1) << x << "," << y;
  // The loop looks only inside the square; the total shows that nothing landed in column 8, row 8
  // or beyond.
  EXPECT_EQ(count_nonzero(), 64);
}

TEST_F(SoftTriangle, SharedSlantedEdgeOfAQuadIsDrawnOnce) {
  // Additive blending is what lets the redraw below reveal overlap: a pixel reached twice reads 2,
  // where opaque drawing would leave 1.
  sw_set_blend_mode(1, 1);
  const int a[6] = {1, 1, 29, 4, 3, 23};
  const int b[6] = {29, 4, 3, 23, 31, 19};
  sw_draw_flat_triangle(a[0], a[1], a[2], a[3], a[4], a[5], 1);
  // Counting nonzero pixels after both draws gives the size of their union. One pixel common to
  // both triangles would make it first + second - 1, so equality means they share none.
  const int first = count_nonzero();
  sw_draw_flat_triangle(b[0], b[1], b[2], b[3], b[4], b[5], 1);
  const int both = count_nonzero();
  // The second triangle has to be counted alone, so the first must be gone before it is drawn.
  std::fill(std::begin(vram_->pixels), std::end(vram_->pixels), uint16_t{0});
  sw_draw_flat_triangle(b[0], b[1], b[2], b[3], b[4], b[5], 1);
  const int second = count_nonzero();
  EXPECT_EQ(first + second, both);  // disjoint
  // Redraw both and confirm no pixel was reached twice.
  std::fill(std::begin(vram_->pixels), std::end(vram_->pixels), uint16_t{0});
  sw_draw_flat_triangle(a[0], a[1], a[2], a[3], a[4], a[5], 1);
  sw_draw_flat_triangle(b[0], b[1], b[2], b[3], b[4], b[5], 1);
  // ASSERT stops at the first bad pixel instead of reporting a failure for each one in VRAM.
  for (uint16_t p : vram_->pixels) ASSERT_LE(p, 1);
  // Along the shared edge every row of the quad is one unbroken run.
  for (int y = 4; y < 19; ++y) {
    // Three scans skip the empty left part, the drawn run and the empty right part. With a hole at
    // column 10 the last scan would stop at column 11, short of 40. The limit 40 lies past the
    // quad's largest x, 31.
    int x = 0;
    while (x < 40 && !px(x, y)) ++x;
    while (x < 40 && px(x, y)) ++x;
    while (x < 40 && !px(x, y)) ++x;
    EXPECT_EQ(x, 40) << "row " << y << " has a gap";
  }
}

TEST_F(SoftTriangle, DegenerateTrianglesDrawNothing) {
  // All three points lie on row 5, so the triangle has no height.
  sw_draw_flat_triangle(0, 5, 10, 5, 20, 5, 0x7FFF);
  EXPECT_EQ(count_nonzero(), 0);
  px(300, 300) = 0x1234;  // a texel
  sw_set_precise_vertices(1, 0, 0, 0, 0, 0, 0);
  sw_set_vertex_depths(1, 1.0f, 1.0f, 1.0f);
  // These vertices span ten rows but lie on the diagonal x = y, so the area is zero although the
  // height is not. The count stays 1 for the pixel set by hand.
  sw_draw_textured_triangle(0, 0, 0, 0, 5, 5, 4, 4, 10, 10, 8, 8, 0, 0, 0x100 | 4);
  EXPECT_EQ(count_nonzero(), 1);
  // The precise vertices and depths belong to one triangle only. They must be used up even when it
  // draws nothing, or they would be applied to the next one.
  EXPECT_EQ(sw_state.precise_valid, 0);
  EXPECT_EQ(sw_state.depth_valid, 0);
}

TEST_F(SoftTriangle, ClippedToTheDrawArea) {
  // The bounds are left, top, right, bottom, and the last two are inclusive: columns 2 to 3, rows
  // 1 to 2.
  sw_set_draw_area(2, 1, 3, 2);
  sw_draw_flat_triangle(0, 0, 8, 0, 0, 8, 1);
  EXPECT_EQ(picture(0, 0, 5, 4), (std::vector<std::string>{".....", "..##.", "..##.", "....."}));
}

TEST_F(SoftTriangle, NegativeCoordinatesAreClipped) {
  sw_draw_flat_triangle(-10, -10, 6, -10, -10, 6, 1);
  // Row y: columns -10 .. (6 - (y + 10)) - 1 → row 0 reaches column -5: nothing; the corner stays empty.
  EXPECT_EQ(count_nonzero(), 0);
  // The long edge is now x + y = 10, so row 0 keeps columns 0 to 9 and row 1 columns 0 to 8.
  sw_draw_flat_triangle(-10, -10, 20, -10, -10, 20, 1);
  EXPECT_EQ(picture(0, 0, 12, 2), (std::vector<std::string>{"##########..", "#########..."}));
}

TEST_F(SoftTriangle, EqualVertexColoursShadeFlat) {
  const uint16_t c = rgb15(17, 9, 30);
  sw_draw_shaded_triangle(0, 0, c, 40, 3, c, 7, 33, c);
  int drawn = 0;
  for (uint16_t p : vram_->pixels) {
    if (p) {
      ++drawn;
      // An exact match in each drawn pixel leaves no room for a channel to drift by even one step
      // during interpolation.
      ASSERT_EQ(p, c);
    }
  }
  // The triangle's area is (40 * 33 - 3 * 7) / 2 = 649.5. The lower bound keeps the loop above
  // from passing on an empty picture.
  EXPECT_GT(drawn, 400);
}

TEST_F(SoftTriangle, ShadedSpanInterpolatesAcross) {
  // A wide right triangle: row 0 goes from red 0 at x 0 towards red 31 at x 32.
  sw_draw_shaded_triangle(0, 0, rgb15(0, 0, 0), 32, 0, rgb15(31, 0, 0), 0, 2, rgb15(0, 0, 0));
  // Row 0: long edge (0,0)-(0,2) colour 0; short lower edge (32,0)-(0,2) colour 31 at row 0; span 0..31.
  for (int x = 0; x < 32; ++x) EXPECT_EQ(px(x, 0) & 31, x < 1 ? 0 : (x * 31) / 32) << x;
}

TEST_F(SoftTriangle, TexturedTriangleCopiesDirectTexels) {
  // 15-bit page at column 512: texel (u, v) = u + 1 + (v << 5).
  for (int v = 0; v < 16; ++v)
    for (int u = 0; u < 16; ++u) px(512 + u, v) = static_cast<uint16_t>(u + 1 + (v << 5));
  const uint32_t texpage = 0x100 | 8;  // depth 2, page x 8 * 64
  // The texture coordinates grow by one per pixel, so pixel (100 + x, 100 + y) takes texel (x, y).
  sw_draw_textured_triangle(100, 100, 0, 0, 116, 100, 16, 0, 100, 116, 0, 16, 0, 0, texpage);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16 - y; ++x) EXPECT_EQ(px(100 + x, 100 + y), x + 1 + (y << 5)) << x << "," << y;
  EXPECT_EQ(px(116 - 0, 100), 0);
}

TEST_F(SoftTriangle, TexturedShadedModulatesPerVertex) {
  // Filling row 0 is enough, since v is 0 at every vertex of the three triangles below.
  for (int u = 0; u < 32; ++u) px(512 + u, 0) = rgb15(16, 16, 16);
  // 24-bit colour 0x808080 → five-bit 16: unchanged; 0xF8F8F8 → 31: 16 * 31 = 496 saturates to 31.
  sw_draw_textured_shaded_triangle(0, 10, 0, 0, 0x808080, 8, 10, 8, 0, 0x808080, 0, 12, 0, 0, 0x808080, 0, 0,
                                   0x100 | 8, 0);
  EXPECT_EQ(px(0, 10), rgb15(16, 16, 16));
  sw_draw_textured_shaded_triangle(0, 20, 0, 0, 0xF8F8F8, 8, 20, 8, 0, 0xF8F8F8, 0, 22, 0, 0, 0xF8F8F8, 0, 0,
                                   0x100 | 8, 0);
  EXPECT_EQ(px(0, 20), rgb15(31, 31, 31));
  // Modulated by black the texel would become 0, so 16 can only come from the raw path.
  sw_draw_textured_shaded_triangle(0, 30, 0, 0, 0x000000, 8, 30, 8, 0, 0, 0, 32, 0, 0, 0, 0, 0, 0x100 | 8, 1);
  EXPECT_EQ(px(0, 30), rgb15(16, 16, 16));  // raw ignores the colours
}

TEST_F(SoftTriangle, PreciseVerticesOnlyMoveTheHighResolutionPass) {
  sw_set_scale(2);
  // Native vertices (0,0),(4,0),(0,4); precise ones one pixel to the right (16.16).
  sw_set_precise_vertices(1, 1 << 16, 0, 5 << 16, 0, 1 << 16, 4 << 16);
  // The native pass keeps the integer vertices; the doubled pass turns the precise x of 1.0 into
  // column 2.
  sw_draw_flat_triangle(0, 0, 4, 0, 0, 4, 1);
  EXPECT_EQ(px(0, 0), 1);
  EXPECT_EQ(hires_px(0, 0), 0);  // moved right by 2 high-resolution pixels
  EXPECT_EQ(hires_px(2, 0), 1);
  EXPECT_EQ(sw_state.precise_valid, 0);
  // If the precise vertices were still held, this triangle's high-resolution copy would land at
  // row 0 instead of row 20.
  sw_draw_flat_triangle(0, 10, 4, 10, 0, 14, 1);
  EXPECT_EQ(hires_px(0, 20), 1);  // integer vertices again
}

TEST_F(SoftTriangle, UvBoxExcludesTheUndrawnSideOnlyForOneAxisGradients) {
  const TriPoint p[3] = {{0, 0}, {16, 0}, {0, 16}};
  // u follows x alone and v follows y alone. The value 16 is then reached only on the exclusive
  // edge, and the box can stop at 15.
  const int32_t u[3] = {0, 16, 0}, v[3] = {0, 0, 16};
  UvClampBox box = sw_triangle_uv_box(p, u, v, 0);
  EXPECT_EQ(box.umin, 0);
  EXPECT_EQ(box.umax, 15);
  EXPECT_EQ(box.vmin, 0);
  EXPECT_EQ(box.vmax, 15);
  const int32_t u2[3] = {0, 16, 4};  // u changes along both axes
  box = sw_triangle_uv_box(p, u2, v, 0);
  EXPECT_EQ(box.umin, 0);
  EXPECT_EQ(box.umax, 16);
  box = sw_triangle_uv_box(p, u, v, 1);  // with depths: plain extremes
  EXPECT_EQ(box.umax, 16);
  // Coordinates wrap at 256, so 250 to 260 touches both ends of the page. No single range
  // describes that, and the box opens to the full 0 to 255.
  const int32_t wrap[3] = {250, 260, 250};
  box = sw_triangle_uv_box(p, wrap, v, 1);
  EXPECT_EQ(box.umin, 0);
  EXPECT_EQ(box.umax, 255);
}

TEST_F(SoftTriangle, PerspectiveWeightsWithEqualDepthsMatchAffine) {
  // Adding 1 keeps each texel nonzero and distinct, so a sample shifted by one column shows up.
  for (int u = 0; u < 64; ++u) px(512 + u, 0) = static_cast<uint16_t>(u + 1);
  sw_draw_textured_triangle(0, 0, 0, 0, 64, 0, 64, 0, 0, 2, 0, 0, 0, 0, 0x100 | 8);
  std::vector<uint16_t> affine(vram_->pixels, vram_->pixels + 64);
  std::fill(vram_->pixels, vram_->pixels + 64, uint16_t{0});
  // Equal depths cancel out of the perspective division, which must then give the affine result
  // texel for texel.
  EXPECT_EQ(sw_set_vertex_depths(1, 0.5f, 0.5f, 0.5f), 1);
  sw_draw_textured_triangle(0, 0, 0, 0, 64, 0, 64, 0, 0, 2, 0, 0, 0, 0, 0x100 | 8);
  EXPECT_EQ(std::vector<uint16_t>(vram_->pixels, vram_->pixels + 64), affine);
  EXPECT_EQ(sw_state.depth_valid, 0);
}
