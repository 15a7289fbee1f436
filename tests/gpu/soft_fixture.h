// A freshly reset software rasteriser over a private video memory, shared by the soft_* tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "gpu/soft/line_raster.h"
#include "gpu/soft/pixel_pipeline.h"
#include "gpu/soft/raster_state.h"
#include "gpu/soft/rect_raster.h"
#include "gpu/software_raster.h"
#include "gpu/soft/triangle_raster.h"
#include "gpu/soft/vram_dirty.h"
#include "gpu/soft/vram_transfer.h"
#include "gpu/soft/wide_cache.h"

// Gives each test a zeroed video memory of its own, bound to a rasteriser whose state is global
// and would otherwise carry over. SetUp resets plain mode and scale itself because sw_init keeps
// both, then clears the per-triangle state and turns dirty tracking off. TearDown goes back to
// scale 1, drops the wide size and unbinds the memory while vram_ still owns it.
class SoftRasterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vram_ = std::make_unique<Vram>();
    std::fill(std::begin(vram_->pixels), std::end(vram_->pixels), uint16_t{0});
    sw_set_plain_mode(0);
    sw_set_scale(1);
    sw_set_wide_size(0, 0);
    sw_set_wide_view(0, 0, 0, 0);
    sw_init(vram_.get());
    sw_state.precise_valid = 0;
    sw_state.depth_valid = 0;
    sw_state.perspective_count = 0;
    sw_state.uv_box = UvClampBox{0, 255, 0, 255};
    vram_dirty_enable(false);
  }
  void TearDown() override {
    sw_set_scale(1);
    sw_set_wide_size(0, 0);
    sw_bind_vram(nullptr);
  }

  // Direct access to native memory: a store here marks no dirty row.
  uint16_t& px(int x, int y) { return vram_->pixels[y * kVramWidth + x]; }
  // Only valid above scale 1, where the high resolution buffer exists.
  uint16_t hires_px(int x, int y) { return sw_state.hires.pixels[y * sw_state.hires.hires_width + x]; }

  // The rows of a native rectangle as text: '.' for 0, '#' for anything else.
  std::vector<std::string> picture(int x, int y, int w, int h) {
    std::vector<std::string> rows;
    for (int r = 0; r < h; ++r) {
      std::string row;
      for (int c = 0; c < w; ++c) row += px(x + c, y + r) ? '#' : '.';
      rows.push_back(row);
    }
    return rows;
  }

  int count_nonzero() {
    int n = 0;
    for (uint16_t p : vram_->pixels) n += p != 0;
    return n;
  }

  std::unique_ptr<Vram> vram_;
};

// Components must be 0 to 31, as nothing is masked.
inline uint16_t rgb15(int r, int g, int b) { return static_cast<uint16_t>(r | (g << 5) | (b << 10)); }
