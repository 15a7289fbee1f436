// The out-of-line cases of a folded run of load-delay steps (generated code inlines only the common one).
#include "guest/generated_support.h"

namespace gen {

namespace {

// fold_steps with its parameters at run time: the same result for the same values.
uint32_t fold_steps_at(CpuContext* ctx, uint32_t n, uint32_t all, uint32_t k0, uint32_t k1, uint32_t k2,
                       uint32_t k3, uint32_t t, uint32_t left) {
  for (uint32_t m = all; m != 0; m &= m - 1) ctx->load_countdown[__builtin_ctz(m)] = 0;
  ctx->load_countdown[32] = static_cast<uint8_t>(ctx->pending_load_countdown);
  ctx->last_load_reg = 32;
  if (left == 0) return n;
  const bool hit = ((all >> t) & 1u) != 0;
  const uint32_t k = ((k0 >> t) & 1u) | (((k1 >> t) & 1u) << 1) | (((k2 >> t) & 1u) << 2) | (((k3 >> t) & 1u) << 3);
  const uint32_t limit = hit ? k + 1 : n;
  const uint32_t absorbed = left < limit ? left : limit;
  ctx->load_countdown[t] = static_cast<uint8_t>(hit ? 0 : left - absorbed);
  return n - absorbed;
}

bool batch_takes_at(uint32_t n) {
  const CycleClock& c = cycle_clock;
  return c.charge_slow == 0 && c.code_depth > 0 && c.batch <= 0xFFFFFFFFu - n;
}

}  // namespace

void insn_steps_rest(CpuContext* ctx, const uint32_t* masks, uint32_t n, uint32_t m0, uint32_t rall, uint32_t r0,
                     uint32_t r1, uint32_t r2, uint32_t r3) {
  const uint32_t p = ctx->pending_load_reg;
  if (p == 32) {
    // The inline case did not apply: single steps.
    for (uint32_t i = 0; i < n; ++i) insn_step(ctx, masks[i]);
    return;
  }
  if (ctx->tick_reg == 0 && p < 32 && batch_takes_at(n)) {
    uint8_t& e = ctx->load_countdown[0];
    uint32_t charged = 1;
    if (e != 0) {
      e = static_cast<uint8_t>(e - 1);
      charged = 0;
    }
    for (uint32_t m = m0 & ~1u; m != 0; m &= m - 1) ctx->load_countdown[__builtin_ctz(m)] = 0;
    const uint8_t committed = static_cast<uint8_t>(ctx->pending_load_countdown);
    ctx->load_countdown[p] = committed;
    ctx->tick_reg = static_cast<uint8_t>(p);
    ctx->pending_load_reg = 32;
    cycle_clock.batch += charged + fold_steps_at(ctx, n - 1, rall, r0, r1, r2, r3, p, committed);
    return;
  }
  insn_step(ctx, masks[0]);
  const uint32_t t = ctx->tick_reg;
  if (t < 32 && batch_takes_at(n - 1)) {
    cycle_clock.batch += fold_steps_at(ctx, n - 1, rall, r0, r1, r2, r3, t, ctx->load_countdown[t]);
    return;
  }
  for (uint32_t i = 1; i < n; ++i) insn_step(ctx, masks[i]);
}

}  // namespace gen
