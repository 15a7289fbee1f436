#include "core/bios_backend_dispatch.h"

#include "core/cpu_context.h"
#include "core/guest_dispatch.h"
#include "core/guest_exceptions.h"
#include "core/irq_delivery.h"

namespace {

BiosDispatchEntries g_entries{};

// Runs guest calls from `address` until nothing is left or control reaches `expected_return`.
void interpret_until(CpuContext* ctx, uint32_t address, uint32_t expected_return) {
  // Nested runs count as dispatch levels, so runaway nesting meets the recursion guard, not the host stack.
  ++bios_dispatch_depth;
  uint32_t a = address;
  while (a != 0 && a != expected_return) {
    ctx->pc = a;
    irq_return_to_host(ctx);
    if (!dispatch_guest_call(ctx, a, expected_return)) {
      fail_fast_unknown_dispatch(ctx, a, a & 0x1FFFFFFFu);
    }
    if (bail_pending != 0) break;
    a = ctx->pc;
  }
  --bios_dispatch_depth;
  if (bail_pending != 0) return;
  ctx->pc = a == expected_return ? 0 : a;
}

}  // namespace

void bios_backend_set_dispatch(const BiosDispatchEntries& entries) { g_entries = entries; }

void bios_backend_dispatch(CpuContext* ctx, uint32_t address) {
  if (g_entries.dispatch_from) {
    g_entries.dispatch_from(ctx, address);
    return;
  }
  interpret_until(ctx, address, 0);
}

void bios_backend_dispatch_until(CpuContext* ctx, uint32_t address, uint32_t expected_return) {
  if (g_entries.dispatch_until) {
    g_entries.dispatch_until(ctx, address, expected_return);
    return;
  }
  interpret_until(ctx, address, expected_return);
}
