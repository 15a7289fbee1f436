// The guest cycle profiler: the cycle clock calls gcp_sample every "PSX_GCP_PERIOD" guest cycles (4096 by
// default) and each sample keeps what the core was doing in one row of a 0x80000-row ring, written out as CSV.
#include <cstdio>
#include <cstdlib>

#include "base/atomic_file.h"
#include "base/trace_ring.h"
#include "core/bus.h"
#include "core/cpu_context.h"
#include "core/debug_poll.h"
#include "core/guest_dispatch.h"
#include "core/irq_delivery.h"
#include "core/native_overlay.h"
#include "core/timing.h"
#include "core/trace_rings.h"

namespace {

// Samples the guest at a fixed cycle period and exports the samples by frame range. gcp_install
// reads the period, hands gcp_sample to the clock and must run again before a changed environment
// value takes effect. Readers address rows by sequence number, and a row no longer held is
// reported as absent.
TraceRing<GcpRow, GCP_CAPACITY> g_rows;
uint32_t g_period = 0;
// Wider than 32 bits so that -1 cannot collide with any period, not even 0xFFFFFFFF.
int64_t g_env_period = -1;  // -1: not read yet

uint32_t env_period() {
  if (g_env_period < 0) {
    const char* v = std::getenv("PSX_GCP_PERIOD");
    // Base 0 accepts decimal, 0x-prefixed hexadecimal and octal. Text that is not a number gives
    // 0, which makes gcp_install set no callback.
    g_env_period = (v == nullptr || *v == '\0') ? 4096 : static_cast<int64_t>(std::strtoul(v, nullptr, 0) & 0xFFFFFFFFu);
  }
  return static_cast<uint32_t>(g_env_period);
}

}  // namespace

uint32_t gcp_install() {
  g_period = env_period();
  timing_set_periodic(g_period, g_period != 0 ? gcp_sample : nullptr);
  return g_period;
}

// Only drops the cached value; the running period stays until the next gcp_install.
void gcp_reread_env() { g_env_period = -1; }

void gcp_sample(uint64_t cycle, uint32_t weight) {
  GcpRow& r = g_rows.push();
  const CpuContext* ctx = dbg_cpu_context;
  r.cycle = cycle;
  r.frame = static_cast<uint32_t>(dbg_frame_counter);
  r.block = 0;
  // Clears the top three address bits, so 0x80010000 is kept as 0x00010000. disp keeps the same
  // address unmasked.
  r.fn = current_function & 0x1FFFFFFFu;
  r.ra = ctx != nullptr ? ctx->gpr[31] : 0;
  r.native = overlay_native_running_entry();
  r.disp = current_function;
  r.weight = weight;
  r.phase = static_cast<uint8_t>(dispatch_exec_mode);
  r.flags = irq_in_exception() ? 1 : 0;
  r.pad = 0;
}

uint32_t gcp_period() { return g_period; }
uint64_t gcp_total() { return g_rows.total(); }
uint32_t gcp_capacity() { return GCP_CAPACITY; }
uint64_t gcp_oldest() { return g_rows.oldest(); }

bool gcp_get(uint64_t seq, GcpRow* out) {
  const GcpRow* r = g_rows.at(seq);
  if (r == nullptr) return false;
  if (out) *out = *r;
  return true;
}

void gcp_reset() { g_rows.reset(); }

bool gcp_write_csv(const char* path, uint64_t frame_lo, uint64_t frame_hi, uint64_t* rows, uint64_t* weight) {
  if (path == nullptr) return false;
  AtomicStream out;
  if (!atomic_stream_open(out, path)) return false;
  std::FILE* f = out.file;
  std::fputs("seq,cycle,frame,weight,phase,flags,block,fn,ra,native,disp\n", f);
  uint64_t n = 0, w = 0;
  // The total is read again after every row: rows sampled meanwhile are written too.
  for (uint64_t seq = gcp_oldest(); seq < g_rows.total(); ++seq) {
    GcpRow r;
    // Works on a copy, and skips a sequence number whose row the ring no longer holds.
    if (!gcp_get(seq, &r)) continue;
    // Both frame bounds are inclusive.
    if (r.frame < frame_lo || r.frame > frame_hi) continue;
    std::fprintf(f, "%llu,%llu,%u,%u,%u,%u,%08X,%08X,%08X,%08X,%08X\n", static_cast<unsigned long long>(seq),
                 static_cast<unsigned long long>(r.cycle), r.frame, r.weight, r.phase, r.flags, r.block, r.fn, r.ra,
                 r.native, r.disp);
    w += r.weight;
    ++n;
  }
  // The totals are handed out only after the commit succeeds; on failure the caller's variables
  // keep their old values.
  if (!atomic_stream_commit(out)) return false;
  if (rows) *rows = n;
  if (weight) *weight = w;
  return true;
}
