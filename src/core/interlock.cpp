#include "core/interlock.h"

#include "core/cpu_context.h"

namespace {

// Cycles per GTE function code; codes without an entry take none.
constexpr uint8_t kGteCycles[64] = {
    14, 14, 0, 0, 0,  0, 7,  0, 0, 0, 0,  0,  5,  0, 0,  0,   // 0x00-0x0F
    7,  7,  7, 18, 12, 0, 43, 0, 0, 0, 7,  16, 10, 0, 13, 0,  // 0x10-0x1F
    29, 0,  0, 0,  0,  0, 0,  0, 4, 7, 16, 0,  0,  4, 4,  0,  // 0x20-0x2F
    22, 0,  0, 0,  0,  0, 0,  0, 0, 0, 0,  0,  0,  4, 4,  38, // 0x30-0x3F
};

}  // namespace

uint32_t timing_gte_cycles(uint32_t instruction) { return kGteCycles[instruction & 0x3F]; }

// The cycle clock does not advance here yet: the GTE is ready at once and the context keeps its ready cycle.
uint64_t timing_gte_busy(CpuContext* ctx, uint32_t cycles) {
  (void)cycles;
  return ctx ? ctx->gte_ready_cycle : 0;
}
