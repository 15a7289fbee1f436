// The render-thread and present-thread statistics as JSON members. Each member is formatted whole into what is
// left of the buffer or not at all, and every member after one that does not fit is left out, so the text is
// always valid inside braces; the result is the number of characters written.
#include <cstdarg>

#include "base/text_builder.h"
#include "render_gl/gl_backend.h"
#include "render_gl/threads/present_thread.h"
#include "render_gl/threads/render_ring.h"
#include "render_gl/threads/render_thread_state.h"

namespace {

void present_member(FixedText& o, const char* comma) {
  PresentThreadStats s{};
  present_thread_stats(&s);
  const double avg =
      s.presents > 0 ? static_cast<double>(s.swap_ns_total) / static_cast<double>(s.presents) / 1e6 : 0.0;
  text_member(o,
         "%s\"present_thread\":{\"active\":%d,\"slots\":%d,\"submits\":%llu,\"presents\":%llu,\"waits\":%llu,"
         "\"wait_ms\":%.3f,\"swap_ms_avg\":%.3f,\"swap_ms_max\":%.3f,\"queued_high\":%d}",
         comma, gl_rt.present_running, s.slots, static_cast<unsigned long long>(s.submits),
         static_cast<unsigned long long>(s.presents), static_cast<unsigned long long>(s.waits),
         static_cast<double>(s.wait_ns) / 1e6, avg, static_cast<double>(s.swap_ns_max) / 1e6, s.queued_high);
}

}  // namespace

RenderThreadTimes render_thread_times() {
  RenderThreadStats s{};
  render_thread_stats(&s);
  return {s.busy_ns, s.backpressure_ns + s.ring_full_ns + s.acquire_ns, s.running, s.frames_consumed};
}

int32_t render_thread_stats_json(char* buffer, int32_t size) {
  if (buffer == nullptr || size <= 0) return 0;
  FixedText o = fixed_text(buffer, static_cast<size_t>(size));
  RenderThreadStats s{};
  render_thread_stats(&s);
  using ull = unsigned long long;
  const auto ms = [](uint64_t ns) { return static_cast<double>(ns) / 1e6; };
  text_member(o, "\"active\":%d", gl_rt.mode);
  text_member(o, ",\"held\":%d", s.held);
  text_member(o, ",\"max_frames\":%d", s.max_frames);
  text_member(o, ",\"records\":%llu", static_cast<ull>(s.records));
  text_member(o, ",\"bytes\":%llu", static_cast<ull>(s.bytes));
  text_member(o, ",\"frames_produced\":%llu", static_cast<ull>(s.frames_produced));
  text_member(o, ",\"frames_consumed\":%llu", static_cast<ull>(s.frames_consumed));
  text_member(o, ",\"presents\":%llu", static_cast<ull>(gl_rt.presents.load(std::memory_order_relaxed)));
  text_member(o, ",\"presents_stale\":%llu", static_cast<ull>(gl_rt.presents_stale.load(std::memory_order_relaxed)));
  text_member(o, ",\"acquires\":%llu", static_cast<ull>(s.acquires));
  text_member(o, ",\"releases\":%llu", static_cast<ull>(s.releases));
  text_member(o, ",\"oversize\":%llu", static_cast<ull>(s.oversize));
  text_member(o, ",\"backpressure_waits\":%llu", static_cast<ull>(s.backpressure_waits));
  text_member(o, ",\"backpressure_ms\":%.3f", ms(s.backpressure_ns));
  text_member(o, ",\"ring_full_waits\":%llu", static_cast<ull>(s.ring_full_waits));
  text_member(o, ",\"ring_full_ms\":%.3f", ms(s.ring_full_ns));
  text_member(o, ",\"acquire_ms\":%.3f", ms(s.acquire_ns));
  text_member(o, ",\"render_busy_ms\":%.3f", ms(s.busy_ns));
  text_member(o, ",\"render_idle_ms\":%.3f", ms(s.idle_ns));
  text_member(o, ",\"ring_high_water\":%llu", static_cast<ull>(s.high_water));
  // The recent acquires form one member: written whole or not at all.
  AcquireHistoryEntry h[16];
  const int32_t n = render_thread_history(h, 16);
  char list[16 * 160 + 32];
  FixedText l = fixed_text(list, sizeof list);
  text_printf(l, ",\"recent_acquires\":[");
  for (int32_t i = 0; i < n; ++i) {
    char reason[64];
    int r = 0;
    // Reasons are the renderer's own names; quotes and control characters are dropped all the same.
    for (const char* c = h[i].reason; *c != '\0' && r < 62; ++c) {
      if (*c != '"' && *c != '\\' && static_cast<unsigned char>(*c) >= 0x20) reason[r++] = *c;
    }
    reason[r] = '\0';
    text_printf(l, "%s{\"frame\":%llu,\"wait_us\":%.1f,\"reason\":\"%s\"}", i > 0 ? "," : "",
                static_cast<ull>(h[i].frame), static_cast<double>(h[i].wait_ns) / 1e3, reason);
  }
  text_put_raw(l, "]", 1);
  text_member(o, "%s", list);
  present_member(o, ",");
  return static_cast<int32_t>(o.length);
}

int32_t present_thread_stats_json(char* buffer, int32_t size) {
  if (buffer == nullptr || size <= 0) return 0;
  FixedText o = fixed_text(buffer, static_cast<size_t>(size));
  present_member(o, "");
  return static_cast<int32_t>(o.length);
}
