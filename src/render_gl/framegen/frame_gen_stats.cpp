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

// Takes a snapshot of frame generation's shared atomics and formats it as a run of JSON members.
// The derived values come first: whether the breaker is closed, whether generation is active, the
// hold time left and a cleaned copy of the noplan text. The members are then appended in a fixed
// order through one bounded text builder. Nothing is locked, so the values may belong to
// neighbouring frames. A null text is printed as an empty string.
const char* text_or_empty(const char* t) { return t != nullptr ? t : ""; }

// The result keeps the field's own type, so the conversion in each format must match it: %d for
// int32_t, %u for uint32_t. 64-bit counters go through `u` instead.
template <typename T>
T get(const std::atomic<T>& a) {
  return a.load(std::memory_order_relaxed);
}

}  // namespace

// Writes no surrounding braces; the caller adds them. A null buffer or a size of zero or less
// gives 0 with nothing written.
int32_t frame_generation_stats(char* buffer, int32_t size) {
  if (buffer == nullptr || size <= 0) return 0;
  FixedText o = fixed_text(buffer, static_cast<size_t>(size));
  const FrameGenControl& f = fg_control;
  const FrameGenCounters& c = fg_counters;
  using ull = unsigned long long;
  // uint64_t is unsigned long on some platforms, while %llu needs unsigned long long, hence the
  // cast.
  const auto u = [](const std::atomic<uint64_t>& a) { return static_cast<ull>(a.load(std::memory_order_relaxed)); };
  // Read once, so that the breaker and the hold are measured against the same instant.
  const double now = frame_gen_now_s();
  const int32_t enabled = get(f.enabled);
  const bool set_up = get(c.breaker_set_up) != 0;
  const double open_until = get(c.breaker_open_until);
  // A breaker not yet set up counts as closed, and so does one whose time has passed. With now at
  // 100 and open_until at 102.5 it is open, and breaker_s prints 2.50.
  const bool closed = !set_up || now >= open_until;
  // Says that generation may run, not that a frame was generated: it must be switched on, the
  // render ring running and the breaker closed.
  const int32_t active = enabled != 0 && render_ring_running() != 0 && closed ? 1 : 0;
  // The real frames' exponential averages (CPU, and GPU where timer queries measured them).
  const double real_cpu_ms = get(f.real_cpu_avg) * 1e3;
  const double real_gpu_ms = get(f.real_gpu_avg) * 1e3;
  // hold_until is in nanoseconds and the clock in seconds: 12500000000 at time 10 leaves 2.5. A
  // hold already over reads 0, not a negative time.
  const double hold_s =
      static_cast<double>(get(f.hold_until)) / 1e9 - now > 0 ? static_cast<double>(get(f.hold_until)) / 1e9 - now : 0.0;
  char noplan[96];
  size_t n = 0;
  // The render thread may be rewriting the text meanwhile, so the copy can mix two reasons. It is
  // still terminated, since at most 95 characters are taken and the last byte is kept for the
  // zero.
  for (size_t i = 0; i + 1 < sizeof noplan; ++i) {
    const char ch = c.noplan_why[i].load(std::memory_order_relaxed);
    if (ch == '\0') break;
    // Our own texts; quotes and control characters are dropped all the same.
    if (ch == '"' || ch == '\\' || static_cast<unsigned char>(ch) < 0x20) continue;
    // `n` advances only for kept characters, so dropped ones leave no gap.
    noplan[n++] = ch;
  }
  noplan[n] = '\0';

  // The only member without a leading comma, so it has to stay first; a new member goes after it
  // and starts with one.
  text_member(o, "\"enabled\":%d", enabled);
  text_member(o, ",\"active\":%d", active);
  text_member(o, ",\"forced\":%d", get(f.forced));
  text_member(o, ",\"generated\":%llu", u(f.generated));
  text_member(o, ",\"real\":%llu", u(f.real));
  text_member(o, ",\"flips\":%llu", u(c.flips));
  text_member(o, ",\"dups\":%llu", u(c.dups));
  text_member(o, ",\"flushed\":%llu", u(c.flushed));
  text_member(o, ",\"not_planned\":%llu", u(c.not_planned));
  text_member(o, ",\"last_n\":%d", get(c.last_n));
  text_member(o, ",\"slots\":%d", get(c.slots));
  text_member(o, ",\"flip_vblanks\":%d", get(c.flip_vblanks));
  text_member(o, ",\"refresh_hz\":%.1f", get(f.refresh_hz));
  // Both print the CPU average, as the host frame's readers expect.
  text_member(o, ",\"real_ms\":%.3f", real_cpu_ms);
  // The estimate and the swap average are kept in seconds and scaled here; gen_cpu_ms, gen_gpu_ms
  // and match_ms are already milliseconds.
  text_member(o, ",\"gen_ms\":%.3f", get(c.estimate) * 1e3);
  text_member(o, ",\"gen_cpu_ms\":%.3f", get(c.gen_cpu_ms));
  text_member(o, ",\"gen_gpu_ms\":%.3f", get(c.gen_gpu_ms));
  text_member(o, ",\"swap_ms\":%.3f", get(c.swap_avg_s) * 1e3);
  text_member(o, ",\"match_ms\":%.3f", get(c.match_ms));
  text_member(o, ",\"prims\":%u", get(c.prims));
  text_member(o, ",\"views\":%u", get(c.views));
  text_member(o, ",\"pairs\":%u", get(c.pairs));
  text_member(o, ",\"inliers\":%u", get(c.inliers));
  text_member(o, ",\"src_triangles\":%u", get(c.src_triangles));
  // The open case alone subtracts, which keeps a past or initial open_until (-1e30) from printing
  // as a huge negative number.
  text_member(o, ",\"breaker_s\":%.2f", closed ? 0.0 : open_until - now);
  text_member(o, ",\"trips\":%u", get(c.trips));
  // Printed without escaping, as are last_hold and reject_why, so the static texts behind them
  // must contain no quotes or backslashes.
  text_member(o, ",\"last_trip\":\"%s\"", text_or_empty(get(c.last_trip)));
  text_member(o, ",\"held_s\":%.2f", hold_s);
  text_member(o, ",\"last_hold\":\"%s\"", text_or_empty(get(c.last_hold)));
  text_member(o, ",\"swaps\":%llu", u(c.swaps));
  text_member(o, ",\"gen_samples\":%u", static_cast<unsigned>(get(c.gen_samples)));
  text_member(o, ",\"gen_cold\":%u", static_cast<unsigned>(get(c.gen_cold)));
  text_member(o, ",\"gen_probes\":%u", static_cast<unsigned>(get(c.gen_probes)));
  text_member(o, ",\"ignored_late\":%llu", u(c.ignored_late));
  text_member(o, ",\"ignored_bp\":%llu", u(c.ignored_bp));
  text_member(o, ",\"real_cpu_ms\":%.3f", real_cpu_ms);
  text_member(o, ",\"real_gpu_ms\":%.3f", real_gpu_ms);
  text_member(o, ",\"ceiling\":%d", get(c.ceiling));
  text_member(o, ",\"trips_late\":%u", get(c.trips_late));
  text_member(o, ",\"trips_backed_up\":%u", get(c.trips_backed_up));
  text_member(o, ",\"trips_behind\":%u", get(c.trips_behind));
  text_member(o, ",\"place_camera\":%u", get(c.place_camera));
  text_member(o, ",\"place_object\":%u", get(c.place_object));
  text_member(o, ",\"place_neighbour\":%u", get(c.place_neighbour));
  text_member(o, ",\"place_unchanged\":%u", get(c.place_unchanged));
  text_member(o, ",\"cam_angle_deg\":%.3f", get(c.cam_angle_deg));
  text_member(o, ",\"cam_shift\":%.1f", get(c.cam_shift));
  text_member(o, ",\"clamped\":%u", get(c.clamped));
  text_member(o, ",\"guessed\":%u", get(c.guessed));
  text_member(o, ",\"verdict_ok\":%d", get(c.verdict_ok));
  text_member(o, ",\"rejected\":%llu", u(c.rejected));
  text_member(o, ",\"reject_why\":\"%s\"", text_or_empty(get(c.reject_why)));
  text_member(o, ",\"noplan_why\":\"%s\"", noplan);
  // The first of the three entries is a constant 0; rp_ms[0] and rp_ms[1] follow as the second and
  // third.
  text_member(o, ",\"rp_ms\":[%.3f,%.3f,%.3f]", 0.0, get(c.rp_ms[0]), get(c.rp_ms[1]));
  text_member(o, ",\"rp_zn\":%u", get(c.rp_zn));
  text_member(o, ",\"reprojected\":%llu", u(c.reprojected));
  text_member(o, ",\"reproject_fallback\":%llu", u(c.reproject_fallback));
  // The selected method, unlike the two counters before it.
  text_member(o, ",\"reproject\":%d", get(f.method));
  text_member(o, ",\"np\":[%llu,%llu,%llu,%llu]", u(c.np[0]), u(c.np[1]), u(c.np[2]), u(c.np[3]));
  text_member(o, ",\"end_ahead\":%llu", u(c.end_ahead));
  text_member(o, ",\"end_bp\":%llu", u(c.end_bp));
  text_member(o, ",\"end_phase\":%llu", u(c.end_phase));
  // The builder's length is bounded by `size`, itself an int32_t, so the cast cannot lose
  // anything.
  return static_cast<int32_t>(o.length);
}
