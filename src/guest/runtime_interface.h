// What generated code calls in the runtime and which runtime globals it touches, seen from the generated
// side. Operations whose owners have a public header come from that header (the GTE's register moves and
// commands, the precision hooks); the rest are declared here.
// The cycle clock's charge family comes from the clock's own header (one copy, shared with the interpreter).
#pragma once

#include <cstdint>

#include "core/cpu_context.h"
#include "core/guest_dispatch.h"
#include "core/load_delay.h"
#include "core/lockstep.h"
#include "core/precise_slice.h"
#include "diag/debug_port.h"
#include "diag/trace_rings.h"
#include "gte/gte.h"
#include "gte/pgxp_hooks.h"
#include "mods/mod_runtime.h"
#include "overlay/data_shards.h"
#include "overlay/native_dispatch.h"

// Runtime globals.
extern uint32_t last_store_pc;
extern uint32_t current_function;
uint8_t* bus_ram_base();
uint32_t bus_ram_mask();

// Dispatch-loop state shared between the BIOS unit and the runtime's dispatchers.
extern uint64_t bail_first_count;
extern uint64_t bail_resolved_count;
extern uint64_t bios_static_hits;
extern uint32_t bios_last_static_key;
extern int (*hle_override_callback)(CpuContext* ctx, uint32_t physical_pc);

// Calls made by generated functions.
void icache_fetch(CpuContext* ctx, uint32_t address);
void irq_check(CpuContext* ctx, uint32_t resume_address);
void irq_note_rfe();
void irq_handler_exit();
uint32_t timing_mult_cycles(int32_t rs);
uint32_t timing_multu_cycles(uint32_t rs);
void timing_hilo_busy(CpuContext* ctx, uint32_t cycles);
void timing_hilo_wait(CpuContext* ctx);
void timing_gte_wait(CpuContext* ctx);
void timing_gte_read_wait(CpuContext* ctx, uint32_t destination_register);
uint32_t bus_read32_delayed(CpuContext* ctx, uint32_t address, uint32_t dest, uint32_t source_mask);
uint32_t bus_read16_delayed(CpuContext* ctx, uint32_t address, uint32_t dest, uint32_t source_mask);
uint32_t bus_read8_delayed(CpuContext* ctx, uint32_t address, uint32_t dest, uint32_t source_mask);
uint32_t bus_read32_cop2(CpuContext* ctx, uint32_t address);
int cpu_syscall(CpuContext* ctx);
void cpu_break(CpuContext* ctx, uint32_t code, uint32_t pc);
void cpu_overflow(CpuContext* ctx);
void cpu_address_error(CpuContext* ctx, uint32_t address, uint32_t pc);
void fail_fast_unknown_dispatch(CpuContext* ctx, uint32_t target, uint32_t lookup_key);
bool game_entry_intact(uint32_t address);
bool draw_clamp_effective();
void draw_clamp_apply(uint32_t* gpr, uint32_t address, uint32_t word);

// Calls made by the BIOS unit's dispatch loop.
void guest_function_entry_hook(CpuContext* ctx, uint32_t address);
bool game_entry_reached();
bool game_image_contains(uint32_t address);
bool text_guard_native_ok(uint32_t physical_address);
bool code_interp_required(uint32_t physical_address);
bool kernel_bless_check(uint32_t kernel_key);
void segment_miss_note(uint32_t address, uint32_t canonical, uint32_t ra, uint32_t sp, uint32_t frame, uint32_t kind);
void irq_return_to_host(CpuContext* ctx);
void irq_deliver(CpuContext* ctx);
