// The GPU timeline: vertical blanks, display and draw-area changes, linked-list transfers, presents and fills,
// stamped with the guest cycle and the frame, in a 0x8000-entry ring that capture freezing pauses.
#include "base/trace_ring.h"
#include "core/timing.h"
#include "core/trace_rings.h"

namespace {

TraceRing<GpuTimelineEntry, GPU_TIMELINE_ENTRIES> g_ring;
bool g_paused = false;

}  // namespace

void gpu_timeline_record(uint32_t kind, uint32_t a, uint32_t b) {
  if (g_paused) return;
  GpuTimelineEntry& e = g_ring.push();
  e.cycle = timing_now();
  e.frame = static_cast<uint32_t>(dbg_frame_counter);
  e.a = a;
  e.b = b;
  e.kind = static_cast<uint8_t>(kind);
}

void gpu_timeline_set_paused(bool paused) { g_paused = paused; }
uint64_t gpu_timeline_total() { return g_ring.total(); }

bool gpu_timeline_get(uint64_t seq, GpuTimelineEntry* out) {
  const GpuTimelineEntry* e = g_ring.at(seq);
  if (e == nullptr) return false;
  if (out) *out = *e;
  return true;
}

const char* gpu_timeline_kind_name(uint32_t kind) {
  static const char* const kNames[10] = {"?",       "vblank",       "disp_start",   "draw_area", "ll_start",
                                         "ll_end", "present", "present_skip", "disp_capture", "fill"};
  return kind < 10 ? kNames[kind] : "?";
}

void gpu_timeline_reset() { g_ring.reset(); }
