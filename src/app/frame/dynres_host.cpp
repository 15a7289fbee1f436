#include "app/frame/dynres_host.h"

#include <SDL.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "app/frame/frame_state.h"
#include "app/startup/frontend_config.h"
#include "render_gl/gl_backend.h"

namespace {

struct DynresHostState {
  bool on = false;
  int32_t floor = 1, ceiling = 1, level = 1, forced = 0;
  FILE* trace = nullptr;
  double load_hold = 0.0;  // pending hold after a state load
  const char* reason = "";
  uint64_t steps = 0;
  int32_t last_from = 0, last_to = 0;
  double last_ms = 0.0;
  double trace_start = 0.0;
  uint64_t previous_ticks = 0;  // 0 before the first frame
  bool entry_seen = false;
  int32_t window_w = 0, window_h = 0;
};
DynresHostState g_dyn;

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
  g_dyn.level = ceiling;  // the run starts at the highest resolution
  g_dyn.on = g_dyn.floor < ceiling;
  if (const int32_t force = dynres_force_parse(std::getenv("PSX_DYNRES_FORCE")); force > 0) {
    g_dyn.on = true;
    g_dyn.forced = std::clamp(force, g_dyn.floor, ceiling);
    g_dyn.level = g_dyn.forced;
  }
  const char* trace = std::getenv("PSX_DYNRES_TRACE");
  if (trace != nullptr && *trace != '\0') g_dyn.trace = std::fopen(trace, "w");  // not openable: no trace, silently
  if (g_dyn.trace != nullptr) std::fputs("t_s,level,load,late,vblank_hz,decision\n", g_dyn.trace);
  g_dyn.trace_start =
      static_cast<double>(SDL_GetPerformanceCounter()) / static_cast<double>(SDL_GetPerformanceFrequency());
  char line[160];
  dynres_range_line(line, sizeof line, g_dyn.on, g_dyn.floor, ceiling, reference);
  std::fputs(line, stdout);
}

bool dynres_frame_step(const DynresFrameFacts& facts, uint64_t now_ticks) {
  DynresHostState& d = g_dyn;
  d.entry_seen = facts.entry_reached;
  d.window_w = facts.window_w;
  d.window_h = facts.window_h;
  if (d.previous_ticks == 0) {  // the first frame only records
    d.previous_ticks = now_ticks;
    return false;
  }
  d.previous_ticks = now_ticks;
  const DynresFrameReason r = dynres_frame_reason(facts, &d.load_hold);
  // The controllers are not built: the reason is kept for the report and the level stays where it is.
  if (r.reason[0] != '\0') d.reason = r.reason;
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
  if (level) *level = g_dyn.level;
  if (floor) *floor = g_dyn.on ? g_dyn.floor : 0;
  if (alloc_scale) *alloc_scale = g_dyn.ceiling;
}

int32_t dynres_force_level(int32_t level) {
  if (!g_dyn.on) return -1;
  g_dyn.forced = level <= 0 ? 0 : std::clamp(level, g_dyn.floor, g_dyn.ceiling);
  const int32_t to = g_dyn.forced > 0 ? g_dyn.forced : g_dyn.level;
  dynres_apply_level(to);
  return to;
}

void dynres_apply_level(int32_t level) {
  if (level == g_dyn.level) return;
  // The renderer's level switch belongs to the OpenGL backend, which arms dynamic resolution only while it
  // presents; the step is recorded as made.
  g_dyn.last_from = g_dyn.level;
  g_dyn.last_to = level;
  g_dyn.last_ms = 0.0;
  g_dyn.level = level;
  ++g_dyn.steps;
}

size_t dynres_report_json(char* buffer, size_t length) {
  if (buffer == nullptr || length == 0) return 0;
  const FrontendConfig& fc = frontend_config();
  const int32_t ref = fc.resolution_reference_lines > 0 ? fc.resolution_reference_lines : 240;
  char body[1024];
  std::snprintf(body, sizeof body,
                "\"enabled\":%d,\"requested\":%d,\"ceiling\":%d,\"floor\":%d,\"level\":%d,\"internal_lines\":%d,"
                "\"forced\":%d,\"load\":%.3f,\"late\":%d,\"vblank_hz\":%.2f,\"scaled_share\":%.3f,\"hold\":\"%s\","
                "\"hold_s\":%.2f,\"last_reason\":\"%s\",\"downs\":0,\"ups\":0,\"undos\":0,\"relapses\":0,\"windows\":0,"
                "\"held_windows\":0,\"steps\":%llu,\"deferred\":0,\"last_from\":%d,\"last_to\":%d,\"last_ms\":%.3f,"
                "\"last_interval_ms\":0.000,\"last_prep_ms\":0.000,\"last_seed_ms\":0.000,\"last_rects_ms\":0.000,"
                "\"last_wide_ms\":0.000,\"hr_reallocs\":0,\"wide_reallocs\":0,\"step_cost_ms\":0.000,"
                "\"down_blocked_s\":0.0,\"up_blocked\":{}",
                g_dyn.on ? 1 : 0, fc.dynamic_resolution ? 1 : 0, g_dyn.ceiling, g_dyn.on ? g_dyn.floor : 0, g_dyn.level,
                g_dyn.level * ref, g_dyn.forced, 0.0, 0, 0.0, 0.0, "", 0.0, g_dyn.reason,
                static_cast<unsigned long long>(g_dyn.steps), g_dyn.last_from, g_dyn.last_to, g_dyn.last_ms);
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
