/*
 * Runs guest threads in a loop and deals with the ways guest execution can stop. sched_run picks a
 * resume address, dispatches it, then switches back to a waiting thread or ends. Code deep inside
 * a dispatch leaves by storing an escape code in sched_state and jumping back to sched_run, which
 * clears the state of the abandoned host frames and acts on the code. Guest faults build a message
 * and halt through crash_note_and_halt, while an unknown target is first tried as a small known
 * stub.
 */
#include "core/guest_exceptions.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/text_builder.h"
#include "base/trace_ring.h"
#include "core/bios_backend_dispatch.h"
#include "core/bus.h"
#include "core/cpu_context.h"
#include "core/crash_hooks.h"
#include "core/debug_poll.h"
#include "core/fatal_halt.h"
#include "core/guest_dispatch.h"
#include "core/guest_threads.h"
#include "core/irq_delivery.h"
#include "core/lockstep.h"
#include "core/mips_decoder.h"
#include "core/mod_hooks.h"
#include "core/native_overlay.h"
#include "core/precise_slice.h"
#include "core/report_files.h"
#include "core/title_profile.h"
#include "core/timing.h"
#include "core/trace_rings.h"
#include "platform/env_switch.h"

SchedState sched_state;

namespace {

// Filled by sched_run and usable only while that call is still on the host stack. The jump runs no
// destructors, so frames between the two ends must not rely on any.
std::jmp_buf g_escape;
TraceRing<ThreadSwitchRecord, THREAD_SWITCH_RING_SIZE> g_switch_ring;
int g_fail_fast = -1;

// A stub of at most three words at an untranslated target: returns true with ctx->pc set when recognised.
bool emulate_stub(CpuContext* ctx, uint32_t target) {
  auto word = [&](uint32_t i) { return mips_decode(ctx->read32(target + 4 * i)); };
  auto is_jr = [](const MipsInsn& d, uint32_t r) { return d.op == MipsOp::JR && d.rs == r; };
  const MipsInsn w0 = word(0);
  const uint32_t rs = w0.rs, rt = w0.rt;
  if (w0.op == MipsOp::JR) {
    ctx->pc = ctx->gpr[rs];
    return true;
  }
  if (w0.op == MipsOp::J) {
    // J keeps the top four address bits: a target field of 0x4000 in a stub at 0x80001000 leads to
    // 0x80010000.
    ctx->pc = (target & 0xF0000000u) | (w0.target << 2);
    return true;
  }
  const MipsInsn w1 = word(1);
  // Loads a small address, jumps to it and may load a second register in the delay slot. With 0xA0
  // as the address and 0x3F loaded into register 9, ctx->pc becomes 0xA0 and register 9 becomes
  // 0x3F.
  if (w0.op == MipsOp::ADDIU && rs == 0 && is_jr(w1, rt)) {
    const MipsInsn w2 = word(2);
    if (w2.op == MipsOp::ADDIU && w2.rs == 0) {
      // Register 0 must stay zero, so a load into it is dropped.
      if (w2.rt != 0) ctx->gpr[w2.rt] = static_cast<uint32_t>(w2.simm);
    }
    ctx->pc = static_cast<uint32_t>(w0.simm);
    return true;
  }
  if (w0.op == MipsOp::LUI) {
    if ((w1.op == MipsOp::ORI || w1.op == MipsOp::ADDIU) && w1.rs == rt && w1.rt == rt) {
      const uint32_t hi = w0.uimm << 16;
      // ADDIU sign-extends its immediate and ORI does not. After LUI 0x8002, a low half of 0x8000
      // gives 0x80018000 with ADDIU but 0x80028000 with ORI.
      const uint32_t address = w1.op == MipsOp::ORI ? (hi | w1.uimm) : hi + static_cast<uint32_t>(w1.simm);
      const MipsInsn w2 = word(2);
      if (is_jr(w2, rt)) {
        ctx->pc = address;
        return true;
      }
      // Jump-table form: SLL rd, ri, 2; ADD(U) rt, rt, rd; LW rt, off(rt); JR rt (or NOP then JR rt).
      const MipsInsn w3 = word(3), w4 = word(4), w5 = word(5), w6 = word(6);
      const uint32_t rd = w2.rd, ri = w2.rt;
      const bool sll = w2.op == MipsOp::SLL && w2.sa == 2 && w2.rs == 0;
      const bool add = (w3.op == MipsOp::ADD || w3.op == MipsOp::ADDU) && w3.rd == rt &&
                       ((w3.rs == rt && w3.rt == rd) || (w3.rs == rd && w3.rt == rt));
      const bool lw = w4.op == MipsOp::LW && w4.rs == rt && w4.rt == rt;
      const bool jr = is_jr(w5, rt) || (w5.word == 0 && is_jr(w6, rt));
      if (sll && add && lw && jr) {
        // The index register selects a 4-byte entry: a table at 0x80010000, index 3 and load
        // offset 8 read the word at 0x80010014, which becomes the new address.
        const uint32_t slot = address + 4 * ctx->gpr[ri] +
                              static_cast<uint32_t>(w4.simm);
        ctx->pc = ctx->read32(slot);
        return true;
      }
    }
  }
  return false;
}

// The switch is read once and kept until fail_fast_reread_env clears it.
bool fail_fast_on() {
  if (g_fail_fast < 0) {
    g_fail_fast = env_on_unless_zero("PSX_FAIL_FAST_UNKNOWN_DISPATCH") ? 1 : 0;
  }
  return g_fail_fast > 0;
}

// Besides the registers, it lists recent dispatches and the RAM words that hold the bad address,
// which helps to find the pointer it came from. The text is static to keep 16 KB off the host
// stack.
[[noreturn]] void misaligned_report(CpuContext* ctx, uint32_t target, uint32_t key) {
  constexpr size_t kCap = 16384;
  static char text[kCap];
  FixedText t = fixed_text(text, kCap);
  const uint32_t* c0 = ctx->cop0;
  text_printf(t, "DISPATCH FATAL: misaligned target 0x%08X\n  aligned form: 0x%08X\n  physical:     0x%08X\n  cpu->pc:      "
      "0x%08X\n  $ra:          0x%08X\n  $t9:          0x%08X\n  $v0:          0x%08X\n  $a0:          0x%08X\n  "
      "$a1:          0x%08X\n  $a2:          0x%08X\n  $a3:          0x%08X\n  COP0_EPC:     0x%08X\n  COP0_SR:      "
      "0x%08X\n  COP0_Cause:   0x%08X\n",
      target, target & ~3u, key, ctx->pc, ctx->gpr[31], ctx->gpr[25], ctx->gpr[2], ctx->gpr[4], ctx->gpr[5],
      ctx->gpr[6], ctx->gpr[7], c0[COP0_EPC], c0[COP0_SR], c0[COP0_CAUSE]);
  const uint32_t total = dbg_dispatch_tail_total();
  const uint32_t shown = total < 32 ? total : 32;
  text_printf(t, "\n  dispatch_tail (last %d of %llu):\n", static_cast<int>(shown), static_cast<unsigned long long>(total));
  for (uint32_t i = 0; i < shown; ++i) text_printf(t, "    [%3d] 0x%08X\n", static_cast<int>(i), dbg_dispatch_tail_entry(i));
  // A target such as 0x80012346 is searched for as it stands and as 0x80012344, because the stored
  // pointer may be the aligned one.
  const uint32_t scans[2] = {target, target & ~3u};
  for (uint32_t s = 0; s < (scans[0] != scans[1] ? 2u : 1u); ++s) {
    text_printf(t, "\n  RAM scan for 0x%08X:\n", scans[s]);
    uint32_t found = 0;
    const uint8_t* ram = bus_ram_base();
    // Stops after 16 hits or when the text is nearly full, so a common value cannot crowd out the
    // rest of the report.
    for (uint32_t off = 0; off + 4 <= bus_ram_size() && found < 16 && text_room(t) > 64; off += 4) {
      uint32_t w;
      std::memcpy(&w, ram + off, 4);
      if (w != scans[s]) continue;
      text_printf(t, "    RAM[0x%08X] = 0x%08X\n", 0x80000000u | off, w);
      ++found;
    }
    if (found == 0) text_printf(t, "    (not found in live PSX RAM)\n");
  }
  std::fputs(text, stderr);
  std::fflush(stderr);
  crash_note_and_halt(text);
}

}  // namespace

const ThreadSwitchRecord* thread_switch_ring(uint64_t* total) {
  if (total) *total = g_switch_ring.total();
  return g_switch_ring.data();
}

void thread_switch_ring_append(uint32_t tcb, uint32_t target, const CpuContext* ctx) {
  // Read before the push, so the first record gets number 0.
  const uint64_t seq = g_switch_ring.total();
  g_switch_ring.push() = ThreadSwitchRecord{static_cast<uint32_t>(seq), static_cast<uint32_t>(dbg_frame_counter), 1,
                                            tcb, target, 0, ctx->pc, ctx->gpr[31], ctx->gpr[29]};
}

// Word 0x108 holds the address of the process block, whose first word is the current thread block.
// Returns 0 while no process block is set up.
uint32_t sched_current_tcb(const CpuContext* ctx) {
  const uint32_t pcb = ctx->read32(0x108);
  return pcb != 0 ? ctx->read32(pcb) : 0;
}

// The subtraction is unsigned, so an address below the table wraps to a large value and fails the
// size test. With base 0x8000E000 and size 0x300, 0x8000E0C0 is the second entry, while 0x8000E0C4
// is rejected as not on a 0xC0 boundary.
bool sched_valid_tcb(const CpuContext* ctx, uint32_t tcb) {
  const uint32_t base = ctx->read32(0x110), size = ctx->read32(0x114);
  if (base == 0 || size == 0) return false;
  const uint32_t d = tcb - base;
  return d < size && d % 0xC0u == 0;
}

// Never returns. Set the escape code first, because the loop in sched_run chooses its next step
// from it, and call this only while sched_run is active.
void sched_unwind() { std::longjmp(g_escape, 1); }

// The first pass resumes the current thread block if it is valid and otherwise starts at ctx->pc.
// After an unwind, execution comes back to the setjmp line and enters the same loop with the
// escape code that was left for it.
void sched_run(CpuContext* ctx) {
  sched_state.in_run_loop = true;
  sched_state.escape_code = SCHED_ESCAPE_NONE;
  if (setjmp(g_escape) != 0) {
    // Reset what the abandoned host frames left behind.
    irq_host_call_depth = 0;
    irq_delivery_abandon();
    precise_slice_unwind_reset();
    lockstep_unwind_reset();
    const ModContext zero{};
    mod_context_restore(&zero);
    overlay_shadow_on_dispatch();
    bios_dispatch_depth = 0;
    bail_pending = 0;
    cycle_clock.events_running = false;
    overlay_native_unit_depth_value = 0;
    // The caller's accumulator is zeroed before the pointer is dropped, so cycles gathered by the
    // abandoned frames are not left in it.
    if (cycle_clock.external_accumulator) {
      *cycle_clock.external_accumulator = 0;
      cycle_clock.external_accumulator = nullptr;
    }
    cycle_clock.batch = 0;
    cycle_clock.code_depth = 0;
    // Comes after the clock fields are reset, since it has to work from their new values.
    timing_refresh_charge_path();
  }
  for (;;) {
    const uint32_t code = sched_state.escape_code;
    if (code == SCHED_ESCAPE_END || code == SCHED_ESCAPE_EXIT) break;
    uint32_t address;
    // A restored state names its own resume address, which takes the place of the one saved in the
    // thread block.
    if (code == SCHED_ESCAPE_RESTORE && sched_state.restore_pc != 0) {
      address = sched_state.restore_pc;
      sched_state.escape_code = SCHED_ESCAPE_NONE;
      irq_hint_set(address);
    } else {
      const uint32_t tcb = sched_current_tcb(ctx);
      if (sched_valid_tcb(ctx, tcb)) {
        address = restore_context_from_tcb(ctx, tcb);
        // Neither value is an address to run code from, so the run halts with the thread block
        // named instead of dispatching it.
        if (address == 0 || address == GUEST_EXCEPTION_RETURN) {
          char text[112];
          std::snprintf(text, sizeof text, "scheduler: TCB 0x%08X has non-dispatchable resume PC 0x%08X", tcb,
                        address);
          crash_note_and_halt(text);
        }
      } else {
        address = ctx->pc;
      }
      // Cleared before dispatching, so an old code is not acted on again when control returns.
      sched_state.escape_code = SCHED_ESCAPE_NONE;
    }
    ctx->pc = address;
    bios_backend_dispatch(ctx, address);
    // A dispatch that simply returns may leave a thread waiting to be resumed. The request is
    // cleared when taken, so it is served once.
    const uint32_t back = sched_state.return_to_tcb;
    const uint32_t current = sched_current_tcb(ctx);
    if (sched_valid_tcb(ctx, back) && back != current) {
      sched_state.return_to_tcb = 0;
      // A thread closed since it switched away (status no longer in use) is not resumed: its block may
      // already hold another thread or nothing at all.
      if (tcb_status(ctx, back) == TCB_IN_USE) {
        const uint32_t pcb = ctx->read32(0x108);
        // Making the waiting thread current in guest memory is what lets the next pass load its
        // context through sched_current_tcb.
        if (pcb != 0) ctx->write32(pcb, back);
        sched_state.escape_code = SCHED_ESCAPE_THREAD_SWITCH;
        thread_switch_ring_append(back, address, ctx);
        continue;
      }
    }
    // The rollback layer of this build never supplies a resume address.
    sched_state.escape_code = SCHED_ESCAPE_END;
  }
  sched_state.in_run_loop = false;
}

// Does not return. The address is validated before the jump, partly because the loop reads a
// restore_pc of 0 as no restore at all. restore_pending stays set until sched_clear_restore.
void sched_restore_escape(uint32_t address) {
  if (address == 0 || address == GUEST_EXCEPTION_RETURN) {
    char text[96];
    std::snprintf(text, sizeof text, "savestate restore: non-dispatchable resume PC 0x%08X", address);
    crash_note_and_halt(text);
  }
  sched_state.restore_pc = address;
  sched_state.escape_code = SCHED_ESCAPE_RESTORE;
  sched_state.restore_pending = true;
  irq_hint_set(address);
  sched_unwind();
}

bool sched_restore_pending() { return sched_state.restore_pending; }
void sched_clear_restore() { sched_state.restore_pending = false; }

// Inside the run loop this unwinds and does not return. Outside it only the flag is set, for other
// code to read through sched_exit_requested.
void sched_request_exit() {
  sched_state.exit_requested = true;
  if (sched_state.in_run_loop) {
    sched_state.restore_pc = 0;
    sched_state.escape_code = SCHED_ESCAPE_EXIT;
    sched_unwind();
  }
}

// Returns only when no run loop is active, with ctx->pc at 0, so callers still need a path of
// their own after it.
void sched_end_at_zero(CpuContext* ctx) {
  ctx->pc = 0;
  if (!sched_state.in_run_loop) return;
  sched_state.restore_pc = 0;
  sched_state.escape_code = SCHED_ESCAPE_END;
  sched_unwind();
}

bool sched_exit_requested() { return sched_state.exit_requested; }

// Inside the run loop a waiting request is taken and leaves through sched_request_exit. Outside
// there is nothing to unwind, so crashdiag_poll_exit_request handles it.
void sched_take_signal_exit() {
  if (!sched_state.in_run_loop) {
    crashdiag_poll_exit_request();
    return;
  }
  if (crashdiag_take_exit_request()) sched_request_exit();
}
void sched_clear_exit_request() { sched_state.exit_requested = false; }

void crash_note_and_halt(const char* text) {
  // Written whole under a temporary name and renamed, so a crash mid-write keeps the previous note.
  static char note[4096];
  const char* body = text ? text : "";
  size_t n = std::strlen(body);
  // Leaves room for the newline: at most 4094 bytes of text are copied, and a null text gives a
  // note holding only the newline. fatal_halt still receives the full text.
  if (n > sizeof note - 2) n = sizeof note - 2;
  std::memcpy(note, body, n);
  note[n++] = '\n';
  diag_file_replace("psx_crash.txt", note, n, false);
  fatal_halt(text);
}

// Halts the run instead of raising the exception in the guest, as the overflow and address error
// handlers below also do. The mask keeps the 20-bit code field of BREAK.
void cpu_break(CpuContext*, uint32_t code, uint32_t pc) {
  char text[64];
  std::snprintf(text, sizeof text, "BREAK @ PC=0x%08X, code=0x%05X", pc, code & 0xFFFFFu);
  crash_note_and_halt(text);
}

void cpu_overflow(CpuContext* ctx) {
  char text[48];
  std::snprintf(text, sizeof text, "OVERFLOW @ PC=0x%08X", ctx->pc);
  crash_note_and_halt(text);
}

void cpu_address_error(CpuContext* ctx, uint32_t address, uint32_t pc) {
  char text[1024];
  int n = std::snprintf(text, sizeof text,
                        "ADEL: addr=0x%08X PC=0x%08X ra=0x%08X v0=0x%08X a0=0x%08X t9=0x%08X (hit #%d)\n  Callback "
                        "table at 0x%08X:",
                        address, pc, ctx->gpr[31], ctx->gpr[2], ctx->gpr[4], ctx->gpr[25], 1,
                        kCoreTitleProfile.adel_callback_table);
  // snprintf returns the length it wanted to write, which can exceed the buffer. Testing n before
  // each append keeps sizeof text - n from wrapping to a huge size.
  for (uint32_t i = 0; i <= 10 && n > 0 && static_cast<size_t>(n) < sizeof text; ++i) {
    n += std::snprintf(text + n, sizeof text - n, " [%d]=0x%08X", static_cast<int>(i),
                       ctx->read32(kCoreTitleProfile.adel_callback_table + 4 * i));
  }
  if (n > 0 && static_cast<size_t>(n) < sizeof text) {
    std::snprintf(text + n, sizeof text - n, "\n  Mask=0x%08X s0=0x%08X s1=0x%08X s2=0x%08X",
                  ctx->read32(kCoreTitleProfile.adel_mask_word), ctx->gpr[16], ctx->gpr[17], ctx->gpr[18]);
  }
  crash_note_and_halt(text);
}

bool fail_fast_skips_key(uint32_t key) { return kCoreTitleProfile.unexecuted_kernel_key == key && title_bios_is_x(); }

void fail_fast_reread_env() { g_fail_fast = -1; }

// When this returns, ctx->pc holds the place to go on from: 0, or the address a stub leads to. The
// order of the tests matters, since a misaligned target must be reported before emulate_stub reads
// words from it, and only targets no stub explains are recorded as misses.
void fail_fast_unknown_dispatch(CpuContext* ctx, uint32_t target, uint32_t key) {
  if (target == GUEST_EXCEPTION_RETURN && irq_in_exception()) {
    ctx->pc = 0;
    irq_escape(ctx);
    return;
  }
  if (target == 0) {
    syscall_outcome = 4;
    ctx->pc = 0;
    return;
  }
  if (fail_fast_skips_key(key)) {
    ctx->pc = 0;
    return;
  }
  if (target & 3u) misaligned_report(ctx, target, key);
  if (emulate_stub(ctx, target)) return;
  dispatch_miss_record(target, key, ctx->gpr[31], ctx->gpr[4], ctx->gpr[5]);
  // With the switch off, an unknown target is survived as if the address had been 0: the outcome
  // is set to 4 and ctx->pc to 0.
  if (!fail_fast_on()) {
    syscall_outcome = 4;
    ctx->pc = 0;
    return;
  }
  // Written before the crash note, because crash_note_and_halt ends the run.
  fatal_report_write("fail_fast_unknown_dispatch");
  // Room for the whole message with every address filled in (it is longer than 256 bytes).
  char text[512];
  std::snprintf(text, sizeof text,
                "FAIL-FAST unknown dispatch: addr=0x%08X phys=0x%08X ra=0x%08X a0=0x%08X a1=0x%08X — see "
                "psx_last_run_report.json\n(recompiler discovery gap: if addr is BIOS ROM, seed it in the "
                "translator's seed list and regenerate; PSX_FAIL_FAST_UNKNOWN_DISPATCH=0 to survive-and-log instead)\n",
                target, key, ctx->gpr[31], ctx->gpr[4], ctx->gpr[5]);
  crash_note_and_halt(text);
}
