#include "gpu/widescreen/ws_adjust.h"

void ws_squash_polygon(int32_t*, int32_t*, int) {}
void ws_shift_polygon(int32_t*, int) {}
int ws_stretch_quad(int32_t*, int32_t*) { return 0; }
void ws_squash_quad(int32_t*, int32_t*) {}
void ws_place_quad(int32_t*) {}
void ws_widen_edge_quad(int32_t*, int32_t*) {}
void ws_widen_full_rect(int32_t*, int32_t*, int32_t*, int32_t*) {}
int ws_squash_sprite(int32_t*, int32_t*, int32_t*, int32_t*) { return 0; }
int32_t ws_squash_sprite_x(int32_t*, int32_t*, int32_t, int32_t*) { return 0; }
int32_t ws_sprite_shift(int32_t, int32_t) { return 0; }
int ws_squash_anchor(int32_t*) { return 0; }
int32_t ws_draw_area_extra() { return 0; }

#include <algorithm>

#include "gpu/core/gpu_state.h"
#include "gpu/gpu_ports.h"
#include "gpu/widescreen/ws_engine.h"

int32_t ws_squash_x(int32_t x, int32_t anchor) {
  const int64_t num = ws_engine.ratio_den, den = ws_engine.ratio_num > 0 ? ws_engine.ratio_num : 1;
  const int64_t a = static_cast<int64_t>(x - anchor) * num;
  return anchor + static_cast<int32_t>((a + (a < 0 ? -(den / 2) : den / 2)) / den);
}

int32_t ws_squash_width(int32_t w) {
  const int64_t num = ws_engine.ratio_den, den = ws_engine.ratio_num > 0 ? ws_engine.ratio_num : 1;
  return std::max<int32_t>(1, static_cast<int32_t>((static_cast<int64_t>(w) * num + den / 2) / den));
}

void ws_widened_area_x(int32_t* left, int32_t* right) {
  *left = gpu_state.draw_area_left;
  *right = gpu_state.draw_area_right;
  const int32_t e = ws_draw_area_extra();
  if (e <= 0) return;
  DisplayInfo d;
  gpu_display_info(&d);
  const int32_t w = d.width ? d.width : 320;
  const int32_t s = 0;  // first split value of the command's wide margins
  const int32_t l = *left;
  *left = std::min(l, l - e - std::max(s, 0));
  *right = std::max(*right, l + w + e - 1 - std::min(s, 0));
}
