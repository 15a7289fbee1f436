// Debug commands over the sampling profiler and the captures: phase shares over a window of seconds, the
// capture mark and the display ring's state.
#include <cstring>

#include "diag/debug_port/capture.h"
#include "diag/debug_port/handlers.h"
#include "diag/debug_port/json_args.h"
#include "diag/debug_port/profiler.h"
#include "diag/debug_port/reply.h"
#include "diag/trace_rings.h"
#include "platform/host_clock.h"

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

double share(uint32_t part, uint32_t samples) {
  return samples == 0 ? 0.0 : static_cast<double>(part) / static_cast<double>(samples);
}


}  // namespace

// Shares of the phases over the window's whole seconds before the current one.
void dbg_cmd_phase_profile(int32_t id, const char* line) {
  int32_t window = dbg_json_int(line, "window", 10);
  window = window < 1 ? 1 : window > 62 ? 62 : window;
  const ProfilerState& p = profiler_state();
  const PhaseWindow w = profiler_window(host_time_ms() / 1000, window);
  const uint32_t samples = w.samples, interp = w.interp, native = w.native, statik = w.statik, gpu = w.gpu,
                 exc = w.exc;
  const uint32_t other = samples - interp - gpu - statik - native;
  dbg_reply("{\"id\":%d,\"ok\":true,\"window_s\":%d,\"samples\":%u,\"interp_samples\":%u,\"interp_share\":%.4f,"
            "\"native_samples\":%u,\"native_share\":%.4f,\"static_samples\":%u,\"static_share\":%.4f,"
            "\"gpu_samples\":%u,\"gpu_share\":%.4f,\"other_samples\":%u,\"other_share\":%.4f,\"exc_samples\":%u,"
            "\"exc_share\":%.4f,\"samples_total\":%llu,\"interp_total\":%llu}",
            id, window, samples, interp, share(interp, samples), native, share(native, samples), statik,
            share(statik, samples), gpu, share(gpu, samples), other, share(other, samples), exc,
            share(exc, samples), static_cast<unsigned long long>(p.total.load(kRelaxed)),
            static_cast<unsigned long long>(p.interp_total.load(kRelaxed)));
}

void dbg_cmd_capture_mark(int32_t id, const char* line) {
  char op[16] = "status";
  dbg_json_str(line, "op", op, sizeof op);
  if (std::strcmp(op, "mark") == 0) {
    capture_mark();
  } else if (std::strcmp(op, "release") == 0) {
    capture_mark_release();
  } else if (std::strcmp(op, "status") != 0) {
    dbg_reply_error(id, "op must be status|mark|release");
    return;
  }
  uint32_t lowest = 0;
  uint32_t highest = 0;
  dbg_render_context_take("display_ring");
  display_ring_frames(&lowest, &highest);
  const CaptureMarkState& m = capture_mark_state();
  char path[1100];
  dbg_json_escape(path, sizeof path, m.last_file);
  // The GP0 ring recorder keeps no frames in this build: its range is [0,0].
  dbg_reply("{\"id\":%d,\"ok\":true,\"frozen\":%d,\"mark_frame\":%llu,\"count\":%llu,\"wide_path\":\"%s\","
            "\"wide_ok\":%d,\"display_ring\":[%u,%u],\"gp0_ring\":[%u,%u],\"frame\":%llu}",
            id, m.frozen, static_cast<unsigned long long>(m.mark_frame), static_cast<unsigned long long>(m.count),
            path, m.last_ok, lowest, highest, 0u, 0u, static_cast<unsigned long long>(dbg_frame_counter));
}

void dbg_cmd_display_ring_stats(int32_t id, const char*) {
  dbg_render_context_take("display_ring");
  int32_t valid = 0;
  uint32_t lowest = 0;
  uint32_t highest = 0;
  if (const DisplayRingEntry* ring = display_ring()) {
    for (uint32_t i = 0; i < kDisplayRingSlots; ++i) valid += ring[i].valid != 0 ? 1 : 0;
  }
  display_ring_frames(&lowest, &highest);
  dbg_reply("{\"id\":%d,\"ok\":true,\"capacity\":%d,\"valid\":%d,\"oldest_frame\":%u,\"newest_frame\":%u}", id,
            static_cast<int>(kDisplayRingSlots), valid, lowest, highest);
}
