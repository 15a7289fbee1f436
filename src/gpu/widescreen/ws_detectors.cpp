// Evidence the command stream leaves for the 2D-screen detector: how much of the 4:3 area and of the margins
// textured sprites cover, polygons that reach into the margins, and draw areas that cover half the display.
#include "gpu/widescreen/ws_detectors.h"

#include <algorithm>
#include <cstring>

#include "gpu/core/gpu_state.h"
#include "gpu/gpu_ports.h"
#include "gpu/widescreen/census.h"
#include "gpu/widescreen/ws_engine.h"
#include "gpu/widescreen/ws_tags.h"

SpriteCoverageGrid ws_grid{};
WsCoverageResult ws_coverage{};
// The -1000 wraps around, so at frame 0 the distance to the last flagged or confirmed frame is
// already 1000 and no recency test passes.
WsOffscreenCounter ws_offscreen{0xFFFFFFFFu, 0, 0, static_cast<uint32_t>(-1000), static_cast<uint32_t>(-1000)};

namespace {

void start_grid(uint32_t frame) {
  SpriteCoverageGrid& g = ws_grid;
  const WsView v = ws_view();
  g.active = g.armed = 1;
  g.frame = frame;
  g.view_width = v.width;
  g.height = v.height;
  g.extra = ws_extra_per_side();
  const int64_t t = static_cast<int64_t>(v.width) + 2 * static_cast<int64_t>(g.extra);
  // Columns are 8 pixels wide and start at the left margin's edge. A 320 view with 53 extra gives
  // t = 426, x0 = -53 and 54 columns. Above 8192 pixels the 1024 columns are centred on the view
  // instead, so the outer margins fall outside the grid.
  if (t <= 8192) {
    g.x0 = -g.extra;
    g.columns = static_cast<int32_t>((t + 7) / 8);
  } else {
    g.x0 = (v.width - 8192) / 2;
    g.columns = 1024;
  }
  g.columns = std::clamp(g.columns, 0, 1024);
  // At most 32 bands, one per mask bit. A height of 240 gives bands of 8 lines and 30 of them.
  g.band_height = std::max(1, (g.height + 31) >> 5);
  g.bands = std::min(32, (g.height + g.band_height - 1) / g.band_height);
  g.rect_count = 0;
  g.min_left = 2147483647;
  g.max_right = -2147483647 - 1;
  std::memset(g.masks, 0, sizeof g.masks);
}

// Rounds an edge to the nearest column boundary, so small misalignments do not matter: offsets 0
// to 4 from x0 give column 0, offsets 5 to 12 give column 1. Anything left of the grid becomes 0;
// the upper cap keeps the result within 32 bits.
int32_t column_of(int32_t x, int32_t x0) {
  const int64_t v = static_cast<int64_t>(x) - x0 + 3;
  return v < 0 ? 0 : static_cast<int32_t>(std::min<int64_t>(v / 8, 1 << 30));
}

}  // namespace

void ws_coverage_step(uint32_t op) {
  SpriteCoverageGrid& g = ws_grid;
  const uint32_t f = gpu_frame_number();
  if (!g.active || g.frame != f) {
    if (g.active) {
      // A frame number that ran backwards makes the old result meaningless, so it is dropped
      // together with its latch. Otherwise a grid that is still armed gets its evaluation here,
      // before start_grid wipes it.
      if (static_cast<int32_t>(f - g.frame) < 0) {
        const WsCoverageResult cleared{};
        ws_coverage = cleared;
        ws_decision_changed();
      } else if (g.armed) {
        ws_coverage_evaluate();
      }
    }
    start_grid(f);
  }
  // The first command below the rectangle opcodes closes the grid for this frame. It is evaluated
  // once, and later sprites are refused by ws_coverage_add because armed is 0, so only sprites
  // drawn before it count.
  if (op < 0x60) {
    if (g.armed) {
      g.armed = 0;
      ws_coverage_evaluate();
    }
    return;
  }
  const uint32_t* c = gpu_state.gp0_cmd_buf;
  // Bit 26 of the command word is the texture flag; untextured rectangles, tagged draws and draws
  // with a class other than 0 are no evidence.
  if ((c[0] & (1u << 26)) == 0 || ws_draw_is_tagged() || ws_draw_class() != 0) return;
  const int32_t x = gpu_sext11(c[1]), y = gpu_sext11(c[1] >> 16);
  int32_t w = 1, h = 1;
  // Variable-size sprites carry their size in the fourth word. For the others opcode bits 3 and 4
  // select the fixed size, with 1x1 left as the default.
  if (op >= 0x64 && op <= 0x67) {
    w = static_cast<int32_t>(c[3] & 0x3FFu);
    h = static_cast<int32_t>((c[3] >> 16) & 0x1FFu);
  } else if (((op >> 3) & 3u) == 2) {
    w = h = 8;
  } else if (((op >> 3) & 3u) == 3) {
    w = h = 16;
  }
  ws_coverage_add(x, y, x + w, y + h);
}

void ws_coverage_add(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  SpriteCoverageGrid& g = ws_grid;
  if (y0 >= y1 || x0 >= x1 || !g.active || !g.armed) return;
  ++g.rect_count;
  g.min_left = std::min(g.min_left, x0);
  g.max_right = std::max(g.max_right, x1);
  const int32_t first = column_of(x0, g.x0);
  const int32_t last = std::min(column_of(x1, g.x0), g.columns);
  uint32_t bits = 0;
  for (int32_t b = 0; b < g.bands; ++b) {
    // A band counts as covered when its centre line lies inside the rectangle. With 8-line bands,
    // band 2 has its centre at 20: a bottom of 20 misses it, 21 covers it.
    const int32_t centre = b * g.band_height + g.band_height / 2;
    if (centre >= y0 && centre < y1) bits |= 1u << b;
  }
  for (int32_t col = first; col < last; ++col) g.masks[col] |= bits;
}

void ws_coverage_evaluate() {
  const SpriteCoverageGrid& g = ws_grid;
  WsCoverageResult& r = ws_coverage;
  if (!g.active || g.rect_count < 1 || g.extra < 1 || g.view_width < 1 || g.height < 1) return;
  // The columns of the unwidened view. With x0 = -53 and a 320 view they run from 7 to 47, so 30
  // bands give an area of 1200 cells, and 1080 set cells reach the 90 percent needed.
  const int32_t l0 = std::clamp(column_of(0, g.x0), 0, g.columns);
  const int32_t r0 = std::clamp(column_of(g.view_width, g.x0), 0, g.columns);
  const int64_t area = static_cast<int64_t>(g.bands) * (r0 - l0);
  int64_t t = 0;
  int32_t per_band[32] = {};
  for (int32_t c = l0; c < r0; ++c) {
    for (int32_t b = 0; b < g.bands; ++b) {
      if (g.masks[c] & (1u << b)) {
        ++t;
        ++per_band[b];
      }
    }
  }
  ++r.evaluations;
  r.frame = static_cast<int32_t>(g.frame);
  r.rect_count = g.rect_count;
  r.min_left = g.min_left;
  r.max_right = g.max_right;
  r.extra = g.extra;
  if (area == 0) {
    r.covered = r.margins_open = r.coverage_pct = r.left_pct = r.right_pct = 0;
    return;
  }
  r.coverage_pct = static_cast<int32_t>(t * 100 / area);
  r.covered = t * 100 >= area * 90 ? 1 : 0;
  if (!r.covered) {
    r.margins_open = 0;
    return;
  }
  // Only bands that are themselves 90 percent covered inside the view are tested in the margins,
  // so a band the picture leaves empty does not count as a margin gap.
  uint32_t full = 0;
  int32_t full_count = 0;
  for (int32_t b = 0; b < g.bands; ++b) {
    if (static_cast<int64_t>(per_band[b]) * 100 >= static_cast<int64_t>(r0 - l0) * 90) {
      full |= 1u << b;
      ++full_count;
    }
  }
  // Returns true when at least one tested cell is unset. With no cells to test the percentage is
  // 100 and nothing is missing.
  auto margin = [&](int32_t from, int32_t to, int32_t* pct) {
    int64_t set = 0, possible = 0;
    for (int32_t c = from; c < to; ++c) {
      set += __builtin_popcount(g.masks[c] & full);
      possible += full_count;
    }
    *pct = possible == 0 ? 100 : static_cast<int32_t>(set * 100 / possible);
    return set < possible;
  };
  const bool left_missing = margin(0, l0, &r.left_pct);
  const bool right_missing = margin(r0, g.columns, &r.right_pct);
  if (left_missing || right_missing) {
    r.margins_open = 1;
  } else {
    // Filled cells prove nothing about pixels the grid does not reach, so each side must also be
    // reached by the grid itself or by the outermost sprite edge.
    const int64_t wide_right = static_cast<int64_t>(g.view_width) + g.extra;
    const bool left = g.x0 <= -g.extra || g.min_left <= -g.extra;
    const bool right = static_cast<int64_t>(g.x0) + 8 * g.columns >= wide_right || g.max_right >= wide_right;
    r.margins_open = left && right ? 0 : 1;
  }
  if (!r.margins_open) return;
  ++r.qualifying;
  const int32_t frame = static_cast<int32_t>(g.frame);
  // Latching takes two qualifying evaluations at most 6 frames apart. After a longer gap only
  // last_qualifying moves on, so it no longer equals latch_frame and raw_2d_decision ignores the
  // old latch.
  if (r.latch_seen && static_cast<uint32_t>(frame - r.last_qualifying) <= 6) {
    r.latched = 1;
    r.latch_frame = frame;
  }
  r.last_qualifying = frame;
  r.latch_seen = 1;
  ws_decision_changed();
}

void ws_offscreen_step(uint32_t op) {
  int32_t xmin = 0, xmax = 0;
  gp0_vertex_x_range(op, &xmin, &xmax);
  const int32_t w = ws_view().width;
  // Polygons may stick out 24 pixels on either side before they count as off-screen.
  if (xmin >= -24 && xmax <= w + 24) return;
  WsOffscreenCounter& o = ws_offscreen;
  const uint32_t f = gpu_frame_number();
  if (o.frame == f) {
    ++o.count;
    // The fourth off-screen polygon flags the frame, once. Two flagged frames in a row confirm, so
    // a burst in a single frame has no effect on the decision.
    if (o.count > 3 && o.last_flagged != f) {
      if (o.last_flagged == f - 1) {
        o.confirmed = f;
        ws_decision_changed();
      }
      o.last_flagged = f;
    }
    return;
  }
  // The previous count is kept only if it belongs to the frame directly before; after a gap it is
  // 0.
  o.prev_count = o.frame == f - 1 ? o.count : 0;
  o.count = 1;
  o.frame = f;
}

void gpu_split_half_detect() {
  DisplayInfo d;
  gpu_display_info(&d);
  const GpuState& s = gpu_state;
  const int32_t x = d.display_x, y = d.display_y, w = d.width, h = d.height;
  if ((w & 1) || h < 128 || w < 256 || d.depth24 || d.disabled || x + w > 1024 || y + h > 512) return;
  if (s.draw_area_left >= s.draw_area_right || s.draw_area_top >= s.draw_area_bottom) return;
  SplitDetector& sp = gpu_split;
  // Edge tolerance: 8 pixels for narrow displays, otherwise a 32nd of the width, so 10 at 320 and
  // 20 at 640.
  const int32_t t = w < 288 ? 8 : w / 32;
  // Halves seen at another display size do not combine with those of the new one.
  if ((sp.split_display_width != 0 || sp.split_display_height != 0) &&
      (sp.split_display_width != w || sp.split_display_height != h)) {
    sp.left_half_seen = sp.right_half_seen = 0;
  }
  sp.split_display_width = static_cast<uint16_t>(w);
  sp.split_display_height = static_cast<uint16_t>(h);
  const int32_t m = x + w / 2, left = s.draw_area_left, right = s.draw_area_right;
  // The right edge of the draw area is inclusive, hence the -1. For a 320 display at x 0, the left
  // half needs left up to 10 and right from 149 to 169; the right half needs left from 150 to 170
  // and right from 309.
  if (left <= x + t && right >= m - t - 1 && right <= m + t - 1) sp.left_half_seen = 1;
  if (left >= m - t && left <= m + t && right >= x + w - 1 - t) sp.right_half_seen = 1;
}

void ws_detectors_reset(uint32_t frame) {
  std::memset(&ws_grid, 0, sizeof ws_grid);
  const WsCoverageResult cleared{};
  ws_coverage = cleared;
  ws_offscreen = WsOffscreenCounter{0xFFFFFFFFu, 0, 0, frame - 1000, frame - 1000};
}
