// The GPU's end-of-frame step: the field bit, per-frame statistics, the split-screen detector, the
// vertical-blank interrupt and the host frame.
#include "core/bus.h"
#include "core/host_state.h"
#include "core/irq.h"
#include "core/irq_delivery.h"
#include "core/mod_hooks.h"
#include "core/trace_rings.h"
#include "gpu/core/gpu_state.h"
#include "gpu/gpu_diag.h"
#include "gpu/gpu_ports.h"
#include "gpu/title_profile.h"
#include "gpu/widescreen.h"
#include "gpu/widescreen/ws_engine.h"

// At the end of an emulated frame, gpu_vblank publishes and clears what drawing gathered in
// gpu_doff and gpu_split, runs the mod callbacks, raises the interrupt and calls the host frame
// last. Under netplay that call is left as a pending flag in gpu_host_frame, which
// gpu_run_deferred_host_frame takes up later, outside exceptions. The ages kept in gpu_split then
// decide whether ws_viewport_state_open may open its gate.
HostFrameHook gpu_host_frame{nullptr, 0, 0};
DrawOffsetStats gpu_doff{0x7FFFFFFF, static_cast<int32_t>(0x80000001u), 0, 0, 0, 0};

namespace {

// Counts frames since a half was last seen and stops at 255, so a long absence cannot wrap round
// to 0 and look recent.
void age(uint8_t* a, uint8_t seen) {
  if (seen) *a = 0;
  else if (*a != 255) ++*a;
}

}  // namespace

void gpu_vblank() {
  GpuState& s = gpu_state;
  s.lcf ^= 1u;
  gpu_timeline_record(1, s.lcf, 0);
  if (s.vertical_interlace) s.interlace_field = (~s.lcf) & 1u;
  gpu_status_changed();

  if (gpu_doff.doff_cnt != 0) {
    gpu_doff.published_min = gpu_doff.doff_min;
    gpu_doff.published_max = gpu_doff.doff_max;
    gpu_doff.published_cnt = gpu_doff.doff_cnt;
  }
  gpu_doff.doff_min = 0x7FFFFFFF;
  gpu_doff.doff_max = static_cast<int32_t>(0x80000001u);
  gpu_doff.doff_cnt = 0;

  SplitDetector& d = gpu_split;
  if (d.split_display_width != 0 &&
      (d.split_display_width != d.split_last_width || d.split_display_height != d.split_last_height)) {
    // After a size change both halves count as long unseen. This has to come before the age calls,
    // which then bring back to 0 just the halves seen this frame.
    d.left_age = d.right_age = 255;
    d.split_last_width = d.split_display_width;
    d.split_last_height = d.split_display_height;
  }
  age(&d.left_age, d.left_half_seen);
  age(&d.right_age, d.right_half_seen);
  d.split_display_height = 0;
  d.left_half_seen = d.right_half_seen = 0;
  d.split_display_width = 0;

  gpu_status_reads.count = 0;
  mod_run_frame_callbacks();
  irq_raise(0, 0);
  if (!gpu_host_frame.callback) return;
  if (host_state().netplay_active) {
    if (gpu_host_frame.pending == 0) gpu_host_frame.pending = 1;
    return;
  }
  gpu_host_frame.callback();
}

void gpu_set_host_frame_callback(HostFrameCallback callback) { gpu_host_frame.callback = callback; }

void gpu_run_deferred_host_frame() {
  HostFrameHook& h = gpu_host_frame;
  // The running flag stops a callback that reaches this function again from nesting another host
  // frame.
  if (h.running || (h.pending & 1u) == 0 || irq_in_exception()) return;
  if (host_state().netplay_active) {
    const uint32_t hint = irq_resume_hint() ? irq_resume_hint() : irq_last_hint();
    const uint32_t* no_frame = kGpuTitleProfile.no_host_frame_pcs;
    if (hint == no_frame[0] || hint == no_frame[1]) return;
  }
  h.running = 1;
  if (h.pending == 1) {
    do {
      // Cleared before the call, so that a request made during the callback survives and the loop
      // runs once more.
      h.pending = 0;
      if (!h.callback) break;
      h.callback();
    } while (h.pending);
  }
  h.running = 0;
}

void gpu_host_frame_reset() {
  gpu_host_frame.pending = 0;
  gpu_host_frame.running = 0;
}
void gpu_host_frame_clear_running() { gpu_host_frame.running = 0; }
void gpu_request_host_frame() {
  if (!gpu_host_frame.pending) gpu_host_frame.pending = 1;
}
int gpu_host_frame_requested() { return gpu_host_frame.pending; }

bool ws_viewport_state_open() {
  // An age of 8 still passes: a half may be missing for eight frames in a row, and the ninth
  // closes the gate.
  if (gpu_split.left_age > 8 || gpu_split.right_age > 8) return false;
  // The state word the game configuration names: the gate opens at one of its values.
  const WsHandover& ws = ws_handover();
  if (ws.viewport_state_addr == 0 || ws.viewport_state_values.empty()) return true;
  const uint32_t v = bus_read32(ws.viewport_state_addr);
  for (uint32_t value : ws.viewport_state_values) {
    if (value == v) return true;
  }
  return false;
}

void gpu_viewport_report(int* open, uint32_t* left_age, uint32_t* right_age) {
  if (open) *open = ws_viewport_state_open() ? 1 : 0;
  if (left_age) *left_age = gpu_split.left_age;
  if (right_age) *right_age = gpu_split.right_age;
}

void gpu_draw_offset_stats(int32_t* min, int32_t* max, uint32_t* count) {
  if (min) *min = gpu_doff.published_min;
  if (max) *max = gpu_doff.published_max;
  if (count) *count = gpu_doff.published_cnt;
}
