// What generated code calls, and only that: the modes a generated function keeps, the inline common cases of
// its duties (entry tests, RAM loads and stores, block starts and ends, the prologue and epilogue) and the
// out-of-line rest of each (guest/generated_steps.cpp). Every generated source file gets its own inline copies.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/bus_ram_store.h"
#include "core/icache.h"
#include "core/instruction_outcome.h"
#include "core/irq_delivery.h"
#include "core/load_delay.h"
#include "core/load_delay_sync.h"
#include "core/precision_hooks.h"
#include "core/timing.h"
#include "guest/runtime_interface.h"

namespace gen {

// The machine's modes as a generated function keeps them in its local `md`, read at its start and again
// whenever host code may have run (a device access, an event step, an interrupt, a hook):
// - MODE_FAST when the inline common cases hold for the machine (the batch takes every charge plainly, the load
//   delay is on, loads and stores reach RAM with nothing observing them, the interrupt check needs nothing of
//   the machine but its interrupt state and the idle-skip switch read at each block end, no lockstep, slice or scaled charges);
// - MODE_HOOKS while the precision-geometry hooks record (never with MODE_FAST: the hooks are called from the
//   general form's out-of-line calls, so no hook call stands in the fast form's code);
// - MODE_FRESH on every fresh reading, cleared at a block entry: a transfer sees from it whether host code may
//   have run (and changed the instruction cache) since.
// A block whose load-delay state on entry is the one the translator expects (`quiet_entry` or `load_entry`)
// and whose cache lines all hit then takes its steps as the translator worked them out: the countdowns and the
// cycles the single steps would leave, stored and charged where anything reads them (a call, the block's end).
// Any other entry state takes the out-of-line steps.
// - MODE_QUIET_MASKED or MODE_QUIET_NONE when the interrupt check just made was quiet (with the interrupt that is
//   pending masked, or with nothing pending) and nothing has run since but a jump straight to a verified
//   block's fast form (block entries drop them): that block's own end repeats the check cheaply.
constexpr uint32_t MODE_FAST = 1, MODE_HOOKS = 2, MODE_FRESH = 0x80000000u;
constexpr uint32_t MODE_QUIET_MASKED = IRQ_QUIET_MASKED, MODE_QUIET_NONE = IRQ_QUIET_NONE;
constexpr uint32_t MODE_QUIET = MODE_QUIET_MASKED | MODE_QUIET_NONE;
// - MODE_QUIET_IDLE the same, with idle skipping on, for a check with nothing pending whose idle detector only
//   moved its record on, the detector's guards holding (irq_idle_quick_held): each repeat moves the record on
//   again (end_loop_quick_idle). MODE_QUIET_ANY: all three, dropped together.
constexpr uint32_t MODE_QUIET_IDLE = IRQ_QUIET_IDLE, MODE_QUIET_ANY = MODE_QUIET | MODE_QUIET_IDLE;
static_assert(((MODE_FAST | MODE_HOOKS | MODE_FRESH) & MODE_QUIET_ANY) == 0, "mode bits overlap");
// - MODE_IDLE_HELD with MODE_FAST while the idle detector's guards that only host code changes hold
//   (irq_idle_quick_held): a loop end then makes the detector's pass inline with only what guest code can change
//   tested.
constexpr uint32_t MODE_IDLE_HELD = 0x100u;
static_assert(((MODE_FAST | MODE_HOOKS | MODE_FRESH | MODE_QUIET_ANY) & MODE_IDLE_HELD) == 0, "mode bits overlap");
uint32_t modes(const CpuContext* ctx);
__attribute__((always_inline)) inline bool fast_on(uint32_t md) { return (md & MODE_FAST) != 0; }
__attribute__((always_inline)) inline bool hooks_on(uint32_t md) { return (md & MODE_HOOKS) != 0; }
__attribute__((always_inline)) inline bool fresh(uint32_t md) { return (md & MODE_FRESH) != 0; }
// The modes at a block entry: the same, no longer fresh, and no quiet check to repeat.
__attribute__((always_inline)) inline uint32_t settled(uint32_t md) { return md & ~(MODE_FRESH | MODE_QUIET_ANY); }

// Tick, clear, commit: one instruction's load-delay step (the BIOS trampolines' steps).
__attribute__((always_inline)) inline void insn_step(CpuContext* ctx, uint32_t mask) { load_delay_insn_step(ctx, mask); }

// The general form's steps, out of line: one instruction's; a run's from the description the translator wrote
// (core/load_delay_run.h: the run's part in one cache line); and a later part's, or a single instruction's,
// after the fetch of its line. A run over several lines takes its parts line by line, which leaves what
// folding it whole would when every line hits. All leave what single steps would.
void step_rest(CpuContext* ctx, uint32_t mask);
void steps_of(CpuContext* ctx, const uint32_t* run);
void line_steps_of(CpuContext* ctx, uint32_t address, const uint32_t* run);
void line_step(CpuContext* ctx, uint32_t address, uint32_t mask);

// A run of register-only instructions out of line: its general form's steps, and its precision-geometry hooks
// while `md` holds MODE_HOOKS. `run` holds the steps' description (the run's part in its first cache line, as
// steps_of takes it), then the count and words of the run's register-only instructions (those before a
// transfer and its delay slot). The hooks are replayed from the registers the run starts from, with the
// arguments and in the order of the calls after each instruction, before the run's work (they read nothing of
// the machine but their arguments and the shadows they keep).
void run_rest(CpuContext* ctx, uint32_t md, const uint32_t* run);
// One register-only instruction's step and, while `md` holds MODE_HOOKS, its hook replayed as run_rest does.
void step_hook(CpuContext* ctx, uint32_t mask, uint32_t word, uint32_t md);

// The fast form's stores and charge out of line, where a block leaves it for a call (a load or store that
// is not plain RAM): the countdowns, sink and fields packed as core/load_delay_sync.h says, then `charge`
// cycles.
void sync(CpuContext* ctx, uint32_t zeros, uint32_t sets, uint32_t sink, uint32_t fields, uint32_t charge);

// A BIOS load's or store's misaligned address, the function's way out (the exception's entry is set up):
// the fast form's stores and charge first when `on`, as `sync` makes them (`site`: the instruction's address,
// then sync's five arguments).
void address_error_sync(CpuContext* ctx, uint32_t address, bool on, const uint32_t* site);

// No load pending, the tick register's countdown and register 0's run out, and the batch with room for `room`.
__attribute__((always_inline)) inline bool quiet_entry(const CpuContext* ctx, uint32_t room) {
  return (ctx->pending_load_reg == 32) & (ctx->load_countdown[ctx->tick_reg] == 0) & (ctx->load_countdown[0] == 0) &
         (cycle_clock.batch <= 0xFFFFFFFFu - room);
}
// Right after a RAM load into `dest`: that load pending with its countdown of 5, the tick register 0 and its
// countdown run out, and room in the batch.
__attribute__((always_inline)) inline bool load_entry(const CpuContext* ctx, uint32_t dest, uint32_t room) {
  return (ctx->pending_load_reg == dest) & (ctx->tick_reg == 0) & (ctx->pending_load_countdown == 5) &
         (ctx->load_countdown[0] == 0) & (cycle_clock.batch <= 0xFFFFFFFFu - room);
}
// Blocks entered since start-up, in the general form [0] and in the fast form [1] (the verified chains' jumps
// straight to a fast form count as fast entries); the whole-machine benchmark prints them. A general entry
// counts here at once, out of line (enter_rest: that form is the slow one); a host function of generated code
// counts its fast entries in its local `nf` (`nf += f` after each entry) and adds them here on its way out
// (count_fast, counted), so a loop's pass costs a register add. The fast entries of host frames that an unwind
// abandons go uncounted.
extern uint64_t block_entries[2];
__attribute__((always_inline)) inline void count_fast(uint64_t nf) { block_entries[1] += nf; }
// A piece's way out: its fast entries counted, then `at` returned.
__attribute__((always_inline)) inline uint32_t counted(uint64_t nf, uint32_t at) {
  block_entries[1] += nf;
  return at;
}

// Whether the instruction cache holds every one of these line addresses now (a fetch there would change
// nothing): a run of instructions over several lines then takes its steps together.
template <uint32_t... Lines> __attribute__((always_inline)) inline bool lines_hit() { return (icache_hit(Lines) && ...); }

// A block's entry. Its fast form holds when the modes allow it (never while the precision-geometry hooks
// record) and `hot` does: the load-delay state is the one the translator planned for (quiet_entry or
// load_entry) and every cache line the fast form runs over hits (lines_hit, the block's first word among
// them). That is the one inline test of a block start: where it holds, no start duty applies either (a game
// block's lockstep block hook and precise slice are never on under MODE_FAST, and its fetch hits). Every other
// entry is enter_rest's, out of line. The chain bits `vf` are dropped when the block before left its fast
// form or host code ran since (the modes fresh); the modes are settled (no freshness mark, no quiet check to
// repeat: a block reached other than by a jump straight to its fast form has none).
// `block` (the function's table): the block's address, its instruction count, whether it moves to SR, whether
// it has a game block's start duties (0: a BIOS block, whose only duty is its fetch), the instructions its fast
// form runs over from its address on (its own and a continuation's; 0 where it has no fast form) and the
// register whose load is pending on entry (32: none).
// enter_rest makes the duties (a precise slice may run the block itself: ENTRY_LEAVE, the function leaves),
// reads the modes again where host code may have run (they come back fresh), makes the test again after a
// duty and counts a general entry; ENTRY_FAST when the fast form holds after all.
constexpr uint32_t ENTRY_LEAVE = 0x40000000u, ENTRY_FAST = 0x20000000u;
static_assert(((MODE_FAST | MODE_HOOKS | MODE_FRESH | MODE_QUIET_ANY) & (ENTRY_LEAVE | ENTRY_FAST)) == 0, "entry bits overlap");
uint32_t enter_rest(CpuContext* ctx, uint32_t md, const uint32_t* block);
// `spans` (a callable): the fast form's known loads read RAM (ram_span below). A block whose fast form reads RAM
// through a register that the fast form does not write, at offsets the translator bounds, tests the spans those
// loads can reach here (and at every jump to its fast form from another block) instead of each address at each
// pass: between, only its own passes run, or host code, which ends the fast form or makes the modes fresh.
// Tested after the duties too, as the host code they ran may have changed it; an entry whose spans fail is a
// general one (the fast form would have ended at the first load outside RAM).
struct NoSpans {
  bool operator()() const { return true; }
};
template <typename Spans = NoSpans>
__attribute__((always_inline)) inline bool enter_block(CpuContext* ctx, uint32_t& md, bool& f, uint32_t& vf, bool hot,
                                                       const uint32_t* block, Spans spans = {}) {
  if (!f || fresh(md)) vf = 0;
  md = settled(md);
  f = fast_on(md) && hot && spans();
  if (__builtin_expect(f, 1)) return false;
  const uint32_t e = enter_rest(ctx, md, block);
  if ((e & ENTRY_LEAVE) != 0) return true;
  if (fresh(e)) vf = 0;
  f = (e & ENTRY_FAST) != 0 && spans();
  if ((e & ENTRY_FAST) != 0 && !f) ++block_entries[0];
  md = settled(e & ~ENTRY_FAST);
  return false;
}

// The entry of a block whose fast form expects nothing pending, or the load of register `Dest` just before it
// (quiet_entry, load_entry: `Room` cycles of room in the batch), over the cache lines `Lines`; with the spans of
// its known accesses where it has any.
template <uint32_t Room, uint32_t... Lines, typename... Spans>
__attribute__((always_inline)) inline bool enter_quiet(CpuContext* ctx, uint32_t& md, bool& f, uint32_t& vf,
                                                       const uint32_t* block, Spans... spans) {
  return enter_block(ctx, md, f, vf, quiet_entry(ctx, Room) && lines_hit<Lines...>(), block, spans...);
}
template <uint32_t Dest, uint32_t Room, uint32_t... Lines, typename... Spans>
__attribute__((always_inline)) inline bool enter_loaded(CpuContext* ctx, uint32_t& md, bool& f, uint32_t& vf,
                                                        const uint32_t* block, Spans... spans) {
  return enter_block(ctx, md, f, vf, load_entry(ctx, Dest, Room) && lines_hit<Lines...>(), block, spans...);
}

// The sink's countdown (load_countdown[32]) from the pending load's, one of a block end's stores.
__attribute__((always_inline)) inline void sink(CpuContext* ctx) {
  ctx->load_countdown[32] = static_cast<uint8_t>(ctx->pending_load_countdown);
}
// The cycles of a run of steps worked out by the translator.
__attribute__((always_inline)) inline void charge(uint32_t n) { cycle_clock.batch += n; }

// Where a load reads RAM (the inline case of every load), and the RAM reads themselves.
__attribute__((always_inline)) inline bool ram_address(uint32_t address) { return (address & 0x1FFFFFFFu) < 0x800000u; }
__attribute__((always_inline)) inline bool ram_byte_address(uint32_t address) {
  return address < 0xC0000000u && ram_address(address);
}
__attribute__((always_inline)) inline uint32_t ram32(uint32_t address) {
  uint32_t v;
  std::memcpy(&v, bus_memory.ram + bus_ram_offset(address), 4);
  return v;
}
__attribute__((always_inline)) inline uint32_t ram16(uint32_t address) {
  uint16_t v;
  std::memcpy(&v, bus_memory.ram + bus_ram_offset(address), 2);
  return v;
}
__attribute__((always_inline)) inline uint32_t ram8(uint32_t address) { return bus_memory.ram[bus_ram_offset(address)]; }
// A known access's span: `Length` bytes from `Lo` past the register's value `v` lie in RAM (one mirror, no
// wrap), so every load the translator bounds inside them reads RAM; for stores, aligned to `Align` and plain as
// core/bus_ram_store.h says for all of them at once (`ks`). Both take the span's constants as template
// arguments, so each test is a few compares.
template <int32_t Lo, uint32_t Length> __attribute__((always_inline)) inline bool ram_span(uint32_t v) {
  static_assert(Length > 0 && Length <= 0x1000u, "a span within two pages");
  const uint32_t p = (v + static_cast<uint32_t>(Lo)) & 0x1FFFFFFFu;
  return p < 0x800000u && p + Length <= 0x800000u;
}
template <int32_t Lo, uint32_t Length, uint32_t Align, bool Words>
__attribute__((always_inline)) inline bool store_span(uint32_t v) {
  return (v & (Align - 1)) == 0 && ram_span<Lo, Length>(v) &&
         bus_ram_store_span_plain<Words>(v + static_cast<uint32_t>(Lo), Length);
}

// The modes after a load out of line: only a device read can have run host code, and one that only read leaves
// fast modes standing (anything that could end them runs as host code; modes that are not fast are read again).
__attribute__((always_inline)) inline uint32_t modes_after_load(const CpuContext* ctx, uint32_t address, uint32_t md) {
  return ram_address(address) || (fast_on(md) && !load_ran_host_code) ? md : modes(ctx);
}

// Word and halfword loads whole, out of line: the bus for anything but RAM, and the step as the load delay
// says.
uint32_t load32_rest(CpuContext* ctx, uint32_t address, uint32_t dest, uint32_t mask);
uint32_t load16_rest(CpuContext* ctx, uint32_t address, uint32_t dest, uint32_t mask);
uint32_t load8_rest(CpuContext* ctx, uint32_t address, uint32_t dest, uint32_t mask);
// The same, and the stores out of line, after bringing the context up to date as `sync` does when `on` (a
// block leaving its fast form there).
uint32_t load32_rest_sync(CpuContext* ctx, uint32_t address, uint32_t dest, uint32_t mask, bool on, uint32_t zeros,
                          uint32_t sets, uint32_t sink, uint32_t fields, uint32_t charge);
uint32_t load16_rest_sync(CpuContext* ctx, uint32_t address, uint32_t dest, uint32_t mask, bool on, uint32_t zeros,
                          uint32_t sets, uint32_t sink, uint32_t fields, uint32_t charge);
uint32_t load8_rest_sync(CpuContext* ctx, uint32_t address, uint32_t dest, uint32_t mask, bool on, uint32_t zeros,
                         uint32_t sets, uint32_t sink, uint32_t fields, uint32_t charge);

// Any load whole, out of line, for the instruction `word` at `address` (its unaligned address for LWL and
// LWR): the bus for anything but RAM, the step as the load delay says, the register written, then its
// precision-geometry hook; returns the modes after it (`md` again when it read RAM). The same after bringing
// the context up to date as `sync` does when `on`.
uint32_t load_rest(CpuContext* ctx, uint32_t address, uint32_t word, uint32_t md);
// `site`: the word, then sync's five arguments (zeros, sets, sink, fields, charge).
uint32_t load_rest_sync(CpuContext* ctx, uint32_t address, uint32_t md, bool on, const uint32_t* site);
// The stores out of line with the instruction's word for its precision-geometry hook (called after the store
// while the modes after it hold MODE_HOOKS), plain and bringing the context up to date first (`site`: the
// store's address and word, then sync's five arguments).
uint32_t sw_rest(CpuContext* ctx, uint32_t address, uint32_t value, uint32_t pc, uint32_t word);
uint32_t sh_rest(CpuContext* ctx, uint32_t address, uint32_t value, uint32_t pc, uint32_t word);
uint32_t sb_rest(CpuContext* ctx, uint32_t address, uint32_t value, uint32_t pc, uint32_t word);
uint32_t sw_rest_sync(CpuContext* ctx, uint32_t address, uint32_t value, bool on, const uint32_t* site);
uint32_t sh_rest_sync(CpuContext* ctx, uint32_t address, uint32_t value, bool on, const uint32_t* site);
uint32_t sb_rest_sync(CpuContext* ctx, uint32_t address, uint32_t value, bool on, const uint32_t* site);

// A store with the modes allowing it inline; the store's own side here.
template <unsigned W> __attribute__((always_inline)) inline bool ram_store(uint32_t md, uint32_t address, uint32_t pc) {
  return fast_on(md) && bus_ram_store_address_plain<W>(address, pc);
}
template <unsigned W> __attribute__((always_inline)) inline void ram_put(uint32_t address, uint32_t value, uint32_t pc) {
  last_store_pc = pc;
  bus_ram_store_put<W>(address, value);
}
// Both: the store made inline when the modes and the address allow it (false: it is the out-of-line call's).
template <unsigned W> __attribute__((always_inline)) inline bool store(uint32_t md, uint32_t address, uint32_t value,
                                                                       uint32_t pc) {
  if (!ram_store<W>(md, address, pc)) return false;
  ram_put<W>(address, value, pc);
  return true;
}
// The same out of line, for stores outside loop bodies (a call costs the compiler less than the inline test).
bool store32(uint32_t md, uint32_t address, uint32_t value, uint32_t pc);
bool store16(uint32_t md, uint32_t address, uint32_t value, uint32_t pc);
bool store8(uint32_t md, uint32_t address, uint32_t value, uint32_t pc);
// The stores out of line (last_store_pc set first, the bus's plain-RAM case taken there), returning the modes
// after them.
uint32_t sw_rest(CpuContext* ctx, uint32_t address, uint32_t value, uint32_t pc);
uint32_t sh_rest(CpuContext* ctx, uint32_t address, uint32_t value, uint32_t pc);
uint32_t sb_rest(CpuContext* ctx, uint32_t address, uint32_t value, uint32_t pc);
// The loads and stores of the fast form as one call each (gen::ld, gen::st), the unit's most frequent
// statements: the registers, the address and the instruction word instead of the open text of the inline RAM
// case and the out-of-line rest, which the compiler would read at every site. Inlined, they leave the code
// that text would. The load kind K: 4 (LW), 2 or -2 (LHU, LH), 1 or -1 (LBU, LB).
template <int K> __attribute__((always_inline)) inline uint32_t ram_value(uint32_t address) {
  static_assert(K == 4 || K == 2 || K == -2 || K == 1 || K == -1, "a load kind");
  if constexpr (K == 4) {
    return ram32(address);
  } else if constexpr (K == 2 || K == -2) {
    return K < 0 ? static_cast<uint32_t>(static_cast<int16_t>(ram16(address))) : ram16(address);
  } else {
    return K < 0 ? static_cast<uint32_t>(static_cast<int8_t>(ram8(address))) : ram8(address);
  }
}
// The BIOS's loads and stores of halfwords and words first test their alignment: a misaligned address raises
// the address error (address_error_sync with the site `misaligned`) and the call returns true (the function
// leaves). Game code passes no site.
template <int W> __attribute__((always_inline)) inline bool misaligned_exit(CpuContext* ctx, bool f, uint32_t address,
                                                                           const uint32_t* misaligned) {
  if (misaligned == nullptr || (address & (W - 1)) == 0) return false;
  address_error_sync(ctx, address, f, misaligned);
  return true;
}
// A load into `dest` in the fast form: the RAM case inline, any other address load_rest whole (which ends the
// fast form). The same with the context brought up to date first (`site`: load_rest_sync's).
template <int K> __attribute__((always_inline)) inline bool ld(CpuContext* ctx, uint32_t& md, bool& f, uint32_t& dest,
                                                               uint32_t address, uint32_t word,
                                                               const uint32_t* misaligned = nullptr) {
  if (misaligned_exit<(K < 0 ? -K : K)>(ctx, f, address, misaligned)) return true;
  if (f && ram_address(address)) {
    dest = ram_value<K>(address);
  } else {
    md = load_rest(ctx, address, word, md);
    f = false;
  }
  return false;
}
// The same for a load the block's entry test proved to read RAM (a known access, ram_span): the fast form reads
// it with no test.
template <int K> __attribute__((always_inline)) inline void ldk(CpuContext* ctx, uint32_t& md, bool& f, uint32_t& dest,
                                                                uint32_t address, uint32_t word) {
  if (f) {
    dest = ram_value<K>(address);
  } else {
    md = load_rest(ctx, address, word, md);
  }
}
template <int K> __attribute__((always_inline)) inline void ldk_sync(CpuContext* ctx, uint32_t& md, bool& f,
                                                                     uint32_t& dest, uint32_t address,
                                                                     const uint32_t* site) {
  if (f) {
    dest = ram_value<K>(address);
  } else {
    md = load_rest_sync(ctx, address, md, f, site);
  }
}
// A word or byte load in a loop body that may read a polled device register without ending the fast form: the
// RAM way charges the cycles owed before it and its price at once (`After`); a device register with the wait the
// translator counted on for the load's kind (DEVICE_WORD_WAIT, DEVICE_BYTE_WAIT) that reads quietly once the clock
// stands at the read's cycle (`Before` more cycles: those owed and its own price) is read there, the clock left at
// that cycle (device_word, device_byte; both ways then owe the same). Each way stores its own pending countdown.
// Anything else is load_rest's (or load_rest_sync's), which ends the fast form.
bool device_word(uint32_t address, uint32_t before, uint32_t& value);
bool device_byte(uint32_t address, uint32_t before, uint32_t& value);
template <int K> __attribute__((always_inline)) inline bool device_value(uint32_t address, uint32_t before,
                                                                         uint32_t& dest) {
  static_assert(K == 4 || K == 1 || K == -1, "a word or byte load");
  if constexpr (K == 4) {
    return device_word(address, before, dest);
  } else {
    uint32_t v;
    if (!device_byte(address, before, v)) return false;
    dest = K < 0 ? static_cast<uint32_t>(static_cast<int8_t>(v)) : v;
    return true;
  }
}
// The pending countdown a load of kind K leaves when it took the device way (the owed loop end tells the ways
// apart by it).
template <int K> constexpr uint32_t device_countdown() { return (K == 4 ? DEVICE_WORD_WAIT : DEVICE_BYTE_WAIT) + 2; }
template <uint32_t Before, uint32_t After, int K>
__attribute__((always_inline)) inline void ldv_ways(CpuContext* ctx, uint32_t& md, bool& f, uint32_t& dest,
                                                    uint32_t address, uint32_t word, bool on, const uint32_t* site) {
  if (f && ram_address(address)) {
    dest = ram_value<K>(address);
    ctx->pending_load_countdown = 5;
    charge(After);
  } else if (f && device_value<K>(address, Before, dest)) {
    ctx->pending_load_countdown = device_countdown<K>();
  } else {
    md = site != nullptr ? load_rest_sync(ctx, address, md, on, site) : load_rest(ctx, address, word, md);
    f = false;
  }
}
template <uint32_t Before, uint32_t After, int K = 4>
__attribute__((always_inline)) inline bool ldv(CpuContext* ctx, uint32_t& md, bool& f, uint32_t& dest, uint32_t address,
                                               uint32_t word, const uint32_t* misaligned = nullptr) {
  if (misaligned_exit<(K < 0 ? -K : K)>(ctx, f, address, misaligned)) return true;
  ldv_ways<Before, After, K>(ctx, md, f, dest, address, word, false, nullptr);
  return false;
}
template <uint32_t Before, uint32_t After, int K = 4>
__attribute__((always_inline)) inline bool ldv_sync(CpuContext* ctx, uint32_t& md, bool& f, uint32_t& dest,
                                                    uint32_t address, const uint32_t* site,
                                                    const uint32_t* misaligned = nullptr) {
  if (misaligned_exit<(K < 0 ? -K : K)>(ctx, f, address, misaligned)) return true;
  ldv_ways<Before, After, K>(ctx, md, f, dest, address, site[0], f, site);
  return false;
}
template <int K> __attribute__((always_inline)) inline bool ld_sync(CpuContext* ctx, uint32_t& md, bool& f,
                                                                    uint32_t& dest, uint32_t address,
                                                                    const uint32_t* site,
                                                                    const uint32_t* misaligned = nullptr) {
  if (misaligned_exit<(K < 0 ? -K : K)>(ctx, f, address, misaligned)) return true;
  if (f && ram_address(address)) {
    dest = ram_value<K>(address);
  } else {
    md = load_rest_sync(ctx, address, md, f, site);
    f = false;
  }
  return false;
}
// A store of W bytes of `value` (masked here) at `pc`: the plain RAM case made inline inside a loop body
// (`Loop` 1), by store32/16/8 elsewhere, and otherwise the out-of-line rest, which ends the fast form. The same
// with the context brought up to date first (`site`: sw_rest_sync's).
template <unsigned W, int Loop> __attribute__((always_inline)) inline bool store_here(uint32_t md, uint32_t address,
                                                                                      uint32_t value, uint32_t pc) {
  static_assert(W == 4 || W == 2 || W == 1, "a store width");
  if constexpr (Loop) {
    return store<W>(md, address, value, pc);
  } else if constexpr (W == 4) {
    return store32(md, address, value, pc);
  } else if constexpr (W == 2) {
    return store16(md, address, value, pc);
  } else {
    return store8(md, address, value, pc);
  }
}
template <unsigned W> __attribute__((always_inline)) inline uint32_t stored_value(uint32_t value) {
  return W == 4 ? value : value & ((1u << (8 * W)) - 1);
}
template <unsigned W, int Loop>
__attribute__((always_inline)) inline bool st(CpuContext* ctx, uint32_t& md, bool& f, uint32_t address, uint32_t value,
                                              uint32_t pc, uint32_t word, const uint32_t* misaligned = nullptr) {
  if (misaligned_exit<W>(ctx, f, address, misaligned)) return true;
  const uint32_t v = stored_value<W>(value);
  if (store_here<W, Loop>(md, address, v, pc)) return false;
  md = W == 4 ? sw_rest(ctx, address, v, pc, word) : W == 2 ? sh_rest(ctx, address, v, pc, word)
                                                   : sb_rest(ctx, address, v, pc, word);
  f = false;
  return false;
}
template <unsigned W, int Loop>
__attribute__((always_inline)) inline bool st_sync(CpuContext* ctx, uint32_t& md, bool& f, uint32_t address,
                                                   uint32_t value, uint32_t pc, const uint32_t* site,
                                                   const uint32_t* misaligned = nullptr) {
  if (misaligned_exit<W>(ctx, f, address, misaligned)) return true;
  const uint32_t v = stored_value<W>(value);
  if (store_here<W, Loop>(md, address, v, pc)) return false;
  md = W == 4 ? sw_rest_sync(ctx, address, v, f, site) : W == 2 ? sh_rest_sync(ctx, address, v, f, site)
                                                      : sb_rest_sync(ctx, address, v, f, site);
  f = false;
  return false;
}
// The same for a store whose span the fast form found plain where it started (a known access, store_span, `ks`):
// while the fast form holds, no host code has run since, so the store is made with no test. Where the span was
// not plain the fast form leaves through the store's out-of-line rest (as it would at a store to a page with
// duties) without testing the address; outside the fast form, st's ways.
template <unsigned W>
__attribute__((always_inline)) inline void stk(CpuContext* ctx, uint32_t& md, bool& f, bool ks, uint32_t address,
                                               uint32_t value, uint32_t pc, uint32_t word) {
  const uint32_t v = stored_value<W>(value);
  if (f && ks) {
    ram_put<W>(address, v, pc);
  } else if (f || !store_here<W, 1>(md, address, v, pc)) {
    md = W == 4 ? sw_rest(ctx, address, v, pc, word) : W == 2 ? sh_rest(ctx, address, v, pc, word)
                                                     : sb_rest(ctx, address, v, pc, word);
    f = false;
  }
}
template <unsigned W>
__attribute__((always_inline)) inline void stk_sync(CpuContext* ctx, uint32_t& md, bool& f, bool ks, uint32_t address,
                                                    uint32_t value, uint32_t pc, const uint32_t* site) {
  const uint32_t v = stored_value<W>(value);
  if (f && ks) {
    ram_put<W>(address, v, pc);
  } else if (f || !store_here<W, 1>(md, address, v, pc)) {
    md = W == 4 ? sw_rest_sync(ctx, address, v, f, site) : W == 2 ? sh_rest_sync(ctx, address, v, f, site)
                                                        : sb_rest_sync(ctx, address, v, f, site);
    f = false;
  }
}
// Whether a block's fast form goes on after a store out of line: the modes still allow it and the store was not
// to the cache control window (which can change what the block's fetches do).
__attribute__((always_inline)) inline bool keeps_fast(uint32_t md, uint32_t address) {
  return fast_on(md) && address < 0xFFFE0000u;
}

// The interrupt check with its common case inline.
inline void check_irq(CpuContext* ctx, uint32_t resume_address) {
  if (!irq_check_inline(ctx)) ::irq_check(ctx, resume_address);
}
// A block end: the batch folds into the clock, then the interrupt check. Out of line: a transfer out of the
// function.
void end_block(CpuContext* ctx, uint32_t resume_address);
// Both for a transfer that stays in the function, returning the modes `md` still hold or, when host code ran
// (events, an interrupt), the modes now: out of line, and inline inside a loop, where MODE_FAST (the charge
// path and the interrupt check's side of the machine plain) leaves the fold and the check's quiet part.
uint32_t end_block_on(CpuContext* ctx, uint32_t resume_address, uint32_t md);
// What is left of a block end whose inline part stopped: the interrupt check whole (`folded`: the batch folded
// inline, so the inline check has already failed), then the modes now: `md` again when the check ran no host
// code (with idle skipping on, a check with nothing pending comes here only for the idle detector's record).
uint32_t end_block_rest(CpuContext* ctx, uint32_t resume_address, bool folded, uint32_t md);
// The counts of `n` repeated quiet checks of md's kind (the caller ruled out a service check among them).
__attribute__((always_inline)) inline void repeat_counts(uint32_t md, uint32_t n) {
  IrqDelivery& d = irq_delivery;
  d.masked_checks += n;
  if ((md & MODE_QUIET_NONE) == 0) d.masked_pending += n;
}
// `same` (a block that writes neither SR nor CAUSE, whose fast form held to its end): when the block was
// entered straight from a quiet check (md holds its kind), nothing that check read can have changed, so only
// the fold of the batch (the deadline) and the count of checks (the boundary services) can make this one differ.
// A branch gives both ways' addresses (`taken`: whether the first runs next), so that only a check that needs it
// picks one. `cycles`: the block's fast-form charge, not batched yet (folded here with the batch).
// Inline is only a loop's hot case, the repeated quiet check whose fold reaches no deadline and which is no
// service check: the fold and the check's counts (end_loop_quick, true; it runs no host code, so a caller that
// holds guest registers in host locals writes them back around the rest only). Every other end (the first check
// of a loop, one that is not quiet, events due, the modes not fast) is end_loop_rest's, out of line at the
// address that runs next: the inline text of every loop end was most of what a unit cost the compiler.
__attribute__((always_inline)) inline bool end_loop_quick(uint32_t md, bool same, uint32_t cycles) {
  const CycleClock& c = cycle_clock;
  // A quiet kind stands in md only with MODE_FAST (end_loop_rest sets it on the fast way alone, and no way of the
  // fast form drops MODE_FAST but through modes(), which drops the kind too): the kind's bit is the test of both.
  if (__builtin_expect(same && (md & MODE_QUIET) != 0 && c.cycle + c.batch + cycles < c.deadline &&
                           ((irq_delivery.masked_checks + 1) & IRQ_SERVICE_CADENCE) != 0,
                       1)) {
    timing_fold_short(cycles);
    repeat_counts(md, 1);
    return true;
  }
  return false;
}
// The same with idle skipping on, for a check that repeats one whose idle detector only moved its record on (md
// holds MODE_QUIET_IDLE): a busy-wait loop that reads a device each
// pass ends here pass after pass, moving the record on again to the address that runs next (true; no host code
// runs).
__attribute__((always_inline)) inline bool end_loop_quick_idle(uint32_t md, bool same, bool taken, uint32_t target,
                                                              uint32_t next, uint32_t cycles) {
  // MODE_QUIET_IDLE comes only with MODE_FAST and the detector's guards holding (end_loop_rest's), which only host
  // code changes.
  if (__builtin_expect(!same || (md & MODE_QUIET_IDLE) == 0, 0)) return false;
  const CycleClock& c = cycle_clock;
  const uint64_t now = c.cycle + c.batch + cycles;
  if (__builtin_expect(now < c.deadline && irq_check_idle_again(taken ? target : next, now), 1)) {
    timing_fold_to(now);
    return true;
  }
  return false;
}
// The modes it takes: without `same` the quiet kind in md is not the one to repeat (no way of the rest returns
// it either).
uint32_t end_loop_rest(CpuContext* ctx, uint32_t resume_address, uint32_t md, uint32_t cycles);
__attribute__((always_inline)) inline uint32_t rest_modes(uint32_t md, bool same) { return same ? md : md & ~MODE_QUIET_ANY; }
__attribute__((always_inline)) inline uint32_t end_loop_branch(CpuContext* ctx, bool taken, uint32_t target,
                                                               uint32_t next, uint32_t md, bool same,
                                                               uint32_t cycles = 0) {
  // The two kinds apart: no test of one stands in the other's way. The idle kind is tested first, so that its
  // repeat pays one test of the kind; the other repeat pays two, its test of MODE_FAST being the kind's own.
  if ((md & MODE_QUIET_IDLE) != 0 ? end_loop_quick_idle(md, same, taken, target, next, cycles)
                                  : end_loop_quick(md, same, cycles)) {
    return md;
  }
  return end_loop_rest(ctx, taken ? target : next, rest_modes(md, same), cycles);
}
// The same end, for a block whose fast form runs on into the next block's (a branch to its own fall-through)
// and charged nothing before its end, when it repeats the quiet check it was entered from (`same` above: md
// holds the check's kind, which only a check that left nothing batched sets) and its `charge` cycles fall short
// of the deadline: only the check's counts are made, true. The clock then stays where it is and the fast form
// keeps the charge, which it makes with the next block's at its next store or end: nothing reads the clock in
// between (a fold that reaches no deadline runs nothing), and the next fold or event test sees the same sum.
// False (nothing changed) where the check must run as end_loop_branch runs it. A deadline of 0 is reached.
__attribute__((always_inline)) inline bool repeat_quick(uint32_t md, uint32_t charge) {
  const CycleClock& c = cycle_clock;
  if ((md & MODE_QUIET) == 0 || !(c.cycle + charge < c.deadline)) return false;
  return irq_check_repeat(md);
}
// repeat_quick's test for a continuation that makes this check's counts later (`repeat_owed` at any way out of
// its fast form, or `end_pair_branch` with its own end's check): true when the check repeats a quiet one, the
// continuation's whole fold at its end (the batch and `charge`, both blocks' cycles) falls short of the
// deadline, and neither this check nor that end's is a service check. Nothing is counted here: until then no
// host code runs, so nothing reads the counts, and the clock and deadline stay as they are while the fast form
// holds.
__attribute__((always_inline)) inline bool repeat_pair(uint32_t md, uint32_t charge) {
  static_assert((IRQ_SERVICE_CADENCE & (IRQ_SERVICE_CADENCE + 1)) == 0, "the service cadence is a mask");
  const CycleClock& c = cycle_clock;
  return (md & MODE_QUIET) != 0 && c.cycle + c.batch + charge < c.deadline &&
         (irq_delivery.masked_checks & IRQ_SERVICE_CADENCE) < IRQ_SERVICE_CADENCE - 1;
}
// The same test for either quiet kind, for a continuation (at `next`) of the shape whose ways out pay the owed
// check from the clock as it stood at the test: none charges the batch or reads a device or stores before it,
// and the continuation's end goes on elsewhere than `next`. With idle skipping on (MODE_QUIET_IDLE) the owed check
// moves the idle detector's record on to `next` (the test makes sure its head is not there already), so the end's
// check, at another address, moves it on again, whatever the pass read or wrote: no record compare is needed there
// (end_pair_branch makes both).
// (A threshold standing, which the owed check's fold would have cleared, sends the continuation's device read the
// whole way: the same outcome, later. Only code outside generated code leaves one, so a pass after such an entry
// finds none.)
__attribute__((always_inline)) inline bool repeat_pair_at(uint32_t md, uint32_t charge, uint32_t next) {
  if ((md & MODE_QUIET_IDLE) == 0) return repeat_pair(md, charge);
  const CycleClock& c = cycle_clock;
  return c.cycle + c.batch + charge < c.deadline && irq_idle_pair_moves(next);
}
// A way out of a continuation entered through repeat_pair or repeat_pair_at: the check's counts, still owed while
// `f` holds; for the idle kind the whole check at `next`, as it would have been made with the `cycles` owed before
// the continuation folded (the detector's record and counts are as that check left them: nothing has moved them).
__attribute__((always_inline)) inline void repeat_owed(uint32_t md, bool f, uint32_t next = 0, uint32_t cycles = 0) {
  if (!f) return;
  if ((md & MODE_QUIET_IDLE) != 0) {
    const CycleClock& c = cycle_clock;
    irq_check_idle_again(next, c.cycle + c.batch + cycles);
  } else {
    repeat_counts(md, 1);
  }
}
// The end of a continuation entered through repeat_pair with `cycles` as its charge. While its fast form held
// (`f`), nothing has run since that test: the fold reaches no deadline and this end's check repeats the same
// quiet one, so both checks are counted with the fold. Otherwise (the owed check was counted on the way out of
// the fast form) the end runs as end_loop_branch runs it (end_loop_rest with no check to repeat). The inline
// part, true when it made the end: with both checks' counts and the fold owed in `pk` (pair_go below), or made
// (end_pair_quick); then the whole end.
// `pk` holds the owed checks below bit PAIR_OWED_SHIFT and the owed cycles from there up: one add a pass.
constexpr unsigned PAIR_OWED_SHIFT = 14;
constexpr uint32_t PAIR_OWED_CHECKS = (1u << PAIR_OWED_SHIFT) - 1;
static_assert(IRQ_SERVICE_CADENCE <= PAIR_OWED_CHECKS, "a budget's checks fit below the owed cycles");
__attribute__((always_inline)) inline bool end_pair_owed(bool f, uint32_t cycles, uint32_t& pk) {
  if (__builtin_expect(f, 1)) {
    pk += 2u + (cycles << PAIR_OWED_SHIFT);
    return true;
  }
  return false;
}
__attribute__((always_inline)) inline bool end_pair_quick(uint32_t md, bool f, uint32_t cycles) {
  if (__builtin_expect(f, 1)) {
    timing_fold_short(cycles);
    repeat_counts(md, 2);
    return true;
  }
  return false;
}
// With idle skipping on, both checks of repeat_pair_at's idle kind: the detector's record moved on to the address
// that runs next.
__attribute__((always_inline)) inline bool end_pair_quick_idle(bool f, uint32_t resume_address, uint32_t cycles) {
  if (__builtin_expect(f, 1)) {
    const CycleClock& c = cycle_clock;
    const uint64_t now = c.cycle + c.batch + cycles;
    irq_check_idle_twice(resume_address, now);
    timing_fold_to(now);
    return true;
  }
  return false;
}
__attribute__((always_inline)) inline uint32_t end_pair_branch(CpuContext* ctx, bool taken, uint32_t target,
                                                               uint32_t next, uint32_t md, bool f, uint32_t cycles) {
  if ((md & MODE_QUIET_IDLE) != 0 ? end_pair_quick_idle(f, taken ? target : next, cycles)
                                  : end_pair_quick(md, f, cycles)) {
    return md;
  }
  return end_loop_rest(ctx, taken ? target : next, rest_modes(md, false), 0);
}
// The same pair held in host locals over many passes, for a function that writes its guest registers back only
// where host code may run: there the checks' counts and the folds, too, are made only where something may read
// them. `pb` counts the passes that repeat_pair's test would still allow in a row from the state it was last
// worked out from (nothing but these passes has run since: no host code, no write to SR or CAUSE, the clock not
// moved), `pk` the checks those passes owe to the counts and the cycles they owe to the clock (end_pair_owed).
// pair_go takes the next pass: from the budget, or, once it runs out, with the owed counts and fold made and the
// budget worked out again (false: the check must run as end_loop_branch runs it). pair_pay makes the owed counts
// and the fold (the clock then reads what a fold at each pass's end would have left) and drops the budget,
// wherever the passes' code is left.
__attribute__((always_inline)) inline void pair_pay(uint32_t md, uint32_t& pb, uint32_t& pk) {
  if (pk != 0) {
    repeat_counts(md, pk & PAIR_OWED_CHECKS);
    timing_fold_short(pk >> PAIR_OWED_SHIFT);
  }
  pk = 0;
  pb = 0;
}
// How many passes of `charge` cycles repeat_pair's test allows in a row from now: the whole fold of each falls
// short of the deadline, and neither of its two checks is a service check; no more than `pk` has room to owe.
__attribute__((always_inline)) inline uint32_t pair_budget(uint32_t md, uint32_t charge) {
  if (!repeat_pair(md, charge)) return 0;
  const CycleClock& c = cycle_clock;
  const uint64_t s = c.cycle + c.batch;
  const uint64_t r = irq_delivery.masked_checks & IRQ_SERVICE_CADENCE;
  const uint64_t by_deadline = (c.deadline - s - 1) / charge, by_cadence = (IRQ_SERVICE_CADENCE - 2 - r) / 2 + 1;
  const uint64_t by_room = (0xFFFFFFFFu >> PAIR_OWED_SHIFT) / charge;
  const uint64_t n = by_deadline < by_cadence ? by_deadline : by_cadence;
  return static_cast<uint32_t>(n < by_room ? n : by_room);
}
__attribute__((always_inline)) inline bool pair_go(uint32_t md, uint32_t charge, uint32_t& pb, uint32_t& pk) {
  if (__builtin_expect(pb == 0, 0)) {
    pair_pay(md, pb, pk);
    pb = pair_budget(md, charge);
    if (pb == 0) return false;
  }
  --pb;
  return true;
}
// A loop of one block that reads a device register each pass and branches back to itself, whose other work is
// register-only (the BIOS boot screen's wait on I_STAT): its passes, too, take their checks from a budget, held
// in the generated function's local `ow`. Only the pass's quiet device read runs host code between two of its
// loop ends, and that read reads none of what a quiet repeat writes (the counts, the idle detector's record, the
// last check's cycle) and folds the clock itself: so each pass the budget allows owes its loop end (the check's
// count and, with idle skipping on, the record moved on; its cycles) until the next read, which folds those
// cycles with its own as one fold, or until the budget runs out or the pass leaves the fast form, where the owed
// checks are made as the last of them would have left them. Every pass's read makes the record move on (its io
// count grows) and its loop end comes back to the same head, so of the quiet repeat only the service cadence and
// the deadline can tell a pass apart: the budget is worked out once from both.
// `b`: the passes the budget still allows plus one (0: no budget; 1: the next loop end is made whole); `k`: the
// loop ends owed. The last owed end left its `Cycles` (the end's charge) to the next read; with none owed, nothing.
struct Owing {
  uint32_t b = 0, k = 0;
};
template <uint32_t Cycles> __attribute__((always_inline)) inline uint32_t owed_cycles(const Owing& ow) {
  return ow.k != 0 ? Cycles : 0u;
}
// The owed loop ends made as the last of them left them: at the clock `last_now` (already folded) and with the io
// count `io` the detector's record would hold there. The quiet repeat's counts (repeat_counts), or
// irq_check_idle_again's at the head where the record already stands (its pc and hint unchanged).
__attribute__((always_inline)) inline void owing_counts(uint32_t md, uint32_t k, uint64_t last_now, uint64_t io) {
  if ((md & MODE_QUIET_IDLE) != 0) {
    IdleTracker& t = idle_tracker;
    irq_delivery.masked_checks += k;
    irq_delivery.last_check_cycle = last_now;
    t.io = io;
    t.stores = bus_counters.core_stores;
  } else {
    repeat_counts(md, k);
  }
}
// The owed ends made before a pass's read that does not stay quiet (the read's other ways may run host code,
// which reads them): the last end's cycles folded (its fold reached no deadline: the budget says so), nothing read
// since. Out of line (the locals stay in registers); the caller drops the budget.
__attribute__((noinline)) inline void owing_pay_read(uint32_t md, uint32_t k, uint32_t cycles) {
  timing_fold_short(cycles);
  owing_counts(md, k, cycle_clock.cycle, bus_counters.io_accesses);
}
// The read of such a loop (gen::ldv's, with the owing; `Cycles`: the loop end's charge): while a budget stands,
// the quiet device way first, given the cycles the last owed end did not fold (true: read). The pass before made
// the same model stores as this one (the budget stands only after a pass whose read took the device way, see
// owing_budget), so the countdown it stored stands. Any other way makes the owed ends first and drops the budget
// (false), then runs as ldv. A budget stands only while the fast form holds (it is worked out where the pass goes
// back to its fast form, and every way out of it drops the budget): said here, it spares the compiler a test of
// `f` and keeping it across the call. No alignment test comes first: a misaligned word reads no register quietly
// (io_read32_quiet_after), and the whole way makes its address error.
template <uint32_t Cycles, uint32_t Before, int K>
__attribute__((always_inline)) inline bool owed_read(uint32_t md, bool& f, Owing& ow, uint32_t& dest, uint32_t address) {
  if (ow.b == 0) return false;
  f = true;
  const uint32_t owed = owed_cycles<Cycles>(ow);
  if (device_value<K>(address, Before + owed, dest)) return true;
  if (ow.k != 0) owing_pay_read(md, ow.k, owed);
  ow = {};
  return false;
}
template <uint32_t Cycles, uint32_t Before, uint32_t After, int K = 4>
__attribute__((always_inline)) inline bool ldq(CpuContext* ctx, uint32_t& md, bool& f, Owing& ow, uint32_t& dest,
                                               uint32_t address, uint32_t word, const uint32_t* misaligned = nullptr) {
  return !owed_read<Cycles, Before, K>(md, f, ow, dest, address) &&
         ldv<Before, After, K>(ctx, md, f, dest, address, word, misaligned);
}
template <uint32_t Cycles, uint32_t Before, uint32_t After, int K = 4>
__attribute__((always_inline)) inline bool ldq_sync(CpuContext* ctx, uint32_t& md, bool& f, Owing& ow, uint32_t& dest,
                                                    uint32_t address, const uint32_t* site,
                                                    const uint32_t* misaligned = nullptr) {
  return !owed_read<Cycles, Before, K>(md, f, ow, dest, address) &&
         ldv_sync<Before, After, K>(ctx, md, f, dest, address, site, misaligned);
}
// A loop end on the way back to the head that the budget allows: owed (true), its cycles left to the next read.
// The pass's read stayed quiet (any other way dropped the budget), so its fast form held; the model's stores at
// the end are the last pass's (the caller leaves them out).
__attribute__((always_inline)) inline bool owe_pass(Owing& ow) {
  if (__builtin_expect(ow.b <= 1, 0)) return false;
  --ow.b;
  ++ow.k;
  return true;
}
// How many passes of `Pass` cycles in a row repeat the quiet check just made, from the clock and counts now: each
// end's fold short of the deadline and no check among them a service check; none where the check is not one to
// repeat, a threshold stands (a fold clears it), or this pass's read did not take the device way (its pending
// countdown says which way it took: the owed passes leave their stores to the last pass's).
template <uint32_t Pass, int K>
__attribute__((always_inline)) inline uint32_t owing_budget(const CpuContext* ctx, uint32_t md) {
  static_assert(Pass > 0, "a pass charges its cycles");
  static_assert(device_countdown<K>() != 5, "the device way's countdown tells it from the RAM way's");
  const CycleClock& c = cycle_clock;
  const uint64_t s = c.cycle + c.batch;
  if ((md & MODE_QUIET_ANY) == 0 || c.batch_threshold != 0 || s >= c.deadline ||
      ctx->pending_load_countdown != device_countdown<K>()) {
    return 0;
  }
  const uint64_t by_deadline = (c.deadline - s - 1) / Pass;
  const uint64_t by_cadence = IRQ_SERVICE_CADENCE - (irq_delivery.masked_checks & IRQ_SERVICE_CADENCE);
  const uint64_t n = by_deadline < by_cadence ? by_deadline : by_cadence;
  return n == 0 ? 0u : static_cast<uint32_t>(n + 1);
}
// The loop end the budget does not allow: the owed ends made (this pass's read folded the last one's cycles and
// counted itself: the last owed end stood `Before` cycles and one io access back), then the end as
// end_loop_branch makes it, then, back at the head with the fast form holding and no host code run, the budget
// worked out again for passes of `Before` + `Cycles` cycles.
template <uint32_t Before, uint32_t Cycles, int K = 4>
__attribute__((always_inline)) inline uint32_t end_loop_owing(CpuContext* ctx, bool taken, uint32_t target,
                                                              uint32_t next, uint32_t md, bool same, uint32_t cycles,
                                                              Owing& ow) {
  if (ow.k != 0) {
    const CycleClock& c = cycle_clock;
    owing_counts(md, ow.k, c.cycle + c.batch - Before, bus_counters.io_accesses - 1);
  }
  ow = {};
  md = end_loop_branch(ctx, taken, target, next, md, same, cycles);
  if (taken && same && !fresh(md)) ow.b = owing_budget<Before + Cycles, K>(ctx, md);
  return md;
}

// A block end that goes on at one address.
__attribute__((always_inline)) inline uint32_t end_loop_block(CpuContext* ctx, uint32_t resume_address, uint32_t md,
                                                              bool same = false) {
  return end_loop_branch(ctx, true, resume_address, resume_address, md, same);
}

// The instruction fetch with the cache's hit test inline: only a miss leaves the generated code.
inline void icache_fetch(CpuContext* ctx, uint32_t address) {
  if (!icache_hit(address)) icache_fetch_miss(ctx, address);
}

// A game block's start duties (the lockstep block hook, a precise slice, the block's fetch); true when a precise
// slice ran the block (the function then leaves).
bool block_begin(CpuContext* ctx, uint32_t address, uint32_t count, uint32_t force);

// Prologue and epilogue of a generated function: code_depth counts generated functions on the host stack;
// the outermost one's return folds the batch into the clock.
inline void enter() { ++cycle_clock.code_depth; }

inline void leave() {
  int32_t d = cycle_clock.code_depth;
  if (d > 0) {
    d -= 1;
    cycle_clock.code_depth = d;
  }
  if (d == 0) timing_flush_pending();
}

// MTC0 to CAUSE: only its two software interrupt bits take the value.
constexpr uint32_t CAUSE_SOFTWARE_BITS = 0x300u;
inline void mtc0_cause(CpuContext* ctx, uint32_t value) {
  uint32_t& cause = ctx->cop0[COP0_CAUSE];
  cause = (cause & ~CAUSE_SOFTWARE_BITS) | (value & CAUSE_SOFTWARE_BITS);
}

// RFE: pop the interrupt-enable and kernel-mode stack of SR (the old pair, bits 4-5, stays as it was).
inline void rfe(CpuContext* ctx) {
  uint32_t& sr = ctx->cop0[COP0_SR];
  sr = (sr & ~0xFu) | ((sr >> 2) & 0xFu);
  irq_note_rfe();
}

// Whether a COP0 access must go through the instruction table: user mode with CU0 clear.
__attribute__((always_inline)) inline bool cop0_locked(const CpuContext* ctx) {
  return sr_cop0_locked(ctx->cop0[COP0_SR]);
}

}  // namespace gen
