/*
 * Runs guest code from a given address, choosing for each call between translated game code,
 * native overlay code, a mod hook and the interpreter, in that order. dispatch_guest_call makes
 * the choice and returns true with ctx->pc holding the address to go on from, or false when it
 * declines the target. While it interprets, the next address decides whether it stays in its loop,
 * passes to translated code or returns to the caller. dispatch_run_range repeats the same call
 * over a bounded address range, kept in shared globals, inside which translated and native code
 * are bypassed. The exits also share an instruction count that paces interrupt checks.
 */
#include "core/game_lookups.h"
#include "core/guest_dispatch.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/bios_backend_dispatch.h"
#include "core/boundary_probe.h"
#include "core/bus.h"
#include "core/code_validity.h"
#include "core/cpu_context.h"
#include "core/debug_poll.h"
#include "core/draw_clamp.h"
#include "core/fatal_halt.h"
#include "core/game_entry.h"
#include "core/guest_exceptions.h"
#include "core/interpreter.h"
#include "core/irq.h"
#include "core/irq_delivery.h"
#include "core/lockstep.h"
#include "core/mips_decoder.h"
#include "core/mod_hooks.h"
#include "core/native_overlay.h"
#include "core/timing.h"
#include "core/title_profile.h"
#include "core/trace_rings.h"
#include "platform/env_switch.h"

int32_t bios_dispatch_depth = 0;
// Nonzero asks the running dispatch levels to return, so that an outer one goes on from ctx->pc.
// interp_handoff_to_compiled raises it, and the loops here test it after steps that may have run
// other guest code.
uint32_t bail_pending = 0;
uint64_t bail_flattened_count = 0;
// Holds 1 while dispatch_guest_call works and 3 around a translated function. An ordinary return
// puts the previous value back, so a nested call leaves its caller's mode as it was.
SampledWord dispatch_exec_mode;
SampledWord dispatch_in_dispatch;
uint64_t interp_instruction_count = 0;
// The value of interp_instruction_count at the last interrupt check. The distance between the two
// is compared with 4095 to decide whether another check is due.
uint64_t interp_count_at_last_check = 0;

namespace {

// For the four settings, -1 means the environment has not been read yet. The first use fills the
// value in and later uses take it from here.
int64_t g_recursion_limit = -1;
int g_dirty_entry_poll = -1;
int g_mixed_owner = -1;
int64_t g_mixed_stack_kb = -1;
bool g_recursion_halted = false;
uint32_t g_poll_counter = 0;
// Where the last interpreted call left off. An entry at this same address is a continuation, not a
// fresh call.
uint32_t g_last_continuation = 0;
uint64_t g_zero_exits = 0;
// Physical addresses, with the end exclusive. An end of 0 means that no range is active.
uint32_t g_range_start = 0, g_range_end = 0;
DispatchRangeResult g_range_result{};
DispatchStopNote g_stop{};
DirtyRamCounters g_dirty_ram{};
DispatchHotCounter g_hot[3] = {{kCoreTitleProfile.hot_dispatch_targets[0], 0, 0, 0, {}},
                               {kCoreTitleProfile.hot_dispatch_targets[1], 0, 0, 0, {}},
                               {kCoreTitleProfile.hot_dispatch_targets[1], 0, 0, 0, {}}};

// Counts hits per frame. A frame's total is pushed to the ring only when the first hit of a later
// frame arrives: three hits in frame 10 and one in frame 12 push {10, 3}, then leave count at 1
// and max at 3.
void hot_note(DispatchHotCounter& h, uint32_t target) {
  if (target != h.address) return;
  const uint32_t frame = static_cast<uint32_t>(dbg_frame_counter);
  if (frame != h.frame) {
    if (h.count != 0) h.ring.push() = DispatchHotFrame{h.frame, h.count, timing_now()};
    h.frame = frame;
    h.count = 0;
  }
  if (++h.count > h.max) h.max = h.count;
}

// Interpreted-entry table: open addressing, two adjacent slots per step.
struct EntrySlot {
  uint32_t address;
  uint64_t entered;
  uint64_t interpreted;
  uint64_t fresh;
  uint32_t overlay_crc;
  uint8_t overlay_kind;
  uint32_t r31;
};
constexpr uint32_t kEntrySlots = 262144;
EntrySlot* g_entries = nullptr;

bool dirty_entry_poll() {
  if (g_dirty_entry_poll < 0) g_dirty_entry_poll = env_on_unless_zero("PSX_DIRTY_ENTRY_POLL") ? 1 : 0;
  return g_dirty_entry_poll > 0;
}

// Finds or claims the slot for a physical address. It returns null when the table cannot be
// allocated or when the 128 slots it probes all belong to other addresses, so callers must test
// the result.
EntrySlot* entry_slot(uint32_t p) {
  if (g_entries == nullptr) {
    g_entries = static_cast<EntrySlot*>(std::calloc(kEntrySlots, sizeof(EntrySlot)));
    if (g_entries == nullptr) return nullptr;
  }
  // The start index is made even so that i and i + 1 form a pair inside the table. For p = 4 the
  // product is 911044, which modulo 262144 gives slot 124612.
  uint32_t i = static_cast<uint32_t>((static_cast<uint64_t>(p) * 227761u) % kEntrySlots) & ~1u;
  for (uint32_t probe = 0; probe < 128; probe += 2, i = (i + 2) % kEntrySlots) {
    for (uint32_t k = 0; k < 2; ++k) {
      EntrySlot& s = g_entries[i + k];
      if (s.address == p && (s.entered != 0 || p == 0)) return &s;
      // A slot is free while entered is 0, and claiming it does not change that. The caller has to
      // count the entry to keep the slot for its address.
      if (s.entered == 0) {
        s.address = p;
        return &s;
      }
    }
  }
  return nullptr;
}

// The dispatcher's own interrupt check at `address`, published as the given site.
void site_check(CpuContext* ctx, uint32_t kind, uint32_t address) {
  const uint32_t ks = dispatch_site, kp = dispatch_site_pc;
  dispatch_site = kind;
  dispatch_site_pc = address;
  ctx->pc = address;
  interp_count_at_last_check = interp_instruction_count;
  irq_check(ctx, address);
  dispatch_site = ks;
  dispatch_site_pc = kp;
}

// True only if the controller has an unmasked request, no exception is being handled, and SR has
// both its global enable (bit 0) and the hardware interrupt line's mask bit (bit 10) set.
bool enabled_interrupt_pending(const CpuContext* ctx) {
  const uint32_t sr = ctx->cop0[COP0_SR];
  return (irq_ctl.i_stat & irq_ctl.i_mask) != 0 && !irq_in_exception() && (sr & 1u) && (sr & 0x400u);
}

struct ModeSave {
  uint32_t mode, in_dispatch;
  // A call to a native overlay entry logged by the function-pointer log: its registers on entry (null: none).
  const uint32_t* fp_regs;
  uint32_t fp_target;
};

// Every exit of an interpreted call: settle the interpreter's load, then the end-of-call cadence.
bool finish(CpuContext* ctx, const ModeSave& saved, bool result) {
  // The delayed load is settled first so that the log record and the code that runs next see the
  // final register values.
  interp_pending_load_settle(ctx);
  if (saved.fp_regs != nullptr) overlay_fp_log_record(saved.fp_target, saved.fp_regs, ctx, false);
  if (result) {
    if (ctx->pc == 0) ++g_zero_exits;
    g_last_continuation = ctx->pc;
    // Makes a check due once 4096 or more interpreted instructions have passed since the last one,
    // so that long runs made of short calls still let interrupts in.
    if (interp_instruction_count - interp_count_at_last_check > 4095) {
      const uint32_t pc = ctx->pc;
      site_check(ctx, 6, pc);
      if (ctx->pc == pc) ctx->pc = pc;
    }
  }
  dispatch_exec_mode = saved.mode;
  dispatch_in_dispatch = saved.in_dispatch;
  return result;
}

// A translated game function run on the dispatcher's behalf, inside the per-function lockstep check.
bool run_translated(CpuContext* ctx, uint32_t target) {
  const bool checked = lockstep_func_arm(target);
  const uint32_t mode = dispatch_exec_mode;
  dispatch_exec_mode = 3;
  ++xprobe_mixed_depth;
  const int ran = game_dispatch_static(ctx, target);
  --xprobe_mixed_depth;
  dispatch_exec_mode = mode;
  if (checked) lockstep_func_check(target, ctx, ran != 0);
  return ran != 0;
}

}  // namespace

// Unset or empty gives 256. Any other text is parsed as decimal with a floor of 32, so "10" and
// "abc" both give 32 and "1000" gives 1000.
uint32_t dispatch_recursion_limit() {
  if (g_recursion_limit < 0) {
    const char* v = std::getenv("PSX_RECURSION_LIMIT");
    if (v == nullptr || *v == '\0') {
      g_recursion_limit = 256;
    } else {
      const long n = std::strtol(v, nullptr, 10);
      g_recursion_limit = n < 33 ? 32 : n;
    }
  }
  return static_cast<uint32_t>(g_recursion_limit > 0xFFFFFFFF ? 0xFFFFFFFF : g_recursion_limit);
}

// Forgets the cached settings, so the next use of each reads the environment again, and arms the
// recursion guard once more.
void dispatch_reread_env() {
  g_recursion_limit = -1;
  g_dirty_entry_poll = -1;
  g_mixed_owner = -1;
  g_mixed_stack_kb = -1;
  g_recursion_halted = false;
}

// Drops the segment bits and aligns the address, then applies the RAM mirror when less than the
// full capacity is fitted. Outside RAM it returns 0, which is also the encoding of a NOP, so a
// caller that must tell the two apart has to check the range itself.
uint32_t dispatch_read_code_word(uint32_t address) {
  uint32_t p = address & 0x1FFFFFFCu;
  if (bus_ram_size() < BUS_RAM_CAPACITY) p &= bus_ram_mask();
  if (p + 4 > bus_ram_size()) return 0;
  uint32_t w;
  std::memcpy(&w, bus_ram_base() + p, 4);
  return w;
}

// A word that could be code: any defined CPU operation, any coprocessor 0 or 2 word, a REGIMM branch in its
// assembler form; not the coprocessors the console lacks, and not the two fill patterns of erased memory.
bool dispatch_plausible_instruction(uint32_t w) {
  if (w == 0xFFFFFFFFu || w == 0xFFFFFFFDu) return false;
  const uint32_t op = mips_op(w);
  if (op == 0x10 || op == 0x12) return true;
  const MipsInsn d = mips_decode(w);
  if (op == 0x01) return d.canonical;
  switch (d.op) {
    case MipsOp::Reserved: case MipsOp::COP1: case MipsOp::COP3: case MipsOp::LWC1: case MipsOp::LWC3:
    case MipsOp::SWC1: case MipsOp::SWC3:
      return false;
    default:
      return true;
  }
}

// Takes a physical address, so callers strip the segment bits first.
bool dispatch_range_contains(uint32_t physical) {
  return g_range_end != 0 && physical >= g_range_start && physical < g_range_end;
}
void dispatch_range_get(uint32_t* start, uint32_t* end) {
  if (start) *start = g_range_start;
  if (end) *end = g_range_end;
}
void dispatch_range_set(uint32_t start, uint32_t end) {
  g_range_start = start;
  g_range_end = end;
}
const DispatchRangeResult& dispatch_range_result() { return g_range_result; }
const DispatchStopNote& dispatch_last_stop() { return g_stop; }

// The message is printed and flushed before fatal_halt, so it is already out when the halt begins.
void dispatch_stop_end(const DispatchStopNote& note) {
  static char text[192];
  std::snprintf(text, sizeof text, "dispatch stop: %s at 0x%08X (word 0x%08X)", note.reason ? note.reason : "abort",
                note.address, note.word);
  std::fprintf(stderr, "corvaline runtime: %s\n", text);
  std::fflush(stderr);
  set_exit_origin("dispatch_stop");
  fatal_halt(text);
}

const DispatchHotCounter& dispatch_hot_counter(DispatchHotKind kind) {
  // A kind outside the table falls back to the first counter instead of reading past the array.
  return g_hot[static_cast<uint32_t>(kind) < 3 ? static_cast<uint32_t>(kind) : 0u];
}

// Returns false if the interpreter should carry on with the target itself. True means control has
// left the interpreted code: either the translated function ran, or the target was left in ctx->pc
// for an outer dispatcher.
bool interp_handoff_to_compiled(CpuContext* ctx, uint32_t target) {
  hot_note(g_hot[DISPATCH_HOT_REENTRY_1A954], target);
  if (!game_entry_intact(target)) return false;
  if (g_mixed_owner < 0) g_mixed_owner = env_on_unless_zero("PSX_MIXED_OWNER") ? 1 : 0;
  if (g_mixed_owner > 0) {
    if (g_mixed_stack_kb < 0) {
      const char* v = std::getenv("PSX_MIXED_STACK_KB");
      const long n = (v && *v) ? std::strtol(v, nullptr, 10) : 700;
      // The default is 700 KB and the floor is 64 KB, so a setting of 10 acts as 64.
      g_mixed_stack_kb = n < 65 ? 64 : n;
    }
    if (host_stack_in_use() > static_cast<size_t>(g_mixed_stack_kb) * 1024u) {
      // Too deep on the host stack: let the outermost dispatcher continue there instead.
      ctx->pc = target;
      bail_pending = 1;
      return true;
    }
  }
  return run_translated(ctx, target);
}

// Prepares to go on at target without running it. Returns 0 with ctx->pc set to target when the
// way is clear, and 1 when a bail is pending or ctx->pc points somewhere else. The instruction
// baseline is reset first, so the periodic check does not follow straight after this one.
int dispatch_continue_compiled(CpuContext* ctx, uint32_t target, uint32_t site_kind) {
  interp_count_at_last_check = interp_instruction_count;
  if (!irq_checked_here(target)) {
    const uint32_t ks = dispatch_site, kp = dispatch_site_pc;
    dispatch_site = site_kind;
    dispatch_site_pc = target;
    ctx->pc = target;
    // The check is the target's own, so a handler entered here resumes (EPC) there.
    irq_check(ctx, target);
    dispatch_site = ks;
    dispatch_site_pc = kp;
  }
  if (bail_pending != 0) return 1;
  if (ctx->pc == 0) ctx->pc = target;
  // Compared without segment bits, so 0x80010000 and 0x00010000 count as the same place. The next
  // line then restores the exact form the caller asked for.
  if ((ctx->pc & 0x1FFFFFFFu) != (target & 0x1FFFFFFFu)) return 1;
  ctx->pc = target;
  return 0;
}

// The steps run in a fixed order: exception return, translated code, native overlay code,
// permission to interpret, mod hook, interrupt poll, interpretation. A false result means the
// target was declined and none of its instructions ran. A nonzero return_target is an address at
// which interpretation stops and returns.
bool dispatch_guest_call(CpuContext* ctx, uint32_t target, uint32_t return_target) {
  // Runaway self-calls end the run rather than the host stack.
  if (bios_dispatch_depth > static_cast<int64_t>(dispatch_recursion_limit()) && !g_recursion_halted) {
    g_recursion_halted = true;
    fatal_halt("dispatch recursion guard tripped — runaway self-call (see dispatch_depth + dirty_block cycle for "
               "the recursing PC)");
  }
  // 2-3.
  game_entry_check(ctx, target);
  hot_note(g_hot[DISPATCH_HOT_46264], target);
  hot_note(g_hot[DISPATCH_HOT_1A954], target);
  ModeSave saved{dispatch_exec_mode, dispatch_in_dispatch, nullptr, 0};
  uint32_t fp_regs[34];
  dispatch_exec_mode = 1;
  dispatch_in_dispatch = 1;
  const uint32_t p = target & 0x1FFFFFFFu;
  // With less RAM than the full capacity, higher addresses mirror lower ones, and this mask folds
  // them together. Otherwise only the segment bits go.
  const uint32_t mask = bus_ram_size() < BUS_RAM_CAPACITY ? bus_ram_mask() : 0x1FFFFFFFu;
  // The exception-return sentinel.
  if (target == GUEST_EXCEPTION_RETURN) {
    ctx->pc = 0;
    if (irq_in_exception()) irq_escape(ctx);
    dispatch_exec_mode = saved.mode;
    dispatch_in_dispatch = saved.in_dispatch;
    return true;
  }
  const bool in_range = dispatch_range_contains(p);
  const bool range_active = g_range_end != 0;
  // Translated code, then native overlay code.
  if (!in_range) {
    if (game_entry_intact(target) && run_translated(ctx, target)) {
      dispatch_exec_mode = saved.mode;
      dispatch_in_dispatch = saved.in_dispatch;
      // Translated code that jumped to 0 inside a nested dispatch ends the run, not just the call.
      if (ctx->pc == 0 && bail_pending == 0 && bios_dispatch_depth > 1) sched_end_at_zero(ctx);
      return true;
    }
    if (game_image_contains(target)) segment_alias_note(target, game_is_entry, ctx->gpr[31], ctx->gpr[29], 0);
    // The function-pointer log records a call to a native entry whether it runs natively or interpreted.
    if (overlay_fp_log_enabled() && overlay_native_has_entry(p)) {
      // Taken before the native code can change the registers. finish uses the same snapshot if
      // the call ends up interpreted, and the array lives in this frame, so the pointer stays
      // valid until then.
      overlay_fp_capture_regs(ctx, fp_regs);
      saved.fp_regs = fp_regs;
      saved.fp_target = target;
    }
    if (overlay_native_dispatch(ctx, target) != 0) {
      if (saved.fp_regs != nullptr) overlay_fp_log_record(target, fp_regs, ctx, true);
      dispatch_exec_mode = saved.mode;
      dispatch_in_dispatch = saved.in_dispatch;
      return true;
    }
  }
  // May the target be interpreted?
  const bool in_game = game_image_contains(target);
  if (!in_game && !code_interp_required(target) && !range_active) {
    const uint32_t m = p & mask;
    // Accepts an unmarked target only in RAM, at or above the overlay floor or between 0x10000 and
    // the start of the text image, and only if its first word could be code. An unmarked
    // 0x80008000 gives m = 0x8000 and is declined as long as the floor lies above it.
    if (m >= bus_ram_size() || (m < overlay_region_floor && (m < 0x10000u || m >= text_image_lo)) ||
        !dispatch_plausible_instruction(dispatch_read_code_word(m))) {
      dispatch_exec_mode = saved.mode;
      dispatch_in_dispatch = saved.in_dispatch;
      return false;
    }
    // Marked before page_flag is worked out further down, so that query already sees the mark.
    code_dirty_mark(m & ~3u, 4);
  }
  // Bookkeeping.
  if (!range_active) {
    // A hook may take the whole call. Range runs skip hooks and the entry statistics.
    if (mod_hook_dispatch(ctx, target) != 0) {
      dispatch_exec_mode = saved.mode;
      dispatch_in_dispatch = saved.in_dispatch;
      return true;
    }
    const uint32_t ro = p & mask;
    if (ro < BUS_RAM_CAPACITY) {
      // Records both that the RAM offset was entered and through which segment: 0xA0012340 sets
      // the entry and KSEG1 marks for offset 0x12340.
      code_exec_set(CODE_EXEC_ENTRY, ro);
      if (target < 0x20000000u) code_exec_set(CODE_EXEC_KUSEG, ro);
      else if (target >= 0x80000000u && target < 0xA0000000u) code_exec_set(CODE_EXEC_KSEG0, ro);
      else if (target >= 0xA0000000u && target < 0xC0000000u) code_exec_set(CODE_EXEC_KSEG1, ro);
    }
    if (EntrySlot* s = entry_slot(p)) {
      ++s->entered;
      // A dispatcher that comes back to the address where the last interpreted call stopped is
      // only resuming it. Leaving the overlay identity and return address alone then keeps those
      // of the last real call.
      if (target != g_last_continuation) {
        ++s->fresh;
        uint8_t kind = 0;
        s->overlay_crc = overlay_native_last_crc(p, &kind);
        s->overlay_kind = kind;
        s->r31 = ctx->gpr[31];
      }
    }
  }
  // Interrupts pending on entry to dirty code are taken before it runs.
  if (dirty_entry_poll() && (enabled_interrupt_pending(ctx) || (++g_poll_counter & 63u) == 0)) {
    site_check(ctx, 1, target);
    if ((ctx->pc & 0x1FFFFFFFu) != p) return finish(ctx, saved, true);
  }
  // Interpret, unless the first word is one no code holds (erased memory, a coprocessor the console lacks):
  // such a call is declined rather than entering the exception it would raise.
  if (!dispatch_plausible_instruction(interp_fetch(ctx, target))) {
    dispatch_exec_mode = saved.mode;
    dispatch_in_dispatch = saved.in_dispatch;
    return false;
  }
  // Calls that start in the low 64 KB go back to the caller after an interpreter exit that set
  // ctx->pc itself, instead of carrying on in this loop.
  const bool from_kernel = p < 0x10000u;
  uint32_t cur_page = p >> 12;
  // Remembers the answer for the current page, so that jumps within a marked page need no new
  // query.
  bool page_flag = code_interp_required(target);
  if (page_flag) ++g_dirty_ram.blocks_run;
  uint32_t pc = target;
  uint64_t count = 0;
  const uint64_t start_total = interp_instruction_count;
  EntrySlot* entry = range_active ? nullptr : entry_slot(p);
  for (;;) {
    uint32_t next = pc + 4;
    uint32_t ran = 0;
    int r = -1;
    if (!range_active) {
      // Cannot wrap, because the loop returns once count reaches the guard. The block runner takes
      // a 32-bit limit, hence the cap.
      const uint64_t left = DISPATCH_INSTRUCTION_GUARD - count;
      r = interp_run_block(ctx, pc, left > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(left), &next, &ran);
    }
    if (r < 0) {
      const uint32_t insn = interp_fetch(ctx, pc);
      interp_abort_clear();
      // Cleared first so that ran covers this step alone: a branch that executes its delay slot
      // counts as 2.
      interp_delay_slots_run = 0;
      r = interp_execute(ctx, pc, insn, &next);
      ran = 1 + interp_delay_slots_run;
      if (interp_abort.set) {
        // Nothing the CPU does here is known: the run ends, never reported as a normal end.
        interp_pending_load_settle(ctx);
        g_stop = DispatchStopNote{interp_abort.reason, interp_abort.address, interp_abort.word, target,
                                  ctx->gpr[31], ctx->gpr[29], count};
        dispatch_stop_end(g_stop);
      }
      count += ran;
      interp_instruction_count += ran;
      // Matches MTC0 to register 12 or 13, SR or Cause, since the mask leaves out the lowest bit
      // of the register field. Either write can make a software interrupt deliverable at once.
      if ((insn & 0xFFE0F000u) == 0x40806000u) {
        const uint32_t sr = ctx->cop0[COP0_SR];
        // Bits 8 and 9 are the software interrupts. They have to be raised in Cause, unmasked in
        // SR and globally enabled for the check to run here.
        if ((sr & ctx->cop0[COP0_CAUSE] & 0x300u) != 0 && (sr & 1u)) {
          const uint32_t kp = dispatch_site_pc;
          dispatch_site_pc = r == 0 ? next : ctx->pc;
          irq_check(ctx, dispatch_site_pc);
          dispatch_site_pc = kp;
        }
      }
    } else {
      count += ran;
      interp_instruction_count += ran;
    }
    if (entry) entry->interpreted += ran;
    if (page_flag) g_dirty_ram.insns_run += ran;
    uint32_t h;
    if (r == 0) {
      const uint32_t n = next;
      const uint32_t np = n & 0x1FFFFFFFu;
      if (n == 0) {
        // A jump to address 0 ends the run wherever it happens: inside a nested dispatch (a BIOS call made
        // by interpreted code) the frames in between are left, so the caller never resumes.
        if (bios_dispatch_depth > 1) sched_end_at_zero(ctx);
        ctx->pc = 0;
        return finish(ctx, saved, true);
      }
      // Only a call that began inside the game image may pass to translated code at this point.
      // Others go on to the tests below.
      if (in_game && game_entry_intact_handoff(n) && interp_handoff_to_compiled(ctx, n)) {
        return finish(ctx, saved, true);
      }
      // The match is exact, segment bits included. A return_target of 0 turns the test off.
      if (return_target != 0 && n == return_target) {
        ctx->pc = n;
        if (!irq_checked_here(n)) site_check(ctx, 2, n);
        return finish(ctx, saved, true);
      }
      // Leaves a patched piece of the low 64 KB only when no delayed load is outstanding and the
      // end address matches. kernel_bless_check is reached only after those tests pass.
      if (np < 0x10000u && !interp_pending_load.pending && kernel_patch_end_match(n) &&
          kernel_bless_check(np & bus_ram_mask())) {
        ctx->pc = n;
        return finish(ctx, saved, true);
      }
      const uint32_t page = np >> 12;
      // Decides whether to stay in the loop: on the same marked page, on another page that needs
      // interpreting, or inside the game image where no intact entry exists. Any other address
      // goes back to the caller through dispatch_continue_compiled.
      if (page == cur_page && page_flag) {
        // still on the page being interpreted
      } else if (code_interp_required(n)) {
        if (page != cur_page) page_flag = true;
        cur_page = page;
      } else if (game_image_contains(n) && !game_entry_intact(n)) {
        // With the flag cleared, the next transfer asks again even if it stays on this page.
        page_flag = false;
        cur_page = page;
      } else {
        dispatch_continue_compiled(ctx, n, 3);
        return finish(ctx, saved, true);
      }
      pc = n;
      h = n;
    } else {
      // Here the interpreter has set ctx->pc itself. A pending bail must be honoured before the
      // interrupt check, because an outer level is waiting to take over.
      h = ctx->pc;
      if (bail_pending != 0) return finish(ctx, saved, true);
      irq_return_to_host(ctx);
      site_check(ctx, 1, h);
      // Read again because the check may have redirected control, for example into a handler.
      h = ctx->pc;
      const uint32_t hp = h & 0x1FFFFFFFu;
      // The page being interpreted keeps its answer within the call (its dirty bit only ever gets set).
      const bool needs_interp = (hp >> 12) == cur_page && page_flag ? true : code_interp_required(h);
      // The call goes on by itself only above the low 64 KB, away from the return address and on
      // code that needs interpreting. Native, translated and hooked forms of the new address are
      // still tried first.
      if (!from_kernel && h != return_target && hp > 0xFFFFu && needs_interp) {
        if (overlay_native_has_entry(hp) && overlay_native_dispatch(ctx, h) != 0) return finish(ctx, saved, true);
        if (in_game && interp_handoff_to_compiled(ctx, h)) return finish(ctx, saved, true);
        if (mod_hook_dispatch(ctx, h) != 0) return finish(ctx, saved, true);
        cur_page = hp >> 12;
        page_flag = true;
        pc = h;
        ctx->pc = 0;
        if ((count & 4095u) == 0) dbg_poll();
      } else {
        return finish(ctx, saved, true);
      }
    }
    // Ends one call that has run too long without ending the run: the stop is recorded, ctx->pc
    // keeps the next address and the result is true, so the caller can dispatch again from there.
    if (count >= DISPATCH_INSTRUCTION_GUARD) {
      g_stop = DispatchStopNote{"instruction guard", h, interp_fetch(ctx, h), target, ctx->gpr[31], ctx->gpr[29],
                                count};
      ctx->pc = h;
      if (interp_instruction_count - interp_count_at_last_check > 4095) site_check(ctx, 4, h);
      return finish(ctx, saved, true);
    }
    (void)start_total;
  }
}

// Runs from start until the program counter equals end, and returns true only then. On failure the
// result holds the reason: 1 for address 0, 2 for leaving the range without a call, 3 for a bail,
// 4 for the budget, 5 for a declined target, 6 for bad arguments and 7 for a call that came back
// elsewhere.
bool dispatch_run_range(CpuContext* ctx, uint32_t start, uint32_t end, uint64_t budget) {
  g_range_result = DispatchRangeResult{};
  const auto fail = [&](uint32_t reason, uint32_t stop, uint32_t nested, uint64_t n) {
    g_range_result = DispatchRangeResult{reason, stop, start, end, ctx ? ctx->gpr[31] : 0, nested, n};
    return false;
  };
  // Both ends must be word aligned and in the same segment, and start must lie below end. Ranges
  // do not nest, so an active one refuses a second.
  if (ctx == nullptr || g_range_end != 0 || (start >> 29) != (end >> 29) || (start & 3u) || (end & 3u) ||
      start >= end) {
    return fail(6, 0, 0, 0);
  }
  g_range_start = start & 0x1FFFFFFFu;
  g_range_end = end & 0x1FFFFFFFu;
  const uint64_t base = interp_instruction_count;
  uint32_t pc = start;
  uint32_t reason = 0, nested = 0;
  for (;;) {
    if (pc == end) break;
    if (pc == 0) { reason = 1; break; }
    if (bail_pending != 0) { reason = 3; break; }
    const uint32_t pp = pc & 0x1FFFFFFFu;
    if (pp >= g_range_start && pp < g_range_end) {
      // The budget is tested between dispatches, so one dispatch can run past it before the loop
      // notices.
      if (interp_instruction_count - base > budget) { reason = 4; break; }
      if (!dispatch_guest_call(ctx, pc, end)) { reason = 5; break; }
      pc = ctx->pc;
      continue;
    }
    // JAL and JALR set the return address to their own address plus 8, so a call at 0x80010100
    // leaves 0x80010108. Reading the word at ra - 8 tells a call made from the range from a jump
    // out of it.
    const uint32_t ra = ctx->gpr[31];
    const uint32_t site = (ra - 8) & 0x1FFFFFFFu;
    const uint32_t rap = ra & 0x1FFFFFFFu;
    const uint32_t w = dispatch_read_code_word(ra - 8);
    const MipsOp call_op = mips_decode(w).op;
    const bool is_call = call_op == MipsOp::JAL || call_op == MipsOp::JALR;
    if (site >= g_range_start && site < g_range_end && (ra == end || (rap >= g_range_start && rap < g_range_end)) &&
        is_call) {
      bios_backend_dispatch_until(ctx, pc, ra);
      if (bail_pending != 0) { reason = 3; break; }
      // Both ra and 0 count as a completed call. Any other address is reported as the nested stop.
      if (ctx->pc != 0 && ctx->pc != ra) { nested = ctx->pc; reason = 7; break; }
      pc = ra;
      continue;
    }
    reason = 2;
    break;
  }
  const uint32_t stop = pc;
  // Cleared before returning, since a range left active would make later dispatches bypass native
  // code and the next range run fail.
  g_range_start = g_range_end = 0;
  interp_pending_load_settle(ctx);
  if (reason != 0) return fail(reason, stop, nested, interp_instruction_count - base);
  return true;
}

// Read by the watchdog thread as plain machine words, like the other counters it samples.
DirtyRamCounters dirty_ram_counters() { return g_dirty_ram; }

// Starts both waits afresh, the instruction distance and the 64-entry poll, while the instruction
// total itself is kept.
void interp_reset_irq_cadence() {
  interp_count_at_last_check = interp_instruction_count;
  g_poll_counter = 0;
}
