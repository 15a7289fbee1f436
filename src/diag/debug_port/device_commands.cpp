// Debug commands over the interrupt controller and the devices' event deadlines.
#include "cdrom/controller.h"
#include "core/cpu_context.h"
#include "core/dma.h"
#include "core/irq.h"
#include "core/root_counters.h"
#include "core/vblank.h"
#include "diag/debug_port.h"
#include "diag/debug_port/handlers.h"
#include "diag/debug_port/reply.h"
#include "input/sio_port.h"

void dbg_cmd_irq_state(int32_t id, const char*) {
  const uint32_t sr = dbg_cpu_context != nullptr ? dbg_cpu_context->cop0[COP0_SR] : 0;
  dbg_reply("{\"id\":%d,\"ok\":true,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"pending\":\"0x%08X\","
            "\"cop0_sr\":\"0x%08X\",\"IEc\":%d,\"IM2\":%d,\"BEV\":%d,\"dpcr\":\"0x%08X\",\"dicr\":\"0x%08X\"}",
            id, irq_ctl.i_stat, irq_ctl.i_mask, irq_ctl.i_stat & irq_ctl.i_mask, sr, static_cast<int>(sr & 1u),
            static_cast<int>((sr >> 10) & 1u), static_cast<int>((sr >> 22) & 1u), dma_dpcr_value(), dma_dicr_value());
}

// Each device's cycles to its next event given the current I_MASK (4294967295: none).
void dbg_cmd_cycles_to_next_event(int32_t id, const char*) {
  const uint32_t mask = irq_ctl.i_mask;
  dbg_reply("{\"id\":%d,\"ok\":true,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"cycles_to_next_event\":%u,"
            "\"timers\":%u,\"cdrom\":%u,\"dma\":%u,\"sio\":%u}",
            id, irq_ctl.i_stat, mask, irq_cycles_to_next_event(), timers_cycles_to_next_event(mask),
            cdrom_next_event_cycles(mask), dma_cycles_to_next_event(mask), sio_cycles_to_next_event(mask));
}
