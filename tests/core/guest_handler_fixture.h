// A machine with a CPU context and a stand-in BIOS backend: "guest code" dispatched through the backend is
// a host function chosen by the test, so interrupt delivery and thread switches can be driven exactly.
#pragma once

#include <functional>

#include "core/bios_backend_dispatch.h"
#include "core/cpu_context.h"
#include "core/guest_dispatch.h"
#include "core/guest_exceptions.h"
#include "core/irq_delivery.h"
#include "core/machine_fixture.h"

// What runs when the backend dispatches an address; it stands for the guest code found there.
inline std::function<void(CpuContext*, uint32_t)>& guest_script() {
  static std::function<void(CpuContext*, uint32_t)> script;
  return script;
}

// The outermost dispatch loop keeps its depth at 0; only nested dispatches raise it.
inline void script_dispatch_from(CpuContext* ctx, uint32_t address) {
  if (guest_script()) guest_script()(ctx, address);
}

inline void script_dispatch_until(CpuContext* ctx, uint32_t address, uint32_t) { script_dispatch_from(ctx, address); }

// The end of a guest exception handler: RFE, then the jump to EPC, at which the dispatcher gives control
// back to the frame that delivered the interrupt.
inline void guest_rfe_return(CpuContext* ctx) {
  irq_note_rfe();
  uint32_t& sr = ctx->cop0[COP0_SR];
  sr = (sr & ~0x3Fu) | ((sr >> 2) & 0xFu);
  ctx->pc = ctx->cop0[COP0_EPC];
  irq_return_to_host(ctx);
}

class GuestMachine : public testing::Test {
 protected:
  CpuContext ctx{};

  void SetUp() override {
    power_on_machine();
    cpu_context_init(&ctx);
    cpu_context_bind(&ctx);
    ctx.cop0[COP0_SR] = 0x401;  // IEc and IM2: hardware interrupts accepted
    irq_delivery_reread_env();
    irq_delivery = IrqDelivery{};
    irq_delivery.last_check_cycle = ~0ull;
    irq_delivery.refusal_state = IRQ_REFUSAL_INITIAL;
    bios_dispatch_depth = 0;
    bail_pending = 0;
    guest_script() = nullptr;
    bios_backend_set_dispatch(BiosDispatchEntries{script_dispatch_from, script_dispatch_until});
    // The RAM exception vector: LUI k0, 0x8000; ADDIU k0, k0, 0x0C80 (handler at 0x80000C80).
    bus_write32(0x80000080u, 0x3C1A8000u);
    bus_write32(0x80000084u, 0x275A0C80u);
  }

  void TearDown() override {
    guest_script() = nullptr;
    bios_backend_set_dispatch(BiosDispatchEntries{});
    irq_reset_delivery();
    // The context dies with the test: nothing may keep pointing into it.
    irq_bind_cause(nullptr);
    bus_bind_status_word(nullptr);
  }
};
