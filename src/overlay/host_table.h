// The table of runtime services handed to every native overlay library, and the callbacks that exist only for
// native code: nested guest calls, interrupt checks under the native-code interrupt policy, the cycle flush and
// the decline.
#pragma once

#include <cstdint>

#include "guest/overlay_abi.h"

const OverlayHostTable* overlay_host_table_init();
const OverlayHostTable* overlay_host_table();

uint32_t overlay_host_call_guest(CpuContext* ctx, uint32_t target, uint32_t return_address);
void overlay_host_irq_poll(CpuContext* ctx);
void overlay_host_irq_poll_at(CpuContext* ctx, uint32_t next_pc);
void overlay_host_flush_cycles(uint32_t cycles);
void overlay_host_decline(CpuContext* ctx, uint32_t value, uint32_t second);

// The decline: values, count; taken (and cleared) by the dispatcher after each native call.
struct OverlayDeclineInfo {
  uint32_t value, second;
  uint64_t count;
};
OverlayDeclineInfo overlay_host_decline_info();
bool overlay_host_decline_take();

// The native-code interrupt policy.
struct OverlayIrqSettings {
  uint32_t suppress, rate;
  uint64_t suppressed;
};
uint32_t overlay_irq_configure(bool enabled, uint32_t rate);
OverlayIrqSettings overlay_irq_settings();
void overlay_irq_set_budget(uint32_t cycles);
void overlay_irq_set_flags(bool no_cdrom, bool defer_cdrom, bool post_pump);
// Deferred, suppressed, none pending, masked by SR, refused, delivered.
void overlay_irq_check_counters(uint64_t out[6]);
void overlay_irq_reset();
// The dispatch-return pump ("PSX_OVERLAY_IRQ_POST_PUMP"): after a native call, interrupts are delivered or
// checked at the context's pc, no more often than the cycle budget allows.
void overlay_host_dispatch_return_pump(CpuContext* ctx);
// Swaps the suppression flag (a shadow run switches it on for its duration); the previous flag.
uint32_t overlay_irq_suppress_swap(uint32_t suppress);
