#include "core/irq.h"

#include "core/irq_delivery.h"
#include "core/trace_rings.h"
#include "core/vblank.h"

IrqController irq_ctl{0, 0, nullptr};

void irq_refresh_cause() {
  if (!irq_ctl.cause) return;
  const bool line = (irq_ctl.i_stat & irq_ctl.i_mask & 0x7FFu) != 0;
  *irq_ctl.cause = (*irq_ctl.cause & ~0x400u) | (line ? 0x400u : 0u);
}

void irq_bind_cause(uint32_t* cause) {
  irq_ctl.cause = cause;
  irq_refresh_cause();
}

void irq_raise(uint32_t source, uint32_t detail) {
  irq_ctl.i_stat |= 1u << (source & 31u);
  irq_refresh_cause();
  devtrace_record(source, detail);
}

void irq_reset() {
  irq_ctl.i_stat = 0;
  irq_ctl.i_mask = 0;
  vblank_power_on();
  irq_reset_delivery_power_on();
  irq_refresh_cause();
}
