/*
 * Makes the CPU wait when it reaches for a HI/LO or GTE result that is not ready. Starting an
 * operation stores the cycle at which its result will be there, and a later access adds the cycles
 * still missing. Pending cycles are flushed before the clock is read, or the comparison would use
 * a stale time.
 */
#include "core/interlock.h"

#include "core/cpu_context.h"
#include "core/cycle_scale.h"
#include "core/timing.h"

namespace {

// Cycles per GTE function code; codes without an entry take none.
constexpr uint8_t kGteCycles[64] = {
    14, 14, 0, 0, 0,  0, 7,  0, 0, 0, 0,  0,  5,  0, 0,  0,   // 0x00-0x0F
    7,  7,  7, 18, 12, 0, 43, 0, 0, 0, 7,  16, 10, 0, 13, 0,  // 0x10-0x1F
    29, 0,  0, 0,  0,  0, 0,  0, 4, 7, 16, 0,  0,  4, 4,  0,  // 0x20-0x2F
    22, 0,  0, 0,  0,  0, 0,  0, 0, 0, 0,  0,  0,  4, 4,  38, // 0x30-0x3F
};

// Multiply latency by the leading zeros of (x | 0x400): at most 21 zeros can occur.
constexpr uint8_t kMultCycles[32] = {14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 10, 10, 10, 10,
                                     10, 10, 10, 10, 10, 7,  7,  7,  0,  0,  0,  0,  0,  0,  0,  0};

// Waits for `ready` when it lies ahead of the clock.
inline void wait_until(uint64_t ready) {
  const uint64_t now = cycle_clock.cycle;
  if (ready > now) timing_add_flushed(static_cast<uint32_t>(ready - now));
}

}  // namespace

uint32_t timing_mult_cycles(int32_t rs) {
  // Complements a negative operand, so small values of either sign are quick: -1 becomes 0, and 0
  // | 0x400 has 21 leading zeros, which gives 7 cycles. The OR also keeps zero away from
  // __builtin_clz, whose result is undefined for it.
  const uint32_t x = static_cast<uint32_t>(rs ^ (rs >> 31));
  return kMultCycles[__builtin_clz(x | 0x400u)];
}

uint32_t timing_multu_cycles(uint32_t rs) { return kMultCycles[__builtin_clz(rs | 0x400u)]; }

void timing_hilo_busy(CpuContext* ctx, uint32_t cycles) {
  timing_flush_pending();
  ctx->hilo_ready_cycle = cycle_clock.cycle + cycle_scale_apply(cycles);
}

void timing_hilo_wait(CpuContext* ctx) {
  timing_flush_pending();
  const uint64_t now = cycle_clock.cycle;
  if (ctx->hilo_ready_cycle <= now) return;
  if (ctx->hilo_ready_cycle == now + 1) {
    // A one-cycle stall hides behind the instruction's own issue cycle.
    ctx->hilo_ready_cycle = now;
    return;
  }
  const uint32_t d = static_cast<uint32_t>(ctx->hilo_ready_cycle - now);
  uint8_t& e = ctx->load_countdown[ctx->tick_reg];
  // The stall runs down the load delay too: with d at 5, a countdown of 7 becomes 2 and one of 3
  // stops at 0.
  e = e > d ? static_cast<uint8_t>(e - d) : 0;
  timing_add_flushed(d);
}

uint32_t timing_gte_cycles(uint32_t instruction) { return kGteCycles[instruction & 0x3F]; }

uint64_t timing_gte_busy(CpuContext* ctx, uint32_t cycles) {
  timing_flush_pending();
  // An operation still running delays the new one, so the clock is read again after this wait.
  wait_until(ctx->gte_ready_cycle);
  ctx->gte_ready_cycle = cycle_clock.cycle + cycle_scale_apply(cycles);
  return ctx->gte_ready_cycle;
}

void timing_gte_wait(CpuContext* ctx) {
  timing_flush_pending();
  wait_until(ctx->gte_ready_cycle);
}

void timing_gte_read_wait(CpuContext* ctx, uint32_t destination_register) {
  timing_flush_pending();
  const uint64_t now = cycle_clock.cycle;
  if (ctx->gte_ready_cycle > now) {
    const uint32_t d = static_cast<uint32_t>(ctx->gte_ready_cycle - now);
    // The stall's length also becomes the pending load's countdown.
    ctx->pending_load_countdown = d;
    timing_add_flushed(d);
  } else {
    ctx->pending_load_countdown = 0;
  }
  ctx->pending_load_reg = static_cast<uint8_t>(destination_register & 31);
}
