#include "gpu/widescreen/ws_engine.h"

#include "gpu/widescreen.h"

WsEngineState ws_engine{0, 1, 1, 0, 0, 0, 0, 0};

void ws_reset_trackers() {}
void ws_clear_tag_tables() {}
void ws_apply_wide_state() {}
bool ws_is_display_buffer_x(int32_t) { return false; }
bool ws_draw_is_tagged() { return false; }
void gpu_split_half_detect() {}

int ws_extra_per_side() { return 0; }
void ws_count_gte_projections(uint32_t) {}
int ws_frame_is_2d() { return 0; }
int ws_precise_nclip_active() { return 0; }
void gpu_set_precise_nclip(bool on) { ws_engine.precise_nclip = on ? 1 : 0; }
