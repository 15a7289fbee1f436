// A stand-in runtime for the boot test: flat RAM and ROM, the interrupt registers, a cycle count, and
// least behaviour everywhere else. The game unit plays the guest-call dispatch's part for the test program.
#include "fake_runtime.h"

#include <cstdio>
#include <algorithm>
#include <cstring>

#include "guest/bios_backend.h"
#include "guest/game_tables.h"

// Guest loads and stores enter through the context's function pointers, pass the register checks
// in rd and wr, and otherwise land in the RAM or ROM of the one global machine. fake_power_on has
// to run first, then fake_bind on a cleared context, then the dispatch. An interrupt leaves by
// longjmp to fake.top, while a system call hands the dispatch loop a new pc. Faults are recorded
// as text for the tests to compare, and execution carries on.
CycleClock cycle_clock;
uint32_t last_store_pc, current_function, cps_mode, precise_slice_armed, lockstep_slow_loads, shard_slow_loads;
int32_t load_delay_cached = 1;
int32_t bios_dispatch_depth;
uint32_t bail_pending;
uint64_t bail_first_count, bail_resolved_count, bail_flattened_count, bios_static_hits;
uint32_t bios_last_static_key;
uint64_t dbg_frame_counter;
int (*hle_override_callback)(CpuContext*, uint32_t);
uint32_t mod_fn_entry_hooks_active;

FakeMachine fake;

namespace {

// Dropping the top three address bits makes the cached and uncached views share storage:
// 0x80180000 gives RAM offset 0x180000 and 0xBFC00000 gives ROM offset 0. Hardware registers yield
// null, so rd and wr must test for them before calling this.
uint8_t* at(uint32_t a) {
  const uint32_t p = a & 0x1FFFFFFFu;
  // The 2 MB of RAM repeats four times through the first 8 MB, so 0x00200010 is the same byte as
  // 0x10.
  if (p < 0x800000u) return &fake.ram[p & 0x1FFFFFu];
  if (p >= 0x1FC00000u && p < 0x1FC80000u) return &fake.rom[p - 0x1FC00000u];
  return nullptr;
}

uint32_t rd(uint32_t a, uint32_t n) {
  const uint32_t p = a & 0x1FFFFFFFu;
  if (p == 0x1F801070u) return fake.i_stat;
  if (p == 0x1F801074u) return fake.i_mask;
  const uint8_t* q = at(a);
  if (q == nullptr) {
    fake.fault = "read of an unmapped address";
    return 0;
  }
  // Starting from zero makes byte and halfword reads zero-extended on a little-endian host.
  uint32_t v = 0;
  std::memcpy(&v, q, n);
  return v;
}

void wr(uint32_t a, uint32_t v, uint32_t n) {
  const uint32_t p = a & 0x1FFFFFFFu;
  if (p == 0x1F801070u) {
    // Writing a 0 bit acknowledges an interrupt and a 1 leaves it alone: with VBlank pending,
    // storing 0xFFFFFFFE clears bit 0.
    fake.i_stat &= v;
    return;
  }
  if (p == 0x1F801074u) {
    fake.i_mask = v & 0x7FFu;
    if ((v & 1u) != 0 && fake.vblank_pending_on_unmask) {
      fake.vblank_pending_on_unmask = false;
      fake.i_stat |= 1u;
    }
    return;
  }
  // ROM stores are dropped here because at() would return a writable pointer into the image.
  if (p >= 0x1FC00000u && p < 0x1FC80000u) return;
  uint8_t* q = at(a);
  if (q == nullptr) {
    fake.fault = "write to an unmapped address";
    return;
  }
  std::memcpy(q, &v, n);
}

uint32_t r32(uint32_t a) { return rd(a, 4); }
uint32_t r16(uint32_t a) { return rd(a, 2); }
uint32_t r8(uint32_t a) { return rd(a, 1); }
void w32(uint32_t a, uint32_t v) { wr(a, v, 4); }
void w16(uint32_t a, uint32_t v) { wr(a, v, 2); }
void w8(uint32_t a, uint32_t v) { wr(a, v, 1); }

}  // namespace

void fake_bind(CpuContext* ctx) {
  ctx->read32 = r32;
  ctx->read16 = r16;
  ctx->read8 = r8;
  ctx->write32 = w32;
  ctx->write16 = w16;
  ctx->write8 = w8;
  // 32 is one past the last register and means no load is pending.
  ctx->pending_load_reg = 32;
  ctx->cop0[COP0_SR] = 0x00400000u;
}

// Replacing the whole machine also wipes the jump buffer, so setjmp on fake.top must come after
// this call. The ROM may hold at most 0x80000 bytes, and so may the EXE, which is staged 0x80000
// below the end of RAM.
void fake_power_on(const std::vector<uint8_t>& rom, const std::vector<uint8_t>& exe) {
  fake = FakeMachine{};
  std::copy(rom.begin(), rom.end(), fake.rom.begin());
  std::copy(exe.begin(), exe.end(), fake.ram.begin() + 0x180000);
  cycle_clock = CycleClock{};
  bios_static_hits = 0;
  bios_dispatch_depth = 0;
  bail_pending = 0;
}

uint32_t fake_word(uint32_t a) {
  uint32_t v = 0;
  std::memcpy(&v, &fake.ram[a & 0x1FFFFFu], 4);
  return v;
}

uint8_t* bus_ram_base() { return fake.ram.data(); }
uint32_t bus_ram_mask() { return 0x1FFFFFu; }
void timing_charge_slow(uint32_t n) { cycle_clock.cycle += n; }
void timing_charge_commit(uint32_t sum) { cycle_clock.cycle += sum; }
// Charges may sit in the batch until this runs, so an exact count is cycle plus batch.
void timing_flush_pending() {
  cycle_clock.cycle += cycle_clock.batch;
  cycle_clock.batch = 0;
}
void icache_fetch(CpuContext*, uint32_t) { ++fake.fetches; }
// An interrupt is taken the way the CPU takes it, at the check's resume address: EPC, CAUSE, the SR stack,
// then the dispatch restarts at the RAM vector's target (a flat run instead of a nested call).
void irq_check(CpuContext* ctx, uint32_t resume) {
  uint32_t& sr = ctx->cop0[COP0_SR];
  // SR must have both bit 0, the global enable, and bit 10, the hardware interrupt mask, hence
  // 0x401. A resume of 0 leaves no address to put in EPC.
  if (fake.in_handler || resume == 0 || (fake.i_stat & fake.i_mask) == 0 || (sr & 0x401u) != 0x401u) return;
  ctx->cop0[COP0_EPC] = resume;
  ctx->cop0[COP0_CAUSE] &= ~0x7Cu;
  // Pushes the enable and mode bits one level and clears the current pair: 0x401 becomes 0x404, so
  // interrupts are off in the handler.
  sr = (sr & ~0x3Fu) | ((sr & 0xFu) << 2);
  const uint32_t w0 = rd(0x80000080u, 4), w1 = rd(0x80000084u, 4);
  // The vector is read as a LUI and ADDIU pair. The low half is signed: a high half of 1 with a
  // low half of 0xFFF0 gives 0x0000FFF0.
  const uint32_t handler = (w0 << 16) + static_cast<uint32_t>(static_cast<int16_t>(w1 & 0xFFFFu));
  const uint32_t reg = (w1 >> 16) & 31u;
  // The vector's own instructions are not run, so the register they would have loaded is set here.
  if (reg != 0) ctx->gpr[reg] = handler;
  ++fake.interrupts;
  fake.in_handler = true;
  fake.resume_at = handler;
  // Does not return, so the state above must be complete first. The function that called setjmp on
  // fake.top must still be active.
  std::longjmp(fake.top, 1);
}
// Until this is called, in_handler keeps irq_check from delivering another interrupt.
void irq_note_rfe() { fake.in_handler = false; }
void irq_handler_exit() {}
int precise_slice_run(CpuContext*, uint32_t, uint32_t, uint32_t) { return 0; }
uint32_t timing_mult_cycles(int32_t) { return 9; }
uint32_t timing_multu_cycles(uint32_t) { return 9; }
void timing_hilo_busy(CpuContext*, uint32_t) {}
void timing_hilo_wait(CpuContext*) {}
void timing_gte_wait(CpuContext*) {}
void timing_gte_read_wait(CpuContext*, uint32_t) {}
bool load_delay_enabled() { return true; }
uint32_t bus_read32_delayed(CpuContext*, uint32_t a, uint32_t, uint32_t) { return rd(a, 4); }
uint32_t bus_read16_delayed(CpuContext*, uint32_t a, uint32_t, uint32_t) { return rd(a, 2); }
uint32_t bus_read8_delayed(CpuContext*, uint32_t a, uint32_t, uint32_t) { return rd(a, 1); }
uint32_t bus_read32_cop2(CpuContext*, uint32_t a) { return rd(a, 4); }
void gte_command(CpuContext*, uint32_t) {}
uint32_t gte_read_data(CpuContext*, uint8_t) { return 0; }
uint32_t gte_read_ctrl(CpuContext*, uint8_t) { return 0; }
void gte_write_data(CpuContext*, uint8_t, uint32_t) {}
void gte_write_ctrl(CpuContext*, uint8_t, uint32_t) {}
void gte_swc2_hook(uint32_t, uint8_t) {}
void pgxp_alu_hook(CpuContext*, uint32_t, uint32_t, uint32_t, uint32_t) {}
void pgxp_load_hook(CpuContext*, uint32_t, uint32_t, uint32_t) {}
void pgxp_store_hook(CpuContext*, uint32_t, uint32_t, uint32_t) {}
void pgxp_muldiv_hook(CpuContext*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
void pgxp_cop2_hook(CpuContext*, uint32_t, uint32_t, uint32_t) {}

// Critical sections as the runtime serves them. Every other call is taken the way the CPU takes it, so the
// BIOS's own exception handler runs: EPC, CAUSE and the SR stack set, control at the RAM vector's target
// (run in line by the dispatch loop rather than as a nested call).
int cpu_syscall(CpuContext* ctx) {
  uint32_t& sr = ctx->cop0[COP0_SR];
  // The call number is in a0. Number 1 returns the old enable bit in v0 before clearing it; number
  // 2 sets the enable and the hardware mask together, the pair irq_check requires.
  if (ctx->gpr[4] == 1 || ctx->gpr[4] == 2) {
    if (ctx->gpr[4] == 1) {
      ctx->gpr[2] = sr & 1u;
      sr &= ~1u;
    } else {
      sr |= 0x401u;
    }
    ctx->pc = 0;
    return 0;
  }
  // The caller must have left the address to record in ctx->pc, which is overwritten with the
  // handler below.
  ctx->cop0[COP0_EPC] = ctx->pc;
  // 0x20 is exception code 8, a system call, shifted into bits 2 to 6.
  ctx->cop0[COP0_CAUSE] = (ctx->cop0[COP0_CAUSE] & ~0x7Cu) | 0x20u;
  // The push also clears bit 0, which holds off irq_check without setting in_handler.
  sr = (sr & ~0x3Fu) | ((sr & 0xFu) << 2);
  const uint32_t w0 = rd(0x80000080u, 4), w1 = rd(0x80000084u, 4);
  const uint32_t handler = (w0 << 16) + static_cast<uint32_t>(static_cast<int16_t>(w1 & 0xFFFFu));
  const uint32_t reg = (w1 >> 16) & 31u;
  if (reg != 0) ctx->gpr[reg] = handler;
  ++fake.exceptions;
  ctx->pc = handler;
  return 1;
}
void cpu_break(CpuContext*, uint32_t, uint32_t) { fake.fault = "BREAK"; }
void cpu_overflow(CpuContext*) { fake.fault = "overflow"; }
void cpu_address_error(CpuContext*, uint32_t, uint32_t) { fake.fault = "address error"; }
// The tests compare this text exactly and expect a pc of 0 afterwards.
void fail_fast_unknown_dispatch(CpuContext* ctx, uint32_t target, uint32_t) {
  fake.fault = "dispatch to an address without code";
  fake.fault_address = target;
  ctx->pc = 0;
}
void guest_function_entry_hook(CpuContext*, uint32_t) {}
int mod_hook_function_entry(CpuContext*, uint32_t) { return 0; }
bool game_entry_reached() { return false; }
bool text_guard_native_ok(uint32_t) { return true; }
bool code_interp_required(uint32_t) { return false; }
bool dispatch_guest_call(CpuContext* ctx, uint32_t a, uint32_t) {
  // Counts attempts, including those for which the game table has no function.
  ++fake.game_calls;
  return game_dispatch_static(ctx, a) != 0;
}
bool kernel_bless_check(uint32_t) { return true; }
void dbg_trace_guest_call(uint32_t) {}
void segment_miss_note(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
void irq_return_to_host(CpuContext*) {}
void irq_deliver(CpuContext*) {}
bool text_guard_ranges_match(const CodeRange*, uint32_t) { return true; }
bool text_guard_handoff_match(const CodeRange*, uint32_t) { return true; }
void irq_check_once(CpuContext*, uint32_t) {}
int vsync_hle_try_skip(CpuContext*, uint32_t) { return 0; }
