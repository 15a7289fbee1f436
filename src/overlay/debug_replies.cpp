// What the debug port's background-compile commands answer and do: the autocapture's and the compile runner's
// state as reply members, a compile run on request, and a snapshot of RAM on request.
#include <cinttypes>
#include <cstdio>

#include "overlay/autocompile.h"
#include "overlay/capture.h"
#include "overlay/native_dispatch.h"

// Builds the debug port's answers about background compiling from the state the autocapture, the
// compile runner and the capture store report. The status function gathers those values into one
// run of JSON members without outer braces, so the caller must wrap them. The two request
// functions act first and then report: one starts a compile through the installed backend, the
// other writes the captures out and counts what is pending.
size_t overlay_autocompile_status_members(char* out, size_t capacity) {
  if (capacity == 0) return 0;
  char compile[4096];
  overlay_autocompile_status_json(compile, sizeof compile);
  const OverlayAutocaptureStats stats = overlay_autocapture_stats();
  uint32_t multiplier = 0, futile = 0;
  overlay_autocapture_backoff(&multiplier, &futile);
  // Feeds both "ms_since_sample" and "wedged": with autocapture enabled, 30001 gives wedged 1 and
  // 30000 still gives 0. While disabled, wedged stays 0 however long the gap.
  const uint64_t since = overlay_autocapture_ms_since_sample();
  const OverlayAutocaptureWriteState w = overlay_autocapture_write_state();
  const int n = std::snprintf(
      out, capacity,
      "\"autocapture_enabled\":%d,\"triggers\":%u,\"futile_skips\":%u,\"backoff_mult\":%u,\"last_pressure\":%" PRIu64
      ",\"last_insns_pressure\":%" PRIu64 ",\"autocapture\":{\"wedged\":%d,\"gate\":\"%s\",\"ms_since_sample\":%" PRIu64
      ",\"capture_active\":%d,\"write_state\":%d,\"write_job_pending\":%d,\"write_job_attempts\":%u,"
      "\"provider_pending\":%d,\"provider_attempts\":%u},\"compile\":%s",
      stats.enabled ? 1 : 0, stats.triggers, futile, multiplier, stats.last_pressure, overlay_autocapture_last_insns(),
      stats.enabled && since > 30000 ? 1 : 0, overlay_autocapture_gate_name(), since, w.capture_active ? 1 : 0,
      w.write_state, w.job_present ? 1 : 0, w.job_attempts, w.handover_pending ? 1 : 0, w.handover_attempts, compile);
  if (n < 0) {
    out[0] = '\0';
    return 0;
  }
  // snprintf returns the length the whole text would have had, so a cut reply is reported as what
  // the buffer holds: 300 wanted with a capacity of 256 gives 255.
  return static_cast<size_t>(n) < capacity ? static_cast<size_t>(n) : capacity - 1;
}

// Sets *backend on every path, to "" when there is no backend or no name, so it must not be null.
// True only when the backend's start() ran and returned true.
bool overlay_autocompile_run_request(const char** backend) {
  const OverlayCompilerOps* ops = overlay_autocompile_ops();
  *backend = ops != nullptr && ops->name != nullptr ? ops->name : "";
  return ops != nullptr && ops->start != nullptr && ops->start();
}

uint32_t overlay_capture_dump_request() {
  // The write comes before the count, so the number returned is the one left after it.
  overlay_capture_write_now();
  return overlay_capture_pending_count();
}
