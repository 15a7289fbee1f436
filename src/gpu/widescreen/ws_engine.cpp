#include "gpu/widescreen/ws_engine.h"

#include "gpu/commands/triangle_precision.h"
#include "gpu/gpu_ports.h"
#include "gpu/widescreen.h"

WsEngineState ws_engine{0, 1, 1, 0, 0, 0, 0, 0};

void ws_reset_trackers() {}
void ws_clear_tag_tables() {}
void ws_apply_wide_state() {}
bool ws_is_display_buffer_x(int32_t) { return false; }
bool ws_draw_is_tagged() { return false; }
void gpu_split_half_detect() {}

int ws_extra_per_side() { return 0; }
int32_t ws_base_width() {
  DisplayInfo d{};
  gpu_display_info(&d);
  return d.width != 0 ? d.width : 320;
}
void ws_count_gte_projections(uint32_t) {}
int ws_frame_is_2d() { return 0; }
int ws_precise_nclip_active() { return 0; }
void gpu_set_precise_nclip(bool on) {
  ws_engine.precise_nclip = on ? 1 : 0;
  gpu_precision_reevaluate();
}

namespace {
WsLocalViewport g_local_viewport{false, false, false, -1};
}  // namespace

void ws_set_auto_ui_squash(bool on) { ws_engine.auto_ui_squash = on ? 1 : 0; }
void ws_set_auto_ui_anchor(int32_t anchor) { ws_engine.auto_ui_anchor = anchor; }
void ws_set_gte_game_mode(bool on) { ws_engine.gte_game_mode = on ? 1 : 0; }
void ws_set_clear_reveal(bool on) { ws_engine.clear_reveal = on ? 1 : 0; }
WsHostSwitches ws_host_switches() {
  return {ws_engine.auto_ui_squash, ws_engine.auto_ui_anchor, ws_engine.gte_game_mode, ws_engine.precise_nclip,
          ws_engine.clear_reveal};
}
void ws_set_viewport_split(bool non_projection, bool split) {
  g_local_viewport.split_non_projection = non_projection;
  g_local_viewport.split = split;
}
void ws_set_local_viewport(bool on, int32_t player) {
  g_local_viewport.on = on;
  g_local_viewport.player = on ? player : 0;
}
const WsLocalViewport& ws_local_viewport() { return g_local_viewport; }
