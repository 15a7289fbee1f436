#include "app/frame/dynres_host.h"

#include <SDL.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "app/frame/frame_diagnostics.h"
#include "app/frame/frame_state.h"
#include "app/startup/frontend_config.h"
#include "enhance/dynres_control.h"
#include "render_gl/gl_backend.h"

namespace {

// The frame loop's side of dynamic resolution: both controllers (the active one is the render-cost controller
// while the render thread runs), the trace file, and what the next load sample must not count as busy.
struct DynresHostState {
  bool on = false;
  int32_t floor = 1, ceiling = 1;
  int32_t requested = 0;  // the level the configuration forces, else the start-up level (the ceiling)
  DynresLoadController load{};
  DynresCostController cost{};
  int32_t load_forced = 0, cost_forced = 0;  // the level each controller was forced to (re-forced on a mode change)
  bool render_mode = false;
  FILE* trace = nullptr;
  bool cost_header = false;
  double load_hold = 0.0;  // pending hold after a state load
  const char* reason = "";
  double trace_start = 0.0;
  uint64_t previous_ticks = 0;  // 0 before the first frame
  uint64_t switch_ticks = 0;    // level switches since the last sample
  uint64_t pacer_ticks = 0, present_ticks = 0;
  RenderThreadTimes rt{};
  bool entry_seen = false;
  int32_t window_w = 0, window_h = 0;
  double interval_ms = 0.0;
};
DynresHostState g_dyn;

double ticks_to_s(uint64_t ticks) {
  return static_cast<double>(ticks) / static_cast<double>(SDL_GetPerformanceFrequency());
}

double now_s() { return ticks_to_s(SDL_GetPerformanceCounter()); }

// Presenting time the frame spends that the resolution does not drive: blended presents, passes and swaps.
uint64_t present_cost_ticks() {
  DynresCostStats c{};
  dynres_cost_stats(&c);
  return c.blend_present_ticks + c.pass_ticks + c.blend_draw_ticks + c.swap_ticks;
}

int32_t active_level() { return g_dyn.render_mode ? g_dyn.cost.level : g_dyn.load.level; }

void reset_for_mode(bool render_mode, int32_t start) {
  DynresHostState& d = g_dyn;
  d.render_mode = render_mode;
  if (render_mode) {
    dynres_cost_reset(&d.cost, nullptr, d.floor, d.ceiling, start);
    if (d.cost_forced > 0) dynres_cost_force(&d.cost, d.cost_forced);
    if (d.trace != nullptr && !d.cost_header) {
      std::fputs("# render thread: t_s,level,load,bp_share,guest_hz,cpu_ms,gpu_ms,guest_bound,decision\n", d.trace);
      d.cost_header = true;
    }
  } else {
    dynres_load_reset(&d.load, nullptr, d.floor, d.ceiling, start);
    if (d.load_forced > 0) dynres_load_force(&d.load, d.load_forced);
  }
}

}  // namespace

int32_t dynres_floor_level(int32_t target_lines, int32_t reference_lines, int32_t ceiling) {
  if (target_lines < 2) return 1;
  const int32_t ref = reference_lines <= 0 ? 240 : reference_lines;
  if (target_lines <= ref) return 1;
  const int32_t floor = (target_lines + ref - 1) / ref;
  return std::clamp(floor, 1, std::max(ceiling, 1));
}

int32_t dynres_floor_target(int32_t floor_setting, int32_t internal_target, int32_t display_height,
                            float pixel_density) {
  if (floor_setting != -1) return floor_setting;
  if (internal_target != 0) return internal_target;
  if (display_height <= 0) return 0;
  const double d = pixel_density > 0.0f ? pixel_density : 1.0;
  return static_cast<int32_t>(display_height * d + 0.5);
}

int32_t dynres_force_parse(const char* text) {
  if (text == nullptr || *text < '0' || *text > '9') return 0;
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (errno == ERANGE || *end != '\0' || v <= 0 || v > 0x7FFFFFFF) return 0;
  return static_cast<int32_t>(v);
}

void dynres_range_line(char* out, size_t size, bool on, int32_t floor, int32_t ceiling, int32_t reference_lines) {
  std::snprintf(out, size, "corvaline: dynamic resolution %s: %dx..%dx (%d..%d lines)\n",
                on ? "on" : "inert (floor = ceiling)", floor, ceiling, floor * reference_lines,
                ceiling * reference_lines);
}

void dynres_setup() {
  if (g_dyn.trace != nullptr) std::fclose(g_dyn.trace);
  g_dyn = DynresHostState{};
  if (!g_frontend.gl_active) return;
  const FrontendConfig& fc = frontend_config();
  const int32_t ceiling = dynres_ceiling();
  if (ceiling <= 1) {
    if (fc.dynamic_resolution) {
      std::printf(
          "corvaline: dynamic resolution off: the internal scale is fixed here (1x, the high-resolution "
          "window, or dual raster)\n");
    }
    return;
  }
  int32_t display_height = 0;
  SDL_DisplayMode mode{};
  if (SDL_GetCurrentDisplayMode(0, &mode) == 0) display_height = mode.h;
  const int32_t target = dynres_floor_target(fc.dynamic_resolution_min, fc.internal_resolution, display_height, 1.0f);
  const int32_t reference = fc.resolution_reference_lines;
  g_dyn.ceiling = ceiling;
  g_dyn.floor = dynres_floor_level(target, reference, ceiling);
  g_dyn.on = g_dyn.floor < ceiling;
  // The run starts at the highest resolution.
  dynres_load_reset(&g_dyn.load, nullptr, g_dyn.floor, ceiling, ceiling);
  dynres_cost_reset(&g_dyn.cost, nullptr, g_dyn.floor, ceiling, ceiling);
  const char* trace = std::getenv("PSX_DYNRES_TRACE");
  if (trace != nullptr && *trace != '\0') {
    g_dyn.trace = std::fopen(trace, "w");
    if (g_dyn.trace == nullptr) std::printf("corvaline: PSX_DYNRES_TRACE: cannot write '%s'\n", trace);
  }
  if (g_dyn.trace != nullptr) std::fputs("t_s,level,load,late,vblank_hz,decision\n", g_dyn.trace);
  g_dyn.trace_start = now_s();
  char line[160];
  if (const int32_t force = dynres_force_parse(std::getenv("PSX_DYNRES_FORCE")); force > 0) {
    g_dyn.on = true;
    g_dyn.load_forced = dynres_load_force(&g_dyn.load, force);
    g_dyn.cost_forced = dynres_cost_force(&g_dyn.cost, force);
  }
  dynres_range_line(line, sizeof line, g_dyn.on, g_dyn.floor, ceiling, reference);
  std::fputs(line, stdout);
  g_dyn.requested = g_dyn.load_forced > 0 ? g_dyn.load_forced : ceiling;
  if (g_dyn.load_forced > 0) dynres_apply_level(g_dyn.load_forced);
  std::fflush(stdout);
}

bool dynres_frame_step(const DynresFrameFacts& facts, uint64_t now_ticks) {
  DynresHostState& d = g_dyn;
  const bool first = d.previous_ticks == 0;
  const double frame_s = first ? 0.0 : ticks_to_s(now_ticks - d.previous_ticks);
  d.previous_ticks = now_ticks;
  d.entry_seen = facts.entry_reached;
  d.window_w = facts.window_w;
  d.window_h = facts.window_h;
  // What this frame spent outside the work the resolution drives, and the render thread's figures.
  const uint64_t pacer = frame_pacer_total_ticks(), present = present_cost_ticks();
  const uint64_t pacer_d = pacer - d.pacer_ticks, present_d = present - d.present_ticks, switches = d.switch_ticks;
  d.pacer_ticks = pacer;
  d.present_ticks = present;
  d.switch_ticks = 0;
  const RenderThreadTimes rt = render_thread_times();
  const RenderThreadTimes before = d.rt;
  d.rt = rt;
  if (first) return false;
  const double now = ticks_to_s(now_ticks);
  DynresFrameReason r = dynres_frame_reason(facts, &d.load_hold);
  if (facts.render_thread != d.render_mode) {
    reset_for_mode(facts.render_thread, active_level());
    r.reason = facts.render_thread ? "render thread started" : "render thread stopped";
    r.hold = std::max(r.hold, 1.0);
  }
  if (r.reason[0] != '\0') d.reason = r.reason;
  const double interval_s = g_pacing.pacer_interval_ms / 1000.0;
  d.interval_ms = g_pacing.pacer_interval_ms;
  const int32_t level_before = active_level();
  int32_t level = level_before;
  uint64_t windows_before = 0, windows_after = 0;
  if (d.render_mode) {
    DynresCostController& c = d.cost;
    if (std::strcmp(r.reason, "savestate load") == 0 || std::strcmp(r.reason, "game entry") == 0 ||
        std::strcmp(r.reason, "window resize") == 0) {
      dynres_cost_arm_descent(&c);
    }
    if (r.hold > 0.0) dynres_cost_skip_window(&c, now, r.hold);
    const uint64_t rendered = rt.frames - before.frames;
    const double busy = static_cast<double>(rt.busy_ns - before.busy_ns) / 1e9;
    const double wait = static_cast<double>(rt.wait_ns - before.wait_ns) / 1e9;
    const DynresCostSample sample{interval_s, frame_s, static_cast<int32_t>(rendered), busy, wait, r.skipped ? 1 : 0,
                                  0.0};
    windows_before = c.windows;
    level = dynres_cost_update(&c, now, &sample);
    windows_after = c.windows;
    if (c.over != 0 && windows_after != windows_before) frame_generation_hold(1, 0.1);
  } else {
    DynresLoadController& c = d.load;
    if (r.hold > 0.0) dynres_load_skip_window(&c, now, r.hold);
    const double busy = frame_s - ticks_to_s(pacer_d) - ticks_to_s(present_d) - ticks_to_s(switches);
    const DynresLoadSample sample{interval_s, frame_s, busy, r.skipped ? 1 : 0};
    windows_before = c.windows;
    level = dynres_load_update(&c, now, &sample);
    windows_after = c.windows;
  }
  if (d.trace != nullptr && windows_after != windows_before) {
    const double t = now - d.trace_start;
    if (d.render_mode) {
      const DynresCostController& c = d.cost;
      const char* decision = c.last_reason_at == now ? c.last_reason : "";
      std::fprintf(d.trace, "%.3f,%d,%.3f,%.3f,%.2f,%.2f,%.2f,%d,%s\n", t, c.level, c.load, c.bp_share, c.guest_hz,
                   c.cpu_share * d.interval_ms, (c.load - c.cpu_share) * d.interval_ms, c.guest_bound, decision);
    } else {
      const DynresLoadController& c = d.load;
      const char* decision = c.last_reason_at == now ? c.last_reason : "";
      std::fprintf(d.trace, "%.3f,%d,%.3f,%d,%.2f,%s\n", t, c.level, c.load, c.late, c.vblank_hz, decision);
    }
    std::fflush(d.trace);
  }
  if (level < level_before) frame_generation_hold(0, 0.25);
  dynres_apply_level(level);
  return true;
}

void dynres_frame_facts_previous(DynresFrameFacts* facts) {
  facts->entry_seen_before = g_dyn.entry_seen;
  facts->last_window_w = g_dyn.window_w;
  facts->last_window_h = g_dyn.window_h;
}

bool dynres_on() { return g_dyn.on; }

DynresFrameReason dynres_frame_reason(const DynresFrameFacts& f, double* load_hold) {
  DynresFrameReason r{"", 0.0, false, false};
  if (!f.entry_reached) {
    r.reason = "boot";
    r.skipped = true;
  } else if (!f.entry_seen_before) {
    r.reason = "game entry";
    r.hold = 5.0;
  }
  if (f.display_24bit_or_off || f.mdec_within_2) {
    r = DynresFrameReason{"FMV or no display", 1.0, true, false};
  } else if (f.ran_fast) {
    r = DynresFrameReason{"fast-forward", 1.0, true, false};
  }
  if (f.overlay_compiling) r = DynresFrameReason{"overlay compile", 1.0, true, false};
  if (f.resimulating) r = DynresFrameReason{"resim", 1.0, true, false};
  if ((f.window_w != f.last_window_w || f.window_h != f.last_window_h) && (f.last_window_w | f.last_window_h) != 0) {
    r.reason = "window resize";
    r.hold = 1.0;
  }
  r.cap = !r.skipped && r.hold > 0.0 && std::strcmp(r.reason, "game entry") == 0;
  const double h = load_hold ? *load_hold : 0.0;
  if (h > 0.0) {
    *load_hold = 0.0;
    r.reason = "savestate load";
    if (h > r.hold) r.cap = !r.skipped;
    r.hold = std::max(h, r.hold);
  }
  if (f.render_thread && r.cap) r.hold = std::min(r.hold, 0.5);
  return r;
}

void dynres_hold_after_load(double seconds) { g_dyn.load_hold = seconds; }

double dynres_pending_load_hold() { return g_dyn.load_hold; }

void dynres_video_info(int32_t* dynamic, int32_t* level, int32_t* floor, int32_t* alloc_scale) {
  if (dynamic) *dynamic = g_dyn.on ? 1 : 0;
  if (level) *level = active_level();
  if (floor) *floor = g_dyn.on ? g_dyn.floor : 0;
  if (alloc_scale) *alloc_scale = g_dyn.ceiling;
}

double dynres_render_cost_load() { return g_dyn.cost.load; }

int32_t dynres_force_level(int32_t level) {
  DynresHostState& d = g_dyn;
  if (!d.on) return -1;
  int32_t to = 0;
  if (d.render_mode) {
    to = dynres_cost_force(&d.cost, level);
    d.cost_forced = level > 0 ? to : 0;
  } else {
    to = dynres_load_force(&d.load, level);
    d.load_forced = level > 0 ? to : 0;
  }
  dynres_apply_level(to);
  return to;
}

void dynres_apply_level(int32_t level) {
  DynresHostState& d = g_dyn;
  DynresSnapshot snap{};
  dynres_snapshot(&snap);
  if (level == snap.level) return;
  const uint64_t t0 = SDL_GetPerformanceCounter();
  const int32_t ok = dynres_step_to(level);
  const uint64_t ticks = SDL_GetPerformanceCounter() - t0;
  if (ok != 1) return;
  // Both controllers learn what a switch costs; the next load sample does not count it as busy.
  dynres_note_step_cost(&d.load, ticks_to_s(ticks));
  d.switch_ticks += ticks;
  if (d.trace != nullptr) {
    std::fprintf(d.trace, "%.3f,%d,,,,step %d->%d %.2f ms interval %.2f ms\n", now_s() - d.trace_start, level,
                 snap.level, level, ticks_to_s(ticks) * 1000.0, d.interval_ms);
    std::fflush(d.trace);
  }
}

size_t dynres_report_json(char* buffer, size_t length) {
  if (buffer == nullptr || length == 0) return 0;
  const DynresHostState& d = g_dyn;
  const FrontendConfig& fc = frontend_config();
  const int32_t ref = fc.resolution_reference_lines > 0 ? fc.resolution_reference_lines : 240;
  DynresSnapshot snap{};
  dynres_snapshot(&snap);
  const double now = now_s();
  using ull = unsigned long long;
  const bool rm = d.render_mode;
  const DynresLoadController& l = d.load;
  const DynresCostController& c = d.cost;
  // The levels the active controller holds off, while there is room for them.
  char blocked[256] = {};
  size_t at = 0;
  for (int32_t v = d.floor; d.on && v <= d.ceiling && at < 232; ++v) {
    const double left = rm ? dynres_cost_hold_left(&c, v, now) : dynres_load_hold_left(&l, v, now);
    if (left <= 0.0) continue;
    const int n = std::snprintf(blocked + at, sizeof blocked - at, "%s\"%d\":%.1f", at > 0 ? "," : "", v, left);
    if (n < 0 || static_cast<size_t>(n) >= sizeof blocked - at) {
      blocked[at] = '\0';
      break;
    }
    at += static_cast<size_t>(n);
  }
  const int32_t requested = d.requested;
  const int32_t floor = d.on ? d.floor : 0;
  char body[2048];
  if (rm) {
    FrameTimingStats timing{};
    frame_timing_stats(&timing);
    std::snprintf(
        body, sizeof body,
        "\"mode\":\"render_thread\",\"enabled\":%d,\"requested\":%d,\"ceiling\":%d,\"floor\":%d,\"level\":%d,"
        "\"internal_lines\":%d,\"forced\":%d,\"load\":%.3f,\"budget\":%.3f,\"bp_share\":%.3f,\"guest_hz\":%.2f,"
        "\"cpu_ms\":%.3f,\"gpu_ms\":%.3f,\"guest_bound\":%d,\"over\":%d,\"scaled_share\":%.3f,\"hold\":\"%s\","
        "\"hold_s\":%.2f,\"last_reason\":\"%s\",\"downs\":%llu,\"ups\":%llu,\"undos\":%llu,\"relapses\":%llu,"
        "\"windows\":%llu,\"held_windows\":%llu,\"guest_bound_windows\":%llu,\"thin_windows\":%llu,\"steps\":%llu,"
        "\"last_from\":%d,\"last_to\":%d,\"last_ms\":%.3f,\"frames_measured\":%llu,\"gpu_frames\":%llu,"
        "\"frames_dropped\":%llu,\"down_blocked_s\":%.1f,\"up_blocked\":{%s},\"fast_downs\":%llu,"
        "\"descent_armed\":%d",
        d.on ? 1 : 0, requested, snap.ceiling, floor, snap.level, snap.level * ref, c.forced, c.load,
        1.0 - c.params.budget_margin, c.bp_share, c.guest_hz, c.cpu_share * d.interval_ms,
        (c.load - c.cpu_share) * d.interval_ms, c.guest_bound, c.over, c.scaled_share, d.reason,
        std::max(0.0, c.skip_until - now), c.last_reason, ull(c.downs), ull(c.ups), ull(c.undos), ull(c.relapses),
        ull(c.windows), ull(c.held_windows), ull(c.guest_bound_windows), ull(c.thin_windows), ull(snap.steps),
        snap.last_from, snap.last_to, snap.last_ms, ull(timing.frames), ull(timing.gpu_timed_frames),
        ull(timing.interrupted_frames), std::max(0.0, c.down_hold_until - now), blocked, ull(c.fast_downs),
        c.descent_armed);
  } else {
    std::snprintf(
        body, sizeof body,
        "\"enabled\":%d,\"requested\":%d,\"ceiling\":%d,\"floor\":%d,\"level\":%d,\"internal_lines\":%d,"
        "\"forced\":%d,\"load\":%.3f,\"late\":%d,\"vblank_hz\":%.2f,\"scaled_share\":%.3f,\"hold\":\"%s\","
        "\"hold_s\":%.2f,\"last_reason\":\"%s\",\"downs\":%llu,\"ups\":%llu,\"undos\":%llu,\"relapses\":%llu,"
        "\"windows\":%llu,\"held_windows\":%llu,\"steps\":%llu,\"deferred\":%llu,\"last_from\":%d,"
        "\"last_to\":%d,\"last_ms\":%.3f,\"last_interval_ms\":%.3f,\"last_prep_ms\":%.3f,\"last_seed_ms\":%.3f,"
        "\"last_rects_ms\":%.3f,\"last_wide_ms\":%.3f,\"hr_reallocs\":%llu,\"wide_reallocs\":%llu,"
        "\"step_cost_ms\":%.3f,\"down_blocked_s\":%.1f,\"up_blocked\":{%s}",
        d.on ? 1 : 0, requested, snap.ceiling, floor, snap.level, snap.level * ref, l.forced, l.load, l.late,
        l.vblank_hz, l.scaled_share, d.reason, std::max(0.0, l.skip_until - now), l.last_reason, ull(l.downs),
        ull(l.ups), ull(l.undos), ull(l.relapses), ull(l.windows), ull(l.held_windows), ull(snap.steps),
        ull(snap.deferred), snap.last_from, snap.last_to, snap.last_ms, d.interval_ms, snap.last_prep_ms,
        snap.last_seed_ms, snap.last_rects_ms, snap.last_wide_ms, ull(snap.hr_reallocs), ull(snap.wide_reallocs),
        l.step_cost_s * 1000.0, std::max(0.0, l.down_hold_until - now), blocked);
  }
  // Whole members only: a member ends at a comma outside braces and quotes.
  if (length < 3) {
    buffer[0] = '\0';
    return 0;
  }
  size_t used = 1;
  buffer[0] = '{';
  const char* member = body;
  while (*member != '\0') {
    const char* end = member;
    int depth = 0;
    bool quoted = false;
    for (; *end != '\0'; ++end) {
      if (*end == '"') quoted = !quoted;
      else if (!quoted && *end == '{') ++depth;
      else if (!quoted && *end == '}') --depth;
      else if (!quoted && depth == 0 && *end == ',') break;
    }
    const size_t n = static_cast<size_t>(end - member);
    const size_t comma = used > 1 ? 1 : 0;
    if (used + comma + n + 2 > length) break;  // room for "}" and the terminator stays
    if (comma) buffer[used++] = ',';
    std::memcpy(buffer + used, member, n);
    used += n;
    member = *end == ',' ? end + 1 : end;
  }
  buffer[used++] = '}';
  buffer[used] = '\0';
  return used;
}

int debug_key_unavailable(int32_t /*ignored*/, char* buffer, int32_t length) {
  if (buffer != nullptr && length > 0)
    std::snprintf(buffer, static_cast<size_t>(length), "%s", "unavailable (debug tools not built)");
  return 0;
}
