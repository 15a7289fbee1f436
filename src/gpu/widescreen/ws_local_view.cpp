// The local viewport: one half of a vertically split 4:3 display becomes the view that is widened and
// presented, and the game's half-width values are rescaled at configured load sites. Also the own-view gate,
// which holds the engine's widening back outside the passes that own-view mods run.
#include <cstdint>

#include "gpu/core/gpu_state.h"
#include "gpu/gpu_ports.h"
#include "gpu/widescreen.h"
#include "gpu/widescreen/ws_engine.h"
#include "gpu/widescreen_handover.h"

namespace {

// Setters record which half of a split display is shown, and ws_local_viewport derives its left
// edge, width, widened width and margin from the current display at each call, keeping no cached
// geometry. The small accessors wrap that one function. Native-wide mode uses this geometry, while
// X-squash mode only rescales half-width values in ws_viewport_width.
WsLocalViewport g_setting{false, false, false, -1};
int32_t g_own_view_pass = 0;

}  // namespace

void ws_set_viewport_split(bool non_projection, bool split) {
  g_setting.split_non_projection = non_projection;
  // A split counts only together with the non-projection setting; alone it is stored as false.
  g_setting.split = non_projection && split;
  ws_decision_changed();
}

void ws_set_local_viewport(bool on, int32_t player) {
  g_setting.on = on;
  g_setting.player = on ? player : 0;
  ws_decision_changed();
  ws_apply_wide_state();
}

const WsLocalViewport& ws_local_view_setting() { return g_setting; }

int ws_local_viewport(int32_t* left_out, int32_t* width_out, int32_t* wide_width_out, int32_t* margin_out) {
  if (!g_setting.on || ws_engine.mode != 2 || !ws_aspect_wider() || !ws_viewport_state_open()) return 0;
  DisplayInfo d;
  gpu_display_info(&d);
  if (d.depth24 || d.disabled || d.width < 2 || (d.width & 1) != 0 || d.height == 0) return 0;
  const int64_t w = d.width, num = ws_engine.aspect_num, den = ws_engine.aspect_den;
  const int64_t h = w / 2;
  // The half is widened to the full display shape at full height, rounded to nearest. A 320-wide
  // display at 16:9 gives h = 160, wide = 427 and e = 267, so the reported width is the even 426
  // and the margin 133.
  const int64_t wide = (w * 3 * num + 2 * den) / (4 * den);
  const int64_t e = (wide > h ? wide : h) - h;
  const int64_t left = static_cast<int64_t>(d.display_x) + (g_setting.player == 1 ? h : 0);
  if (left_out != nullptr) *left_out = static_cast<int32_t>(left);
  if (width_out != nullptr) *width_out = static_cast<int32_t>(h);
  if (wide_width_out != nullptr) *wide_width_out = static_cast<int32_t>((h + e) & ~int64_t{1});
  if (margin_out != nullptr) *margin_out = static_cast<int32_t>(e / 2);
  // A gain below 2 pixels counts as inactive although the outputs were written, so callers must
  // test the result first.
  return e >= 2 ? 1 : 0;
}

bool ws_local_viewport_active() { return ws_local_viewport(nullptr, nullptr, nullptr, nullptr) != 0; }

int32_t ws_viewport_left() {
  int32_t left = 0;
  return ws_local_viewport(&left, nullptr, nullptr, nullptr) ? left : 0;
}

int32_t ws_viewport_wide_width() {
  int32_t wide = 0;
  return ws_local_viewport(nullptr, nullptr, &wide, nullptr) ? wide : 0;
}

int ws_is_viewport_width_site(uint32_t address) {
  return ws_site_listed(ws_handover().viewport_width_sites, address) ? 1 : 0;
}

int32_t ws_viewport_width(int32_t a) {
  if (!g_setting.on || ws_engine.mode != 1 || a <= 0 || !ws_viewport_state_open()) return a;
  DisplayInfo d;
  gpu_display_info(&d);
  // Only an exact half of the display width is rescaled.
  if (2 * static_cast<int64_t>(a) != d.width) return a;
  const int64_t rn = ws_engine.ratio_num, rd = ws_engine.ratio_den;
  // Rounded up: 160 at ratio 4:3 gives 214.
  return static_cast<int32_t>((a * rn + rd - 1) / rd);
}

void ws_set_own_view_pass(int32_t on) {
  g_own_view_pass = on != 0 ? 1 : 0;
  ws_decision_changed();
}
int32_t ws_own_view_gate() { return ws_handover().own_view_gate; }
bool ws_own_view_holds_back() { return ws_handover().own_view_gate != 0 && g_own_view_pass == 0; }
