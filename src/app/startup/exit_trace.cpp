/*
 * Records how a run ended and stops the host services. The trace is assembled in memory as one
 * JSON text from the CPU context and the function-trace records, then passed whole to the atomic
 * file replacement. The closing lines read the same context plus the precise-slice counters.
 * Shutdown takes no context and works on the subsystems' own state.
 */
#include "app/startup/exit_trace.h"

#include <cstdio>

#include "app/netplay/netplay_library.h"
#include "base/atomic_file.h"
#include "core/cpu_context.h"
#include "core/game_entry.h"
#include "core/precise_slice.h"
#include "diag/debug_port.h"
#include "host_input/mouse_policy.h"
#include "input/memcard.h"
#include "overlay/capture.h"
#include "savestate/slots.h"

namespace {

constexpr uint64_t kTailMax = 128;

// snprintf returns the length the full text would have had, so a longer line is cut to the 255
// characters that fit instead of reading past the buffer.
void append(std::string& out, const char* fmt, auto... args) {
  char line[256];
  const int n = std::snprintf(line, sizeof line, fmt, args...);
  if (n > 0) out.append(line, static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1);
}

}  // namespace

std::string exit_trace_text(const CpuContext* ctx) {
  std::string out;
  const uint64_t seq = fntrace_sequence();
  append(out, "{\n  \"final_pc\": \"0x%08X\",\n  \"final_ra\": \"0x%08X\",\n  \"final_sp\": \"0x%08X\",\n", ctx->pc,
         ctx->gpr[31], ctx->gpr[29]);
  append(out, "  \"fntrace_seq\": %llu,\n  \"tail\": [\n", static_cast<unsigned long long>(seq));
  const uint64_t n = seq < kTailMax ? seq : kTailMax;
  for (uint64_t k = 0; k < n; ++k) {
    // Walks the newest n records, oldest first: with seq 200, n is 128 and s runs from 72 to 199;
    // with seq 5 it runs from 0 to 4.
    const uint64_t s = seq - n + k;
    const uint32_t* r = fntrace_record(s);
    static const uint32_t kZero[9] = {};
    // A record that can't be fetched is written as zeros, so the array keeps its n entries and the
    // comma logic holds.
    if (r == nullptr) r = kZero;
    append(out,
           "    {\"seq\":%llu,\"frame\":%u,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"a0\":\"0x%08X\","
           "\"a1\":\"0x%08X\"}%s\n",
           static_cast<unsigned long long>(s), r[0], r[1], r[2], r[8], r[3], r[4], k + 1 < n ? "," : "");
  }
  out += "  ],\n  \"stack\": [\n";
  // Rounds sp down to a word boundary; the offsets -64 to 92 in steps of 4 then give 40 aligned
  // words.
  const uint32_t base = ctx->gpr[29] & 0xFFFFFFFCu;
  for (int off = -64; off <= 92; off += 4) {
    const uint32_t addr = base + static_cast<uint32_t>(off);
    const uint32_t val = ctx->read32 ? ctx->read32(addr) : 0;
    append(out, "    {\"addr\":\"0x%08X\",\"val\":\"0x%08X\"}%s\n", addr, val, off < 92 ? "," : "");
  }
  out += "  ]\n}\n";
  return out;
}

void exit_trace_write(const CpuContext* ctx) {
  (void)atomic_file_replace("psx_cps_exit_trace.json", exit_trace_text(ctx));
}

void exit_print_closing_lines(const CpuContext* ctx) {
  std::printf("corvaline runtime: execution completed, PC=0x%08X\n", ctx->pc);
  const PreciseSliceStats& s = precise_slice_stats();
  // The dispatcher keeps no count of dirty instructions; the field stays in the line at 0.
  std::printf(
      "corvaline runtime: [slice diag] slice_fired=%llu slice_irq_taken=%llu dirty_insns=%llu exit_pc=0x%08X "
      "reason=%u iter=%u dispatchable=%u dirty=%u in_text=%u want=%u\n",
      static_cast<unsigned long long>(s.slices), static_cast<unsigned long long>(s.interrupts), 0ULL, s.last.exit,
      s.last.reason, s.last.iterations, s.last.exit_dispatchable ? 1u : 0u, s.last.exit_needs_interp ? 1u : 0u,
      s.last.exit_in_image ? 1u : 0u, s.last.pending_at_entry ? 1u : 0u);
  // Pushes the lines out now, so they aren't lost in the buffer if the process ends abruptly.
  std::fflush(stdout);
}

void runtime_shutdown() {
  // The audio stream and the gamepads join this order (after the overlay steps) as the host frame opens them.
  mouse_policy_reset();
  netplay_shutdown();
  rewind_shutdown();
  memcard_flush_all();
  overlay_autocompile_shutdown();
  overlay_autocapture_wait_write();
  overlay_capture_writers_shutdown();
  overlay_capture_write_now();
  dbg_server_shutdown();
}
