// The widescreen engine's mode, aspect and margins, and the per-frame decision whether the current frame is a 2D
// screen (title, menu, movie, loading screen) that must not be widened.
#include "gpu/widescreen/ws_engine.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <numeric>

#include "core/bus.h"
#include "gpu/commands/triangle_precision.h"
#include "gpu/core/gpu_state.h"
#include "gpu/gpu_ports.h"
#include "gpu/renderer.h"
#include "gpu/widescreen/ot_prescan.h"
#include "gpu/widescreen/ws_aspect_cone.h"
#include "gpu/widescreen/ws_bg2d.h"
#include "gpu/widescreen/ws_detectors.h"
#include "gpu/widescreen/ws_ui_groups.h"
#include "gpu/widescreen_handover.h"
#include "gte/frame_widening.h"
#include "mdec/mdec.h"

WsEngineState ws_engine = WS_ENGINE_DEFAULTS;

namespace {

// Wraps to 1000 frames before frame 0, so the unsigned "frames since" tests start out as long ago.
constexpr uint32_t kNever = static_cast<uint32_t>(-1000);
constexpr WsTrackers kTrackersAtStart{0xFFFFFFFFu, 0, 0, kNever, kNever, kNever, kNever, 0, 0, 0, 0, 0,
                                      0xFFFFFFFFu, 0, 0, 1, 0, 0};

// "PSX_WS_FORCE_2D": read once, on first use.
bool force_2d_override() {
  static const bool on = [] {
    const char* v = std::getenv("PSX_WS_FORCE_2D");
    return v != nullptr && v[0] == '1';
  }();
  return on;
}

// The displayed area's geometry, worked out again only after a GP1 command or a reset (it changes with nothing
// else), since every widened primitive asks for it.
struct DisplayMemo {
  bool valid;
  uint64_t gp1;
  uint32_t epoch;
  int32_t width, height;
};
DisplayMemo g_display{false, 0, 0, 0, 0};
uint32_t g_display_epoch = 0;

// The shared source of display size for the margin and view functions. The memo holds as long as
// neither the GP1 write count nor the reset epoch has moved. A zero width or height is replaced by
// 320 or 240, so callers can divide the view without checking for zero.
const DisplayMemo& display_memo() {
  if (!g_display.valid || g_display.gp1 != gpu_extra.gp1_writes || g_display.epoch != g_display_epoch) {
    DisplayInfo d;
    gpu_display_info(&d);
    g_display = DisplayMemo{true, gpu_extra.gp1_writes, g_display_epoch, d.width != 0 ? d.width : 320,
                            d.height != 0 ? d.height : 240};
  }
  return g_display;
}

int32_t display_width_or_320() { return display_memo().width; }

bool gameplay_viewport_rule() {
  const WsLocalViewport& lv = ws_local_view_setting();
  return lv.on && lv.split && ws_viewport_state_open();
}

// The history of off-screen polygon bursts and heavy projection frames decides when no switch does.
int history_decision(uint32_t f) {
  WsTrackers& t = ws_trackers;
  // A frame number lower than at the last evaluation means the hold belongs to another timeline,
  // so it is dropped.
  if (t.evaluated && static_cast<int32_t>(f) < static_cast<int32_t>(t.last_eval_frame)) t.hold = 0;
  t.evaluated = 1;
  t.last_eval_frame = f;
  // A confirmed off-screen burst is what starts the hold, and it keeps renewing it for 6 frames.
  if (f - ws_offscreen.confirmed <= 6) {
    t.hold = 1;
    t.hold_frame = f;
    return 0;
  }
  // Heavy projection frames only prolong a hold that already exists; they cannot start one.
  if (t.hold && f - t.last_48_proj < 3) {
    t.hold_frame = f;
    return 0;
  }
  if (!t.hold) return 1;
  // The hold outlives its last renewal by 6 frames: renewed at frame 100, it still answers "not
  // 2D" at 106 and lets go at 107.
  if (f - t.hold_frame < 7) return 0;
  t.hold = 0;
  return 1;
}

// The order of the tests is the priority. Being outside gameplay beats everything and drops the
// hold, so old history cannot carry over into the next gameplay phase. Next come the switches that
// rule out 2D, then the latched sprite coverage, and only then the history.
int raw_2d_decision(uint32_t f) {
  const WsHandover& ws = ws_handover();
  const WsModCallbacks& cb = ws_mod_callbacks();
  if (ws_in_gameplay_state() == 0) {
    ws_trackers.hold = 0;
    return 1;
  }
  if (ws_engine.mode == 2 && cb.gameplay != nullptr && cb.gameplay() != 0) return 0;
  if (gameplay_viewport_rule()) return 0;
  if (ws.full_2d || force_2d_override() || ws_engine.gte_game_mode) return 0;
  const WsCoverageResult& c = ws_coverage;
  // The latch counts while it comes from the newest qualifying evaluation and is at most 6 frames
  // old. It also ends the hold, so history_decision does not fall back to "not 2D" as soon as the
  // latch expires.
  if (c.latched && c.latch_frame == c.last_qualifying && f - static_cast<uint32_t>(c.latch_frame) < 7) {
    ws_trackers.hold = 0;
    return 1;
  }
  return history_decision(f);
}

}  // namespace

WsTrackers ws_trackers = kTrackersAtStart;
uint32_t ws_decision_epoch = 0;

namespace {

struct DecisionMemo {
  bool valid;
  uint32_t frame, epoch;
  int value;
};
DecisionMemo g_memo{false, 0, 0, 0};

// Inputs the epoch cannot follow: callbacks, a guest word and the split-screen gate are read afresh each time.
// They only change through setters that move the epoch, so the answer is kept per epoch.
bool outside_inputs() {
  // Starts at a value the epoch does not have at startup, so the first call always works out the
  // answer.
  static uint32_t seen = ~0u;
  static bool outside = false;
  if (seen != ws_decision_epoch) {
    const WsModCallbacks& cb = ws_mod_callbacks();
    const WsHandover& ws = ws_handover();
    outside = cb.force_2d != nullptr || cb.gameplay != nullptr || cb.frame_class != nullptr ||
              ws_local_view_setting().on ||
              (ws.gameplay_state_addr != 0 && !ws.gameplay_state_values.empty());
    seen = ws_decision_epoch;
  }
  return outside;
}

int frame_is_2d_now(uint32_t f);

}  // namespace

// Unlike the start values, the frame stamps are set relative to the current frame, so every
// distance is 1000 whatever the frame number is. Moving the display epoch discards both the
// display memo and the kept extra width.
void ws_reset_trackers() {
  const uint32_t f = gpu_frame_number();
  ++g_display_epoch;
  ws_trackers = kTrackersAtStart;
  ws_trackers.last_3_proj = ws_trackers.last_48_proj = ws_trackers.last_double_48 = f - 1000;
  ws_trackers.last_sprite_tag = f - 1000;
  ws_trackers.video_frame = 0xFFFFFFFFu;
  ws_detectors_reset(f);
  ws_decision_changed();
}

void ws_configure(int32_t num, int32_t den, uint32_t sprite_anchor, int32_t hud_squash, int32_t mode) {
  WsEngineState& e = ws_engine;
  e.aspect_num = num <= 0 ? 4 : num;
  e.aspect_den = den <= 0 ? 3 : den;
  e.mode = mode;
  e.ratio_num = e.ratio_den = 1;
  // Only mode 1 uses the squash ratio, the target aspect divided by 4:3. For 16:9 this is 48 over
  // 36, reduced by the gcd of 12 to 4/3. In other modes it stays 1/1, which the remaining code
  // reads as no squash.
  if (mode == 1) {
    const int64_t a = 3 * static_cast<int64_t>(e.aspect_num), b = 4 * static_cast<int64_t>(e.aspect_den);
    const int64_t g = std::gcd(b, a);
    e.ratio_num = static_cast<int32_t>(a / g);
    e.ratio_den = static_cast<int32_t>(b / g);
  }
  e.sprite_anchor_addr = sprite_anchor;
  e.hud_sprt_squash = hud_squash;
  ws_decision_changed();
  // Must come last: it derives the wide buffer's size and the 2D decision from the settings stored
  // above.
  ws_apply_wide_state();
}

void ws_set_margin_override(int32_t value) {
  ws_engine.margin_override = value;
  ws_decision_changed();
}

// Margin per side for native-wide rendering; a local viewport that can be worked out supplies its
// own. Otherwise it is half the width gained over 4:3, rounded. For 16:9 at 320 the terms are 48
// and 36, so (12 * 320 + 36) / 72 gives 53. The products are 64-bit so large aspect numbers do not
// overflow.
int32_t ws_native_margin() {
  if (ws_engine.mode != 2 || !ws_aspect_wider()) return 0;
  int32_t margin = 0;
  if (ws_local_view_setting().on && ws_local_viewport(nullptr, nullptr, nullptr, &margin)) return margin;
  const int64_t num3 = 3 * static_cast<int64_t>(ws_engine.aspect_num);
  const int64_t den4 = 4 * static_cast<int64_t>(ws_engine.aspect_den);
  const int64_t w = display_width_or_320();
  return static_cast<int32_t>(((num3 - den4) * w + den4) / (2 * den4));
}

namespace {

int extra_per_side_now() {
  const WsEngineState& e = ws_engine;
  if (ws_own_view_holds_back()) return 0;
  // An override of 0 or more is final: no guard pixels are added and the 2D decision is not asked.
  // A negative value means no override.
  if (e.margin_override >= 0) return e.margin_override;
  const int32_t guard = ws_handover().guard_pixels;
  // This branch does not ask for the 2D decision, so mode 2 reports its margin on 2D frames too;
  // callers that care test ws_native_wide_active.
  if (e.mode == 2 && ws_aspect_wider()) return ws_native_margin() + guard;
  if (e.ratio_num == e.ratio_den || ws_frame_is_2d()) return 0;
  // The squash mode works from half of a 320-pixel screen, whatever the display width: a ratio of
  // 4/3 gives (160 + 1) / 3 = 53, plus the guard.
  const int64_t rn = e.ratio_num, rd = e.ratio_den;
  return static_cast<int32_t>(((rn - rd) * 160 + rd / 2) / rd) + guard;
}

// The extra width per side, kept while frame, settings, trackers and display stay the same.
struct ExtraMemo {
  bool valid;
  uint32_t frame, epoch, display_epoch;
  uint64_t gp1;
  int value;
};
ExtraMemo g_extra{false, 0, 0, 0, 0, 0};

}  // namespace

int ws_extra_per_side() {
  // With the engine off and no override the answer is 0 without reading any frame state.
  if (ws_engine.mode == 0 && ws_engine.margin_override < 0) return 0;
  const uint32_t f = gpu_frame_number();
  ExtraMemo& m = g_extra;
  // The kept value is skipped while outside inputs are in use, since those can change within a
  // frame without moving any of the compared counters.
  if (!outside_inputs() && m.valid && m.frame == f && m.epoch == ws_decision_epoch &&
      m.display_epoch == g_display_epoch && m.gp1 == gpu_extra.gp1_writes) {
    return m.value;
  }
  const int v = extra_per_side_now();
  m = ExtraMemo{true, f, ws_decision_epoch, g_display_epoch, gpu_extra.gp1_writes, v};
  return v;
}

int32_t ws_activation_margin() {
  const int64_t e = ws_extra_per_side();
  if (e <= 0) return 0;
  // Added in 64 bits and capped, so a large guard cannot wrap to a negative margin.
  return static_cast<int32_t>(std::min<int64_t>(e + ws_handover().activation_guard_pixels, INT32_MAX));
}

// Reads the aligned word around the address and shifts out the byte, lowest address in the lowest
// bits: an address ending in 3 takes bits 24 to 31. A failed peek gives 0, which callers cannot
// tell from a stored 0.
uint32_t ws_peek8(uint32_t address) {
  uint32_t w = 0;
  if (!bus_peek32(address & ~3u, &w)) return 0;
  return (w >> ((address & 3u) * 8)) & 0xFFu;
}

// Same method for a halfword; an odd address gives 0 instead of a value straddling two halves.
uint32_t ws_peek16(uint32_t address) {
  uint32_t w = 0;
  if ((address & 1u) != 0 || !bus_peek32(address & ~3u, &w)) return 0;
  return (address & 2u) != 0 ? w >> 16 : w & 0xFFFFu;
}

int ws_native_wide_active() { return ws_engine.mode == 2 && !ws_frame_is_2d() ? 1 : 0; }

// Both margins without guard pixels, so it can be smaller than twice ws_extra_per_side.
int32_t ws_total_extra_width() { return ws_native_wide_active() ? 2 * ws_native_margin() : 0; }

int32_t ws_base_width() {
  int32_t width = 0;
  if (ws_local_view_setting().on && ws_local_viewport(nullptr, &width, nullptr, nullptr)) return width;
  DisplayInfo d;
  gpu_display_info(&d);
  return d.width != 0 ? d.width : 320;
}

// Width of the wide surface: 320 with margins of 53 gives 426, while a 2D frame keeps the display
// width.
int32_t ws_wide_width() {
  int32_t wide = 0;
  if (ws_local_view_setting().on && ws_local_viewport(nullptr, nullptr, &wide, nullptr)) return wide;
  return display_width_or_320() + ws_total_extra_width();
}

WsView ws_view() {
  const DisplayMemo& d = display_memo();
  int32_t left = 0, width = 0;
  if (ws_local_view_setting().on && ws_local_viewport(&left, &width, nullptr, nullptr)) return {left, width, d.height};
  return {0, d.width, d.height};
}

void ws_count_gte_projections(uint32_t n) {
  WsTrackers& t = ws_trackers;
  const uint32_t f = gpu_frame_number();
  if (f != t.proj_frame) {
    // The finished count becomes proj_prev only when the new frame follows directly; after skipped
    // frames it is 0.
    t.proj_prev = f == t.proj_frame + 1 ? t.proj_count : 0;
    t.proj_frame = f;
    t.proj_count = 0;
  }
  t.proj_count += n;
  // The stamp is compared first so that the decision is invalidated at most once per frame here,
  // however many projections follow.
  if (ws_engine.gte_game_mode && t.proj_count > 2 && t.last_3_proj != f) {
    t.last_3_proj = f;
    ws_decision_changed();
  }
  if (t.proj_count >= 48 && t.last_48_proj != f) {
    // Has to read the old stamp before the next line overwrites it: two heavy frames in a row are
    // what sets last_double_48.
    if (t.last_48_proj == f - 1) t.last_double_48 = f;
    t.last_48_proj = f;
    ws_decision_changed();
  }
}

// Callback and split viewport answer first. A configured state address then decides alone, by
// equality with one of the listed values, and the heuristics below it are not consulted. Without
// one, the switches count as gameplay, then projections within the last 45 frames in GTE game
// mode, then a sprite tag within the last 2 frames.
int ws_in_gameplay_state() {
  const WsHandover& ws = ws_handover();
  const WsModCallbacks& cb = ws_mod_callbacks();
  const uint32_t f = gpu_frame_number();
  if (ws_engine.mode == 2 && cb.gameplay != nullptr && cb.gameplay() != 0) return 1;
  if (gameplay_viewport_rule()) return 1;
  if (ws.gameplay_state_addr != 0 && !ws.gameplay_state_values.empty()) {
    const uint32_t v = bus_read32(ws.gameplay_state_addr);
    for (uint32_t want : ws.gameplay_state_values) {
      if (want == v) return 1;
    }
    return 0;
  }
  if (force_2d_override() || ws.full_2d) return 1;
  if (ws_engine.gte_game_mode && f - ws_trackers.last_3_proj < 46) return 1;
  return f - ws_trackers.last_sprite_tag < 3 ? 1 : 0;
}

int ws_frame_is_2d() {
  if (ws_engine.mode == 0) return 0;
  const uint32_t f = gpu_frame_number();
  // Outside inputs can change during a frame, so the memo is neither read nor written while they
  // are in use.
  if (outside_inputs()) return frame_is_2d_now(f);
  if (g_memo.valid && g_memo.frame == f && g_memo.epoch == ws_decision_epoch) return g_memo.value;
  const int v = frame_is_2d_now(f);
  g_memo = DecisionMemo{true, f, ws_decision_epoch, v};
  return v;
}

namespace {

int frame_is_2d_now(uint32_t f) {
  const WsEngineState& e = ws_engine;
  const WsModCallbacks& cb = ws_mod_callbacks();
  if (cb.force_2d != nullptr && cb.force_2d() != 0) return 1;
  const int r = raw_2d_decision(f);
  const bool classed = e.mode == 2 && cb.frame_class != nullptr;
  // Without a frame class callback a 2D answer is final. With one, the work goes on because the
  // class may hold an earlier decision instead.
  if (r == 1 && !classed) return 1;
  WsTrackers& t = ws_trackers;
  // The video test is made once per frame and its answer reused, so draws later in the same frame
  // do not change it.
  if (f != t.video_frame) {
    t.video_frame = f;
    // A movie's last picture stays on screen after decoding ends until something is drawn: still no frame to
    // widen (the wide surface never saw the decoded pictures).
    const int64_t since_decode = mdec_cycles_since_decode();
    // True when the last draw is older than the last decode: drawn 500 cycles ago and decoded 300
    // ago counts as held. A negative since_decode rules it out.
    const bool held = since_decode >= 0 && cycle_clock.cycle - t.last_draw_cycle > static_cast<uint64_t>(since_decode);
    t.video = gpu_display_is_24bit() || mdec_recently_active(30) || held ? 1 : 0;
  }
  if (!classed) return t.video;
  const int c = cb.frame_class();
  // Video overrides the frame class. It records 2D as the decision to hold and disarms, so a
  // following class 2 cannot keep it but a following class 1 does.
  if (t.video) {
    t.class_valid = 1;
    t.class_decision = 1;
    t.class_armed = 0;
    return 1;
  }
  DisplayInfo d;
  gpu_display_info(&d);
  // One number per display origin; x stays below the 1024-pixel row length of video memory, so
  // different origins do not collide.
  const uint32_t key = static_cast<uint32_t>(d.display_y) * 1024u + static_cast<uint32_t>(d.display_x);
  // Class 1 holds the last decision and remembers the display origin. Class 2 holds it only while
  // armed by a class 1 at that same origin. Any other case takes the fresh decision and disarms.
  const bool keep = c == 2 && t.class_armed && key == t.class_key;
  if (c == 1 || keep) {
    if (c == 1) {
      t.class_armed = 1;
      t.class_key = key;
    }
    // The fresh decision is used only when there is no earlier one to hold.
    if (t.class_valid) return t.class_decision;
    t.class_valid = 1;
    t.class_decision = static_cast<uint8_t>(r);
    return r;
  }
  t.class_armed = 0;
  t.class_valid = 1;
  t.class_decision = static_cast<uint8_t>(r);
  return r;
}

}  // namespace

int ws_precise_nclip_active() { return frame_widening.precise_nclip && ws_extra_per_side() > 0 ? 1 : 0; }

void gpu_set_precise_nclip(bool on) {
  frame_widening.precise_nclip = on ? 1 : 0;
  gpu_precision_reevaluate();
}

bool ws_is_display_buffer_x(int32_t x) {
  // Capped at 4 so that a larger count never reads past the first four entries.
  const uint32_t n = gpu_extra.recent_display_x_count < 4 ? gpu_extra.recent_display_x_count : 4;
  for (uint32_t i = 0; i < n; ++i) {
    if (static_cast<int32_t>(gpu_extra.recent_display_x[i]) == x) return true;
  }
  return false;
}

// Brings the renderer in line with the current mode, decision and draw area. In native-wide mode
// the size is set first, then a buffer is selected or released; in all other cases both the wide
// view and the buffer are dropped.
void ws_apply_wide_state() {
  const bool is_2d = ws_frame_is_2d() != 0;
  if (ws_engine.mode != 2 || is_2d) {
    renderer_set_wide_view(0, 0, 0, 0);
    renderer_release_wide_buffer();
    return;
  }
  renderer_set_wide_size(ws_wide_width(), ws_native_margin());
  const GpuState& s = gpu_state;
  if (ws_local_view_setting().on) {
    int32_t left = 0, width = 0;
    // With a local view the draw area must overlap it horizontally; vertically it only has to be
    // non-empty, and the buffer is chosen by the view's left edge.
    if (ws_local_viewport(&left, &width, nullptr, nullptr) && width > 0 && display_memo().height > 0 &&
        s.draw_area_right >= left && s.draw_area_left < left + width && s.draw_area_bottom >= s.draw_area_top) {
      renderer_select_wide_buffer(left);
    } else {
      renderer_release_wide_buffer();
    }
    return;
  }
  DisplayInfo d;
  gpu_display_info(&d);
  // Normal case: the draw area touches the displayed area, so the wide buffer of the display's x
  // is used. The draw area's right and bottom are inclusive, hence >= on those sides.
  if (!d.depth24 && !d.disabled && d.width > 0 && d.height > 0 && s.draw_area_right >= d.display_x &&
      s.draw_area_left < d.display_x + d.width && s.draw_area_bottom >= d.display_y &&
      s.draw_area_top < d.display_y + d.height) {
    renderer_select_wide_buffer(d.display_x);
    return;
  }
  // Drawing outside the displayed area still goes wide when its left edge matches a recently
  // displayed buffer, as with a back buffer beside the shown one. Other targets, such as
  // off-screen textures, get no wide buffer.
  if (ws_is_display_buffer_x(s.draw_area_left)) {
    renderer_select_wide_buffer(s.draw_area_left);
  } else {
    renderer_release_wide_buffer();
  }
}

// Gathers the state into a local report and copies it out at the end, so the caller's struct is
// replaced as a whole. The getters it calls may refresh the per-frame memos.
void ws_state_report(WidescreenReport* out) {
  if (out == nullptr) return;
  const WsEngineState& e = ws_engine;
  WidescreenReport r{};
  r.ratio_active = e.ratio_num != e.ratio_den ? 1 : 0;
  r.is_2d = ws_frame_is_2d();
  // A ratio other than 1 squashes nothing on a 2D frame.
  r.squash_active = r.ratio_active && !r.is_2d ? 1 : 0;
  r.gameplay = ws_in_gameplay_state();
  r.x_margin = ws_extra_per_side();
  r.activation_margin = ws_activation_margin();
  r.ratio_den = e.ratio_den;
  r.ratio_num = e.ratio_num;
  r.mode = e.mode;
  r.native_total_extra = ws_total_extra_width();
  r.frame = gpu_frame_number();
  r.last_sprite_tag_frame = ws_trackers.last_sprite_tag;
  r.last_shaded_poly_frame = gp0_stats.shaded_polygon_frame;
  r.prev_projection_count = static_cast<int32_t>(ws_trackers.proj_prev);
  r.last_double_48_frame = ws_trackers.last_double_48;
  r.prev_offscreen_count = static_cast<int32_t>(ws_offscreen.prev_count);
  r.last_offscreen_frame = ws_offscreen.confirmed;
  r.auto_ui_squash = e.auto_ui_squash;
  r.auto_ui_anchor = e.auto_ui_anchor;
  r.ui_dense = ui_scan.dense;
  // 0xFFFF marks no selected rank and is reported as -1.
  r.ui_rank = ui_scan.selected_rank == 0xFFFF ? -1 : ui_scan.selected_rank;
  r.ui_group_hits = ws_ui_stats.hits;
  r.ui_squashed = ws_ui_stats.squashed;
  ws_aspect_cone_totals(r.cone, r.cone_queue_max);
  WideMargins m{};
  ws_wide_margins(&m);
  r.camera_margins_active = ws_camera_addresses_set() ? 1 : 0;
  const int32_t margins[5] = {m.left, m.right, m.split[0], m.split[1], m.split[2]};
  for (int i = 0; i < 5; ++i) r.margins[i] = margins[i];
  ws_cull_angle_stats(&r.cull_angle_calls, &r.cull_angle_pass, &r.cull_angle_max_in, &r.cull_angle_max_out);
  const WsCoverageResult& c = ws_coverage;
  // Readers find these by position, so the order must stay fixed and the size must match the loop
  // below.
  const int32_t cov[14] = {c.frame,        c.rect_count, c.min_left,   c.max_right, c.extra,
                           c.covered,      c.margins_open, c.coverage_pct, c.left_pct, c.right_pct,
                           c.latch_seen,   c.latched,    c.last_qualifying, c.latch_frame};
  for (int i = 0; i < 14; ++i) r.coverage[i] = cov[i];
  r.coverage_evaluations = c.evaluations;
  r.coverage_qualifying = c.qualifying;
  *out = r;
}

void ws_set_auto_ui_squash(bool on) {
  ws_engine.auto_ui_squash = on ? 1 : 0;
  ws_ui_state_reset();
}
void ws_set_auto_ui_anchor(int32_t anchor) { ws_engine.auto_ui_anchor = anchor != 0 ? 1 : 0; }
void ws_set_gte_game_mode(bool on) {
  ws_engine.gte_game_mode = on ? 1 : 0;
  // Needed because both the gameplay test and the 2D decision read this switch, and a kept answer
  // would otherwise last until the next frame.
  ws_decision_changed();
}
void ws_set_clear_reveal(bool on) { ws_engine.clear_reveal = on ? 1 : 0; }
WsHostSwitches ws_host_switches() {
  return {ws_engine.auto_ui_squash, ws_engine.auto_ui_anchor, ws_engine.gte_game_mode, frame_widening.precise_nclip,
          ws_engine.clear_reveal};
}
