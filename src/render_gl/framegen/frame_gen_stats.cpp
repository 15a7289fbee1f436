// Frame generation's statistics as JSON members for the debug port. Each member is written whole or not at all,
// and nothing after a member that did not fit, so the text always parses inside braces; the result is the number
// of characters written (never more than the buffer holds).
#include <cstdarg>
#include <cmath>

#include "base/text_builder.h"
#include "render_gl/framegen/frame_gen_state.h"
#include "render_gl/gl_backend.h"
#include "render_gl/threads/render_ring.h"

namespace {

void member(FixedText& o, const char* format, ...) __attribute__((format(printf, 2, 3)));
void member(FixedText& o, const char* format, ...) {
  if (o.cut) return;
  va_list args;
  va_start(args, format);
  text_vprintf(o, format, args);
  va_end(args);
}

const char* text_or_empty(const char* t) { return t != nullptr ? t : ""; }

template <typename T>
T get(const std::atomic<T>& a) {
  return a.load(std::memory_order_relaxed);
}

}  // namespace

int32_t frame_generation_stats(char* buffer, int32_t size) {
  if (buffer == nullptr || size <= 0) return 0;
  FixedText o = fixed_text(buffer, static_cast<size_t>(size));
  const FrameGenControl& f = fg_control;
  const FrameGenCounters& c = fg_counters;
  using ull = unsigned long long;
  const auto u = [](const std::atomic<uint64_t>& a) { return static_cast<ull>(a.load(std::memory_order_relaxed)); };
  const double now = frame_gen_now_s();
  const int32_t enabled = get(f.enabled);
  const bool set_up = get(c.breaker_set_up) != 0;
  const double open_until = get(c.breaker_open_until);
  const bool closed = !set_up || now >= open_until;
  const int32_t active = enabled != 0 && render_ring_running() != 0 && closed ? 1 : 0;
  FrameTimingStats timing{};
  frame_timing_stats(&timing);
  const double real_cpu_ms =
      timing.frames > 0 ? static_cast<double>(timing.cpu_total_ns) / static_cast<double>(timing.frames) / 1e6 : 0.0;
  const double real_gpu_ms = timing.gpu_timed_frames > 0 ? static_cast<double>(timing.gpu_total_ns) /
                                                               static_cast<double>(timing.gpu_timed_frames) / 1e6
                                                         : 0.0;
  const double hold_s =
      static_cast<double>(get(f.hold_until)) / 1e9 - now > 0 ? static_cast<double>(get(f.hold_until)) / 1e9 - now : 0.0;
  char noplan[96];
  size_t n = 0;
  for (size_t i = 0; i + 1 < sizeof noplan; ++i) {
    const char ch = c.noplan_why[i].load(std::memory_order_relaxed);
    if (ch == '\0') break;
    // Our own texts; quotes and control characters are dropped all the same.
    if (ch == '"' || ch == '\\' || static_cast<unsigned char>(ch) < 0x20) continue;
    noplan[n++] = ch;
  }
  noplan[n] = '\0';

  member(o, "\"enabled\":%d", enabled);
  member(o, ",\"active\":%d", active);
  member(o, ",\"forced\":%d", get(f.forced));
  member(o, ",\"generated\":%llu", u(f.generated));
  member(o, ",\"real\":%llu", u(f.real));
  member(o, ",\"flips\":%llu", u(c.flips));
  member(o, ",\"dups\":%llu", u(c.dups));
  member(o, ",\"flushed\":%llu", u(c.flushed));
  member(o, ",\"not_planned\":%llu", u(c.not_planned));
  member(o, ",\"last_n\":%d", get(c.last_n));
  member(o, ",\"slots\":%d", get(c.slots));
  member(o, ",\"flip_vblanks\":%d", get(c.flip_vblanks));
  member(o, ",\"refresh_hz\":%.1f", get(f.refresh_hz));
  // Both print the CPU average, as the host frame's readers expect.
  member(o, ",\"real_ms\":%.3f", real_cpu_ms);
  member(o, ",\"gen_ms\":%.3f", get(c.estimate) * 1e3);
  member(o, ",\"gen_cpu_ms\":%.3f", get(c.gen_cpu_ms));
  member(o, ",\"gen_gpu_ms\":%.3f", get(c.gen_gpu_ms));
  member(o, ",\"swap_ms\":%.3f", get(c.swap_avg_s) * 1e3);
  member(o, ",\"match_ms\":%.3f", get(c.match_ms));
  member(o, ",\"prims\":%u", get(c.prims));
  member(o, ",\"views\":%u", get(c.views));
  member(o, ",\"pairs\":%u", get(c.pairs));
  member(o, ",\"inliers\":%u", get(c.inliers));
  member(o, ",\"src_triangles\":%u", get(c.src_triangles));
  member(o, ",\"breaker_s\":%.2f", closed ? 0.0 : open_until - now);
  member(o, ",\"trips\":%u", get(c.trips));
  member(o, ",\"last_trip\":\"%s\"", text_or_empty(get(c.last_trip)));
  member(o, ",\"held_s\":%.2f", hold_s);
  member(o, ",\"last_hold\":\"%s\"", text_or_empty(get(c.last_hold)));
  member(o, ",\"swaps\":%llu", u(c.swaps));
  member(o, ",\"gen_samples\":%u", static_cast<unsigned>(get(c.gen_samples)));
  member(o, ",\"gen_cold\":%u", static_cast<unsigned>(get(c.gen_cold)));
  member(o, ",\"gen_probes\":%u", static_cast<unsigned>(get(c.gen_probes)));
  member(o, ",\"ignored_late\":%llu", u(c.ignored_late));
  member(o, ",\"ignored_bp\":%llu", u(c.ignored_bp));
  member(o, ",\"real_cpu_ms\":%.3f", real_cpu_ms);
  member(o, ",\"real_gpu_ms\":%.3f", real_gpu_ms);
  member(o, ",\"ceiling\":%d", get(c.ceiling));
  member(o, ",\"trips_late\":%u", get(c.trips_late));
  member(o, ",\"trips_backed_up\":%u", get(c.trips_backed_up));
  member(o, ",\"trips_behind\":%u", get(c.trips_behind));
  member(o, ",\"place_camera\":%u", get(c.place_camera));
  member(o, ",\"place_object\":%u", get(c.place_object));
  member(o, ",\"place_neighbour\":%u", get(c.place_neighbour));
  member(o, ",\"place_unchanged\":%u", get(c.place_unchanged));
  member(o, ",\"cam_angle_deg\":%.3f", get(c.cam_angle_deg));
  member(o, ",\"cam_shift\":%.1f", get(c.cam_shift));
  member(o, ",\"clamped\":%u", get(c.clamped));
  member(o, ",\"guessed\":%u", get(c.guessed));
  member(o, ",\"verdict_ok\":%d", get(c.verdict_ok));
  member(o, ",\"rejected\":%llu", u(c.rejected));
  member(o, ",\"reject_why\":\"%s\"", text_or_empty(get(c.reject_why)));
  member(o, ",\"noplan_why\":\"%s\"", noplan);
  member(o, ",\"rp_ms\":[%.3f,%.3f,%.3f]", 0.0, get(c.rp_ms[0]), get(c.rp_ms[1]));
  member(o, ",\"rp_zn\":%u", get(c.rp_zn));
  member(o, ",\"reprojected\":%llu", u(c.reprojected));
  member(o, ",\"reproject_fallback\":%llu", u(c.reproject_fallback));
  member(o, ",\"reproject\":%d", get(f.method));
  member(o, ",\"np\":[%llu,%llu,%llu,%llu]", u(c.np[0]), u(c.np[1]), u(c.np[2]), u(c.np[3]));
  member(o, ",\"end_ahead\":%llu", u(c.end_ahead));
  member(o, ",\"end_bp\":%llu", u(c.end_bp));
  member(o, ",\"end_phase\":%llu", u(c.end_phase));
  return static_cast<int32_t>(o.length);
}
