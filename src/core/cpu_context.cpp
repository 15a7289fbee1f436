/*
 * Builds the guest CPU record, then passes out the addresses of its SR and CAUSE words, so binding
 * concerns the same record afterwards.
 */
#include "core/cpu_context.h"

#include <cstring>

#include "core/bus.h"
#include "core/debug_poll.h"
#include "core/icache.h"
#include "core/irq.h"

bool timing_tail_restored = false;

void cpu_context_init(CpuContext* ctx) {
  std::memset(ctx, 0, sizeof *ctx);
  // After the memset this would name r0; 32 is the sink entry past the registers.
  ctx->pending_load_reg = 32;
  icache_reset();
  ctx->read32 = bus_read32;
  ctx->write32 = bus_write32;
  ctx->read16 = bus_read16;
  ctx->write16 = bus_write16;
  ctx->read8 = bus_read8;
  ctx->write8 = bus_write8;
  ctx->pc = CPU_RESET_VECTOR;
  ctx->cop0[COP0_SR] = 0x00400000u;
}

void cpu_context_bind(CpuContext* ctx) {
  bus_bind_status_word(&ctx->cop0[COP0_SR]);
  irq_bind_cause(&ctx->cop0[COP0_CAUSE]);
  dbg_set_cpu_context(ctx);
}
