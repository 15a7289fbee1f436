// The writer of one generated function, shared by the files that make it up: the function's plan (pieces,
// loops, chains, block facts; function_plan.cpp), its shape (prologue, blocks, epilogue; emit_function.cpp),
// the fast form's load-delay bookkeeping and runs of steps (fast_form.cpp), and the instructions by family
// (emit_alu.cpp, emit_memory.cpp, emit_system.cpp, emit_transfer.cpp). Internal to the translator.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "delay_sim.h"
#include "discovery.h"
#include "emit_function.h"
#include "emit_util.h"
#include "mips_decode.h"

// The text pieces of one instruction that its family's writer uses: its address, word and register mask, the
// operands as C++ (rs, rt, the immediates and the shift amount), the miscompile suffix (test-only) and the
// step taken before its work.
struct InsnText {
  uint32_t pc, w, mask;
  const MipsInsn& d;
  const std::string &rs, &rt, &simm, &uimm, &sa;
  const char* off;
  const std::string& step;
};

struct FunctionEmitter {
  const EmitContext& ec;
  const GuestFunction& fn;
  uint32_t next_entry;
  std::string& result;  // where the finished function goes
  std::string out;      // the function's (or the current piece's) body being written
  std::string message;
  // A long function is compiled as several host functions (pieces), each a run of whole blocks of about
  // kPieceInstructions instructions, so that no host function is large (the compiler's cost grows faster than
  // a function's size). A transfer to a block of another piece returns that block's address to the
  // function's own loop, which calls the piece holding it; 1 means leave.
  static constexpr uint32_t kPieceInstructions = 128;
  std::vector<uint32_t> piece_starts = {};
  size_t piece = 0;                          // the piece being written
  std::set<uint32_t> entered = {};           // blocks entered from outside their piece (switch cases)
  // Loop bodies (from a back edge's target to the back edge): their stores and block ends keep the common
  // case inline, where the time goes; elsewhere those are calls, which cost the compiler less.
  std::vector<std::pair<uint32_t, uint32_t>> loops = {};
  uint32_t fold_left = 0;  // instructions after a folded run's first whose steps are already taken
  bool in_slot = false;    // compiling a delay slot: no run starts there
  // Runs over several cache lines: at each later line start of the run, what runs there unless every line
  // hit at the run's start (the fetch and the steps of the run's part in that line).
  std::map<uint32_t, std::string> line_steps = {};
  // The function's constant words (the general form's run descriptions and their hook words), one table per
  // function that its pieces share, each list once: `consts_name` + offset, read through each host function's
  // local `S` (the table's name at every use was a good part of a unit's text).
  std::string consts_name = {};
  std::vector<uint32_t> consts = {};
  std::map<std::vector<uint32_t>, size_t> const_at = {};
  // Register-only instructions whose precision-geometry hooks their run replays.
  std::set<uint32_t> hooks_replayed = {};
  // The load-delay state of the current block's fast form, as far as it is known here; the state the context
  // holds (the fast form stores its countdowns and charges its cycles only where something reads them); and the
  // cycles not charged yet.
  DelaySim sim = {};
  DelaySim synced = {};
  uint32_t owed = 0;
  // A word or byte load in a loop body's fast form that may also read a device register without ending the fast
  // form (gen::ldv): it may where the load's two ways (a RAM value; a one-cycle device word or a byte with the
  // drive's wait) leave load-delay states that the run of steps right after it brings to the same, with the same
  // cycles (the loaded register read soon after the load). The site's text waits in `out` behind its marker until
  // that run decides; anything else that reads the fast form's state before (a store, a sync, another load, the
  // block's end) keeps the plain load. `device_sim`: the device way's state after the load; `device_site_owed`:
  // what the RAM way charges at the site (the cycles owed before it and its own price), so that both ways owe the
  // same after it.
  // A site whose block is a loop of one block that reads the device each pass (owing_site) takes the text that
  // owes the passes' loop ends instead (`owing`, gen::ldq: empty where the load has none; kOwedCycles stands for
  // the loop end's charge until the end is written), with the device way's cycles before the read (`before`) and
  // the load's kind (4, 1 or -1).
  static constexpr const char* kOwedCycles = "@@owed cycles@@";
  struct DeviceLoadSite {
    std::string marker, plain, device, owing;
    bool ok = false, owes = false;
    uint32_t pc = 0, block = 0, before = 0;
    int kind = 4;
  };
  std::vector<DeviceLoadSite> device_loads = {};
  mutable bool device_pending = false;
  DelaySim device_sim = {};
  uint32_t device_site_owed = 0;
  uint32_t device_site_fold = 0;  // and what its device way folds there
  // Whether the block has such a site that keeps its fast form: the pending countdown then comes from the way the
  // load took, so the sink's copy of it is made at every pass (a repeat may have taken the other way).
  bool device_in_block = false;
  void device_decline() const { device_pending = false; }
  // The sites' texts in `out`, each as its run decided.
  void settle_device_loads();
  // The device site of a loop of one block whose branch at `pc` goes back to the block's own start: where the
  // block's fast form holds that site's read (its device way kept) and register-only instructions that cannot trap
  // besides, outside a continuation, a held loop and the pairs' budgets, with no site hooks, its passes owe their
  // loop ends in the local `ow` (gen::Owing: gen::ldq, gen::owe_pass, gen::end_loop_owing). Marks the site to
  // take its owing text with the end's `charge`; null where the block is no such loop. `owing_used`: the function
  // declares `ow`.
  DeviceLoadSite* owing_site(uint32_t pc, uint32_t target, uint32_t charge);
  bool owing_used = false;
  // A loop's blocks, each with a bit in `vf` while it is verified: a block whose fast form ran (its cache lines
  // hit, the modes allowed it) since host code last ran. A transfer to such a block whose end state is the one
  // the block expects on entry goes straight to its fast form, without the entry checks.
  std::map<uint32_t, unsigned> chain_bit = {};
  // The block being written, and whether its fast form has stored anything into the context before its end.
  uint32_t block_pc = 0;
  bool stored_in_block = false;
  bool charged_in_block = false;  // and whether it has charged cycles to the batch before its end
  // The label a block's jump back to its own fast form goes to, until its place is written (its first
  // instruction's, after that instruction's general-form step).
  std::string repeat_label = {};
  // Writing a block's fast form as the continuation of the block before it (continue_into): no block of its
  // own there, so no further continuation and no stores left out on a repeat.
  bool continuing = false;
  uint32_t pair_head = 0;  // while continuing: the block it continues
  // While continuing: the block end before it took gen::repeat_pair, so its interrupt check's counts are owed
  // until the continuation's end (gen::end_pair_branch) or its way out of the fast form (gen::repeat_owed).
  bool pair_owed = false;
  uint32_t pair_charge = 0;  // the continuation's end charge where it took end_pair_branch (0: it did not)
  // While continuing: whether it continues a poll_pair (whose device load keeps its device way), the cycles owed
  // before it (the owed check's fold), those its device read folded, and whether anything was charged or read
  // (`pair_settled`) before a way out that pays the owed check (`pair_late`: the idle kind's owed check would
  // then be paid from another clock, so the continuation takes only the other kind).
  bool pair_poll = false;
  uint32_t pair_lead = 0, pair_flushed = 0;
  mutable bool pair_settled = false, pair_late = false;
  // Whether the block at `next` may run as such a continuation: plain RAM loads and stores and register-only
  // instructions that cannot trap, no site hooks, a branch without link (not to its own fall-through) that ends
  // it, in a game unit (or, for a polling pass's, `poll`, in the BIOS unit too).
  bool pair_plain(uint32_t next, bool poll = false) const;
  // A register-only instruction that cannot trap, or a plain RAM load or store (LB to LW, SB to SW).
  static bool plain_work(const MipsInsn& d);
  // The owed counts' call before a way out of the continuation's fast form (empty elsewhere).
  std::string pay_owed() const { return pair_owed ? owed_call() + "; " : ""; }
  std::string owed_call() const;

  bool bios() const { return ec.unit == UnitKind::Bios; }
  // Guest registers held in host locals (`g<N>`) through the loops plan_held picks: a RAM store
  // writes through a byte pointer, which the compiler must assume may change the context, so registers kept
  // in the context are reloaded after every store and stored after every instruction. While a loop block is
  // written (`holding`) its registers are the locals: read from the context where the block is entered other
  // than by a jump to its fast form from a block that holds them, and written back before every call out of
  // line (`held`, and read again after it) and before every way to code that reads the context (`go`,
  // straight-line flow into the next block).
  std::vector<unsigned> held_regs = {};
  std::vector<std::pair<uint32_t, uint32_t>> held_loops = {};
  bool holding = false;
  // Whether a held loop has a block that runs on into the next one's fast form (continue_into): its passes
  // then take their checks from a budget (gen::pair_go, locals `pb` and `pk`), whose owed counts are made
  // wherever the registers are written back (gen::pair_pay).
  bool defers = false;
  bool holds(uint32_t pc) const;
  // The statements that write the held registers back to the context, and that read them from it.
  std::string spill() const;
  std::string fill() const;
  // `call` (statements that may run host code) with the held registers written back before it and read
  // again after it while holding; `call` itself otherwise.
  std::string held(const std::string& call) const;
  bool held_reg(unsigned r) const;
  // Register n: a held register's local; otherwise generated C++ reads the registers through its function's
  // local `r` (ctx->gpr: the most frequent text of a unit, so its shortest spelling), overlay C through the
  // context.
  std::string gpr(unsigned n) const {
    return emit_format(held_reg(n) ? "g%u" : ec.overlay_c ? "ctx->gpr[%u]" : "r[%u]", n);
  }
  // Register n as an operand (register 0 reads 0) and the statement that sets it (none for register 0).
  std::string reg(unsigned n) const { return n == 0 ? std::string("0u") : gpr(n); }
  std::string set_reg(unsigned n, const char* value) const {
    return n == 0 ? std::string() : gpr(n) + " = " + value + "; ";
  }
  // Uncached code (KSEG1) fetches every instruction.
  static bool is_kseg1(uint32_t run) { return (run >> 29) == 5; }

  // The plan (function_plan.cpp).
  uint32_t word_at(uint32_t pc) const;
  bool in_loop(uint32_t pc) const;
  // Whether both addresses lie in one small loop (kPollingLoopBlocks blocks and kPollingLoopInstructions
  // instructions at most) that loads from a register the function points at the device page: a wait on a device.
  static constexpr uint32_t kPollingLoopBlocks = 3, kPollingLoopInstructions = 12;
  bool in_polling_loop(uint32_t a, uint32_t b) const;
  void find_loops();
  size_t piece_of(uint32_t pc) const;
  // Splits the function at block starts once a piece holds kPieceInstructions instructions.
  void plan_pieces();
  void plan_chains();
  // The loops whose registers are held in locals (`held_loops`: of one block, or of a block and the one it runs on into, every instruction a
  // register-only one that cannot trap, a plain load or store or a branch without link, no site hooks, in a
  // single-piece function of the game unit) and those registers: every one their instructions name while they
  // fit the host's registers, else those a pass carries and the most read of the rest (function_plan.cpp).
  void plan_held();
  uint32_t block_length(uint32_t pc) const;
  bool block_has_sr_move(uint32_t pc) const;
  // Instructions whose only side effect on the machine is their destination register: a run of them inside
  // one cache line takes its load-delay steps together (the steps touch nothing these instructions read).
  bool pure(const MipsInsn& d) const;
  bool mod_site(uint32_t pc) const;
  bool clamp_site(uint32_t pc) const;
  // A store's work (its write) comes after its own step, so a run may end with one.
  static bool plain_store(const MipsInsn& d);
  // An instruction at `a` that may join a run begun earlier in the same block (uncached code fetches every
  // instruction, so it has no runs).
  bool joinable(uint32_t a) const;
  // Whether the instruction before pc, run just before it, is a load whose destination is then pending.
  bool follows_load(uint32_t pc) const;
  // Whether the block at pc expects the load before it pending on entry: it follows a load and is no loop head
  // whose back edge arrives with nothing pending (a loop's passes outnumber its fall-ins).
  bool load_entry_at(uint32_t pc) const;
  // The block whose fast form the block at pc runs on into (continue_into): the next block, where the block at pc
  // is a loop's block ending with a branch to its own fall-through (both ways lead there) in the game unit, and
  // the next block is in the same piece, fetched through the cache, ends with a transfer and moves nothing to SR.
  // 0 when there is none. The block at pc then checks the next block's cache lines as well on its entry.
  // With `poll`, a branch whose way not taken leads to the next block does too (poll_pair's shape).
  uint32_t fall_pair(uint32_t pc, bool poll = false) const;
  // A polling pass's two blocks: the block at pc (holding no registers) ends with a branch whose way not taken
  // leads to the next block, a continuation of the polling shape (poll_block) whose branch leads back to the block
  // at pc (so both run at every pass, and the entry's test of the next block's cache lines holds while the loop
  // runs). Its fast form runs on into that block's on that way, as fall_pair's does. The next block, or 0 when the
  // blocks are not of this shape.
  uint32_t poll_pair(uint32_t pc) const;
  // Where the branch that ends the block at `next` (one that ends with a branch, as fall_pair's do) leads.
  uint32_t back_edge(uint32_t next) const;
  // A continuation that reads at most one word or byte (the device's), stores nothing and ends with a branch
  // neither of whose ways leads back to it: its ways out of the fast form come before anything is charged or read
  // (the idle kind's owed check is then paid from the clock as it stands, gen::repeat_owed), and its end's check
  // is at another address than the owed one.
  bool poll_block(uint32_t next) const;
  // The continuation a block's fast form runs on into: fall_pair's, or poll_pair's.
  uint32_t pair_next(uint32_t pc) const { return fall_pair(pc) != 0 ? fall_pair(pc) : poll_pair(pc); }

  // Known accesses (ram_spans.cpp): the loads and stores of a loop block's fast form (and of the block it runs on
  // into) whose addresses are a register that nothing in the function writes plus an offset the block bounds.
  // The spans they reach are tested once where the block's fast form starts (per register, loads and stores
  // apart), so its fast form makes them with no test of the address: the loads' spans are part of the entry
  // test (a load outside RAM would end the fast form anyway); the stores' give the local `ks` (a store to a page
  // with duties goes through the bus and ends the fast form there), set at the block's entry and at every jump
  // to its fast form from another block's (gen::ldk, gen::stk with `f && ks`). `known_access` holds (the block
  // whose fast form it is, the access's address).
  struct RamSpan {
    unsigned base;
    int64_t lo, end;  // the offsets from the register's value: [lo, end)
    uint32_t align;   // the alignment the stores need of the register's value
    bool store, words;
  };
  std::map<uint32_t, std::vector<RamSpan>> block_spans = {};
  std::set<std::pair<uint32_t, uint32_t>> known_access = {};
  void plan_spans();
  // Whether the access at pc is known in the fast form being written (its own block's, or the block it continues).
  bool known_here(uint32_t pc) const;
  // The block's span tests of its loads or of its stores, joined by && (empty: none); `locals`: the registers
  // as the held locals where they are held.
  std::string spans_of(uint32_t pc, bool stores, bool locals) const;
  // A jump's test of the loads' spans of the block at pc, as the jumping block sees the registers (" && ..."; empty:
  // none).
  std::string loads_known(uint32_t pc) const;
  // The entry test's last argument for the block at pc: the callable that tests its loads' spans (empty: none).
  std::string spans_test(uint32_t pc) const;
  // The statement that sets `ks` for the block at pc from its stores' spans (empty: none).
  std::string stores_known(uint32_t pc, bool locals = false) const;
  bool has_known_stores() const;

  // The shape (emit_function.cpp).
  // Where control goes next: a label of this function, or out through the epilogue.
  std::string go(uint32_t target);
  // Drops the label of a block that nothing jumps to (a piece's first block, the entry).
  static void drop_unused_label(std::string& body, uint32_t pc, bool in_switch);
  std::string leave_to(uint32_t target) const;
  void fetch(uint32_t pc, bool block_start);
  void block_start(uint32_t pc);
  // The configuration's hooks before the instruction at pc, where it names that instruction: the mod hook,
  // then the draw-distance clamp while clamping is in effect (the order of the interpreter).
  void site_hooks(uint32_t pc);
  // The instructions of the function in address order, closing a piece at each piece start.
  bool body(std::vector<std::string>& pieces);
  bool run();

  // The fast form and runs of steps (fast_form.cpp).
  // Whether the block takes its fast form: the modes allow it, the load-delay state is the one expected here
  // (right after the load before it where load_entry_at says so; otherwise nothing pending) and every line of the block
  // hits the instruction cache. Uncached code fetches every instruction and has none.
  void fast_entry(uint32_t pc);
  // The jump straight to a verified block's fast form, when the state here is the one it expects; `repeat`:
  // the block jumps to itself and its end's stores may be left out on that pass (`rp`, end_sync).
  std::string chain_to(uint32_t target, bool repeat = false) const;
  // The stores and the charge that bring the context to the fast form's state here.
  std::string sync_text() const;
  // The same before something that reads the state or the clock (a call, the block's end); under the fast form
  // only, as the general form keeps the context up to date itself.
  std::string sync();
  // The same at the end of a block whose branch may take it back to `again` (0: none): its own start, or,
  // where it runs as the continuation of the block before it (continue_into), that block's start. When its fast
  // form stored nothing before and its stores read nothing they write, a pass that comes back here through
  // `again`'s fast form alone (the block before stores nothing on the way, see continue_into) finds them made
  // already (the last pass made the same ones and nothing ran since), so they are skipped when `rp` says so.
  // Sets `repeatable`; `rp` is cleared after the stores either way. With `charge`, the cycles owed are not
  // charged here but left there for the block end's fold (0 when the fast form is not known here).
  std::string end_sync(uint32_t again, bool& repeatable, uint32_t* charge = nullptr);
  // The same on a path that leaves the fast form (or the function) right after: one call, as such paths are
  // rare.
  std::string sync_on_exit() const;
  // A load's or store's out-of-line call `name(ctx, args)` on a path that leaves the fast form: the variant
  // that brings the context up to date first when the fast form is on, where the state fits its arguments.
  std::string call_leaving(const char* name, const std::string& args) const;
  // The same for a call whose variant that brings the context up to date first takes the site's constant words
  // (`site`, then the sync's five) from the function's table: `name(ctx, args)` or `name_sync(ctx, lead, f,
  // words)`.
  std::string call_leaving_site(const char* name, const std::string& args, const std::string& lead,
                                std::vector<uint32_t> site);
  // Which of those two calls alone leaves here, for the one-call spellings of loads and stores (gen::ld,
  // gen::st): the plain one (true, `ref` empty) or the one that takes its sync from the table (true, `ref` its
  // place there). False where more comes first (the owed counts, open stores) or the held registers move.
  bool leave_site(std::vector<uint32_t> site, std::string& ref);
  // The last argument of a loop block's end (gen::end_loop_block): whether the check may repeat the quiet one
  // the block was entered from, which holds when its fast form ran to the end (`f`) and it writes neither SR nor
  // CAUSE (a move to COP0 or an RFE); overlay code has no such argument.
  std::string repeat_arg() const;
  // Ends the block's fast form here: what follows takes its steps out of line.
  std::string fast_off();
  // Takes a run's steps in the fast form's state; false when they are not known here (with `ends` then what
  // ends the fast form before them).
  bool sim_steps(const std::vector<uint32_t>& masks, std::string& ends);
  // A step (or a run's steps) in the fast form when it is known here, else `general`.
  std::string fast_or(const std::string& general, const std::vector<uint32_t>& masks);
  // One instruction's own step.
  std::string own_step(uint32_t mask);
  // Where `words` stand in the function's table (added there unless an equal list already is), as C++.
  std::string const_ref(const std::vector<uint32_t>& words);
  // The table's definition (empty without words).
  std::string consts_text() const;
  // The general form's steps of a run's part within one cache line, after the fetch of that line unless it is
  // the run's first part.
  std::string part_steps(const std::vector<uint32_t>& masks, uint32_t line);
  // The step of the instruction at pc: its own, nothing (a run's first instruction took it), or the steps
  // of the whole run that starts here. A run is register-only instructions, then possibly a store, or a
  // transfer with its delay slot when that slot is register-only or a store; none of them touches the
  // load-delay state or the clock in its own work before its step would have been taken.
  std::string step_for(uint32_t pc, const MipsInsn& d, uint32_t mask);

  // The instructions: the dispatch (emit_function.cpp), then each family (emit_alu.cpp, emit_memory.cpp,
  // emit_system.cpp, emit_transfer.cpp).
  // One non-transfer instruction. Returns false when it cannot be compiled.
  bool simple(uint32_t pc, const MipsInsn& d);
  // Each writes the instruction when it is of its family and returns true; false otherwise.
  bool alu_insn(const InsnText& t);
  bool memory_insn(const InsnText& t);
  bool system_insn(const InsnText& t);
  // A BIOS load's or store's way out at a misaligned address (`addr` with any of the bits `low`): the address
  // error, after the fast form's stores, from the function's table (`site`, from misaligned_site: the
  // instruction's address and gen::sync's arguments) where sync's arguments can hold them (never in overlay C).
  std::string misaligned_site(uint32_t pc);
  std::string misaligned_exit(uint32_t pc, uint32_t low, const std::string& site);
  // A load into `m` from the address in `var` (bits 8, 16 or 32): in the block's fast form the RAM case inline
  // with its step worked out here; otherwise, and for any other address, out of line, which ends the fast form
  // (the load's price then depends on where it reads) and, for a device, reads the modes again.
  std::string ram_load(int bits, unsigned dest, uint32_t mask, const char* var);
  // Whether the instruction at pc leaves its precision-geometry hook to out-of-line code: the hooks record only
  // outside the fast form (gen::modes), so a load's or store's hook is its out-of-line call's and a register-only
  // instruction's is replayed by its general-form step (gen::step_hook, gen::run_rest). Overlay C calls its hooks
  // after each instruction.
  bool hooks_out_of_line() const { return !ec.overlay_c; }
  // A load into d.rt from `addr` with its hook out of line: in the block's fast form `ram_value` (the statement
  // that writes the register from RAM) for a RAM address, with the step worked out here; otherwise, and for any
  // other address, gen::load_rest whole, which ends the fast form and returns the modes after it.
  std::string load_whole(const MipsInsn& d, uint32_t mask, const std::string& ram_value, uint32_t pc);
  // Whether a word or byte load at `pc` from register `base` may have a device way (gen::ldv): in a loop body, outside a
  // continuation (but a polling pass's, whose test covers the read's fold) and the held pairs' budgets (which
  // count on the batch standing still), from a register the function points at the device registers.
  bool device_load_here(uint32_t pc, unsigned base) const;
  // A site with its two texts, the RAM way's state and charge and the device way's state: its marker, the state
  // moved on as for the RAM way.
  std::string device_site(const std::string& plain, const std::string& device, const DelaySim& next, uint32_t charge,
                          const DelaySim& dev, uint32_t dev_charge);
  // A branch or jump at pc with its delay slot.
  bool transfer(uint32_t pc, const MipsInsn& d);
  // The fast form of the block at `next` written again as the continuation of the block that ends here with a
  // branch to its own fall-through, run when that block's interrupt check repeats a quiet one and its cycles fall
  // short of the deadline (gen::repeat_quick): the load-delay state and the cycles go on as the translator knows
  // them, so the block end's stores, the charge, the fold, the next block's entry test and chain bit are left
  // out; the next block's own end brings the context up to date for both.
  bool continue_into(uint32_t next);
};
