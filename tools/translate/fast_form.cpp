// A block's fast form: its entry test, the load-delay state the translator works out along it and stores where
// something reads it, and the runs of instructions whose steps are taken together.
#include "function_emitter.h"

#include "core/load_delay_run.h"

void FunctionEmitter::fast_entry(uint32_t pc) {
  device_decline();
  holding = holds(pc);
  line_steps.clear();
  owed = 0;
  block_pc = pc;
  device_in_block = false;
  stored_in_block = false;
  charged_in_block = false;
  if (ec.overlay_c) {
    sim = synced = {};
    return;
  }
  // The entry's out-of-line rest (gen::enter_rest) reads the block from the function's table: its address,
  // length and SR move (a precise slice's arguments), whether it has a game block's start duties, the
  // instructions its fast form runs over and the register loaded just before it (32: none).
  const uint32_t n = block_length(pc);
  const uint32_t duties = ec.unit == UnitKind::Game ? 1u : 0u;
  const auto block_row = [&](uint32_t covered, uint32_t dest) {
    return const_ref({pc, n, block_has_sr_move(pc) ? 1u : 0u, duties, covered, dest});
  };
  if (is_kseg1(pc)) {
    sim = synced = {};
    out += "    if (gen::enter_block(ctx, md, f, vf, false, " + block_row(0, 32) + ")) goto L_exit;\n";
    return;
  }
  // The words the general form fetches: the block's first, then each later line's first. A refill fills its
  // line from the fetched word on, so a block entered mid-line finds the words before it absent: their tags
  // say nothing of the block. A block that runs on into the next one's fast form (which starts where it ends)
  // checks that block's lines too: nothing between its entry and the continuation can change the cache.
  const uint32_t next = pair_next(pc);
  const uint32_t covered = n + (next != 0 ? block_length(next) : 0);
  std::string lines = emit_format("0x%Xu", pc);
  for (uint32_t a = (pc & ~15u) + 16; a < pc + 4 * covered; a += 16) lines += emit_format(", 0x%Xu", a);
  // A RAM load costs at most 8 cycles, any other step 1.
  const uint32_t room = 8 * covered;
  // The entry test with its constants as template arguments (gen::enter_quiet, gen::enter_loaded).
  std::string test;
  uint32_t dest = 32;
  if (load_entry_at(pc)) {
    dest = mips_decode(word_at(pc - 4)).rt;
    sim = delay_sim_after_load(dest);
    test = emit_format("gen::enter_loaded<%uu, %uu, ", dest, room);
  } else {
    sim = delay_sim_quiet();
    test = emit_format("gen::enter_quiet<%uu, ", room);
  }
  synced = sim;
  out += "    if (" + test + lines + ">(ctx, md, f, vf, " + block_row(covered, dest) + spans_test(pc) + ")) goto L_exit;\n";
  // The blocks verified on the way here stay verified while every block since kept its fast form and no host
  // code ran (which may have changed the cache): enter_block drops them otherwise.
  // Entered here, the block finds its registers in the context; its fast form's label is reached from blocks
  // that hold them in the locals already.
  if (holding) out += "    " + fill() + "\n";
  // Its known stores' spans, where the fast form holds (a jump to its fast form from another block's tests them
  // there, chain_to).
  const std::string known = stores_known(pc);
  if (!known.empty()) out += "    if (f) " + known + "\n";
  const auto bit = chain_bit.find(pc);
  if (bit != chain_bit.end()) out += emit_format("    if (f) vf |= 0x%Xu;\nL_%08X_f: __attribute__((unused));\n", 1u << bit->second, pc);
  out += "    nf += f;\n";
  // A block's jump back to its own fast form counts its entry there (f holds), a constant the compiler adds up
  // with the pass's other counts, and goes on past what its first instruction does only outside the fast form
  // (simple places the label).
  if (bit != chain_bit.end()) repeat_label = emit_format("L_%08X_n: __attribute__((unused)); ", pc);
}

std::string FunctionEmitter::chain_to(uint32_t target, bool repeat) const {
  device_decline();
  const auto bit = chain_bit.find(target);
  if (bit == chain_bit.end() || piece_of(target) != piece || !sim.known || sim.cd[0] != 0) return "";
  if (load_entry_at(target)) {
    const int dest = static_cast<int>(mips_decode(word_at(target - 4)).rt);
    if (sim.pending != dest || sim.tick != 0 || sim.pend_cd != 5) return "";
  } else if (sim.pending != 32 || (sim.tick != DelaySim::kUnknown && sim.cd[sim.tick] != 0)) {
    return "";
  }
  // A block whose fast form held to its end has its own bit set (at its entry test, or before the jump that
  // entered it), so a jump back to its own start tests no bit; nor does a jump from a continuation back to the
  // block it continues, whose fast form ran on into it.
  if (target == block_pc || (continuing && target == pair_head)) {
    return emit_format("if (f && !gen::fresh(md)) { %s++nf; goto L_%08X_n; } ", repeat ? "rp = true; " : "", target);
  }
  // The BIOS's loops of several blocks take the entry test at each block: the jumps between their fast forms
  // were a sixth of what the BIOS unit cost the compiler. Its small waits on a device chain: the drive waits are
  // loops of two blocks, a timeout test and a register read, whose block entries would otherwise drop the quiet
  // check each block end repeats, and take the whole check out of line at every pass.
  if (bios() && !in_polling_loop(block_pc, target)) return "";
  // Between a block that keeps its registers in the context and one that holds them, the registers move. Between
  // two that hold them, a pair's owed counts and folds are made and its budget dropped: the budget was worked out
  // for the pair's passes alone, and the block jumped to folds onto a clock that must read what they owe.
  const std::string read = (holds(target) && !holding   ? fill()
                            : !holds(target) && holding ? spill()
                            : holding && defers         ? std::string("gen::pair_pay(md, pb, pk); ")
                                                        : std::string()) +
                           stores_known(target, holding && holds(target));
  // The target's known loads read RAM where its spans do, tested here as at its entry (its registers may have
  // moved since: only its own jump back to itself keeps them).
  return emit_format("if (f && !gen::fresh(md) && (vf & 0x%Xu)%s) { %s%sgoto L_%08X_f; } ", 1u << bit->second,
                     loads_known(target).c_str(), read.c_str(), repeat ? "rp = true; " : "", target);
}

std::string FunctionEmitter::spill() const {
  std::string o = defers ? "gen::pair_pay(md, pb, pk); " : "";
  for (unsigned g : held_regs) o += emit_format("r[%u] = g%u; ", g, g);
  return o;
}

std::string FunctionEmitter::fill() const {
  std::string o;
  for (unsigned g : held_regs) o += emit_format("g%u = r[%u]; ", g, g);
  return o;
}

std::string FunctionEmitter::held(const std::string& call) const {
  if (!holding) return call;
  return "{ " + spill() + call + " " + fill() + "}";
}

std::string FunctionEmitter::repeat_arg() const {
  device_decline();
  if (ec.overlay_c) return "";
  if (!sim.known || is_kseg1(block_pc)) return ", false";
  for (uint32_t a = block_pc, n = block_length(block_pc); n > 0; --n, a += 4) {
    const MipsOp op = mips_decode(word_at(a)).op;
    if (op == MipsOp::MTC0 || op == MipsOp::RFE) return ", false";
  }
  return ", f";
}

std::string FunctionEmitter::sync_text() const {
  device_decline();
  if (!sim.known) return "";
  std::string o = delay_sim_stores(synced, sim);
  if (owed != 0) o += emit_format("gen::charge(%uu); ", owed);
  return o;
}

std::string FunctionEmitter::sync() {
  device_decline();
  const std::string o = sync_text();
  if (sim.known && !delay_sim_stores(synced, sim).empty()) stored_in_block = true;
  if (sim.known && owed != 0) charged_in_block = true;
  if (sim.known && owed != 0 && pair_owed) pair_settled = true;
  synced = sim;
  owed = 0;
  return o.empty() ? std::string() : "if (f) { " + o + "} ";
}

std::string FunctionEmitter::end_sync(uint32_t again, bool& repeatable, uint32_t* charge) {
  device_decline();
  repeatable = false;
  if (charge != nullptr) {
    // The caller hands the cycles to the block end's fold.
    *charge = sim.known ? owed : 0;
    owed = 0;
  }
  if (again == 0 || !sim.known || stored_in_block || chain_bit.count(again) == 0) return sync();
  const std::string stores = delay_sim_stores(synced, sim);
  // Stores that read a field they also write would leave another value when made twice.
  if (stores.empty() || (stores.find("gen::sink(ctx)") != std::string::npos &&
                         (device_in_block || stores.find("ctx->pending_load_countdown = ") != std::string::npos))) {
    return sync();
  }
  repeatable = true;
  std::string o = "if (!rp) { " + stores + "} ";
  if (owed != 0) o += emit_format("gen::charge(%uu); ", owed);
  synced = sim;
  owed = 0;
  return "if (f) { " + o + "} rp = false; ";
}

std::string FunctionEmitter::sync_on_exit() const {
  device_decline();
  if (!sim.known) return "";
  std::string o = delay_sim_stores(synced, sim);
  if (o.empty() && owed == 0) return "";
  const std::string call = delay_sim_sync_call(synced, sim, owed);
  if (!call.empty()) return "if (f) " + call;
  if (owed != 0) o += emit_format("gen::charge(%uu); ", owed);
  return "if (f) { " + o + "} ";
}

std::string FunctionEmitter::owed_call() const {
  pair_late = pair_late || pair_settled;
  return emit_format("gen::repeat_owed(md, f, 0x%Xu, %uu)", block_pc, pair_lead);
}

std::string FunctionEmitter::call_leaving(const char* name, const std::string& args) const {
  device_decline();
  const std::string plain = emit_format("gen::%s(ctx, ", name) + args + ")";
  const std::string paid = pair_owed ? "(" + owed_call() + ", " : "";
  const std::string close = pair_owed ? ")" : "";
  if (!sim.known || (delay_sim_stores(synced, sim).empty() && owed == 0)) return paid + plain + close;
  const std::string sync = delay_sim_sync_args(synced, sim, owed);
  if (sync.empty()) {
    // The fast form's charge is made before the owed check here: the idle kind's would read another clock.
    pair_late = pair_late || pair_owed;
    return sync_on_exit() + paid + plain + close;
  }
  return paid + emit_format("gen::%s_sync(ctx, ", name) + args + ", f, " + sync + ")" + close;
}

std::string FunctionEmitter::call_leaving_site(const char* name, const std::string& args, const std::string& lead,
                                               std::vector<uint32_t> site) {
  device_decline();
  const std::string plain = emit_format("gen::%s(ctx, ", name) + args + ")";
  const std::string paid = pair_owed ? "(" + owed_call() + ", " : "";
  const std::string close = pair_owed ? ")" : "";
  if (!sim.known || (delay_sim_stores(synced, sim).empty() && owed == 0)) return paid + plain + close;
  uint32_t words[5];
  if (!delay_sim_sync_words(synced, sim, owed, words)) {
    pair_late = pair_late || pair_owed;
    return sync_on_exit() + paid + plain + close;
  }
  site.insert(site.end(), words, words + 5);
  return paid + emit_format("gen::%s_sync(ctx, ", name) + lead + ", f, " + const_ref(site) + ")" + close;
}

bool FunctionEmitter::leave_site(std::vector<uint32_t> site, std::string& ref) {
  device_decline();
  ref.clear();
  if (pair_owed || holding) return false;
  if (!sim.known || (delay_sim_stores(synced, sim).empty() && owed == 0)) return true;
  uint32_t words[5];
  if (!delay_sim_sync_words(synced, sim, owed, words)) return false;
  site.insert(site.end(), words, words + 5);
  ref = const_ref(site);
  return true;
}

std::string FunctionEmitter::fast_off() {
  device_decline();
  if (!sim.known) return "";
  const std::string o = sync();
  sim.known = false;
  return pay_owed() + o + "f = false; ";
}

bool FunctionEmitter::sim_steps(const std::vector<uint32_t>& masks, std::string& ends) {
  bool device = device_pending;
  device_decline();
  if (!sim.known) return false;
  DelaySim next = sim, dev = device_sim;
  uint32_t charge = 0, dev_charge = 0;
  bool met = false;
  for (uint32_t m : masks) {
    if (!delay_sim_step(next, m, charge)) {
      ends = fast_off();
      return false;
    }
    if (device && !met) {
      if (!delay_sim_step(dev, m, dev_charge)) device = false;
      else met = charge == dev_charge && delay_sim_meet(next, dev);
    }
  }
  if (device && met) {
    // Both ways stored their own pending countdown at the load: the context holds it (and the sink, whose copy
    // the context held before, takes it again). The RAM way charged what was owed at the site.
    device_loads.back().ok = true;
    device_in_block = true;
    if (next.pend_cd == DelaySim::kUnknown) synced.pend_cd = DelaySim::kUnknown;
    if (synced.cd[32] == DelaySim::kEntryPending) synced.cd[32] = DelaySim::kUnknown;
    owed -= device_site_owed;
    charged_in_block = true;
    if (pair_owed) {
      // The pass's fold at its end, whichever way the load took (the RAM way charges its price there, the device
      // way folds its own).
      pair_flushed += device_site_owed > device_site_fold ? device_site_owed : device_site_fold;
      pair_settled = true;
    }
  }
  sim = next;
  owed += charge;
  return true;
}

void FunctionEmitter::settle_device_loads() {
  device_decline();
  for (const DeviceLoadSite& d : device_loads) {
    const size_t at = out.find(d.marker);
    if (at != std::string::npos) out.replace(at, d.marker.size(), d.owes ? d.owing : d.ok ? d.device : d.plain);
  }
  device_loads.clear();
}

std::string FunctionEmitter::fast_or(const std::string& general, const std::vector<uint32_t>& masks) {
  std::string ends;
  if (!sim_steps(masks, ends)) return "{ " + ends + general + " } ";
  return "if (!f) { " + general + " } ";
}

std::string FunctionEmitter::own_step(uint32_t mask) {
  return fast_or(held(emit_format("gen::step_rest(ctx, 0x%Xu);", mask)), {mask});
}

std::string FunctionEmitter::const_ref(const std::vector<uint32_t>& words) {
  const auto [at, added] = const_at.emplace(words, consts.size());
  if (added) consts.insert(consts.end(), words.begin(), words.end());
  // Overlay C names the table itself (no local alias there).
  const std::string table = ec.overlay_c ? consts_name : std::string("S");
  return at->second == 0 ? table : emit_format("%s + %zu", table.c_str(), at->second);
}

std::string FunctionEmitter::consts_text() const {
  if (consts.empty()) return "";
  // Counts, masks and offsets in decimal (never longer than hexadecimal below 0x10000), instruction words and
  // addresses in hexadecimal, with no space between words: the tables are a good part of a unit's text.
  std::string list;
  for (size_t i = 0; i < consts.size(); ++i) {
    list += i == 0 ? "" : i % 24 == 0 ? ",\n  " : ",";
    list += emit_format(consts[i] < 0x10000u ? "%u" : "0x%X", consts[i]);
  }
  return "static constexpr uint32_t " + consts_name + "[] = {\n  " + list + "};\n";
}

// A run's description as steps_of reads it (core/load_delay_run.h), worked out here once.
static std::vector<uint32_t> run_words(const std::vector<uint32_t>& masks) {
  uint32_t run[gen::RUN_MASKS + gen::RUN_MAX] = {};
  gen::run_describe(masks.data(), static_cast<uint32_t>(masks.size()), run);
  return std::vector<uint32_t>(run, run + gen::RUN_MASKS + masks.size());
}

std::string FunctionEmitter::part_steps(const std::vector<uint32_t>& masks, uint32_t line) {
  if (masks.size() == 1) {
    return held(line == 0 ? emit_format("gen::step_rest(ctx, 0x%Xu);", masks[0])
                          : emit_format("gen::line_step(ctx, 0x%Xu, 0x%Xu);", line, masks[0]));
  }
  const std::string s = const_ref(run_words(masks));
  return held(line == 0 ? "gen::steps_of(ctx, " + s + ");"
                        : emit_format("gen::line_steps_of(ctx, 0x%Xu, ", line) + s + ");");
}

std::string FunctionEmitter::step_for(uint32_t pc, const MipsInsn& d, uint32_t mask) {
  if (fold_left > 0) {
    --fold_left;
    return "";
  }
  constexpr size_t kMaxRun = gen::RUN_MAX;
  std::vector<uint32_t> masks{mask}, addrs{pc};
  const auto join = [&](uint32_t a, const MipsInsn& n) {
    masks.push_back(mips_reg_mask(n));
    addrs.push_back(a);
  };
  const auto slot_joins = [&](uint32_t a) {
    if (masks.size() >= kMaxRun || !joinable(a)) return;
    const MipsInsn s = mips_decode(word_at(a));
    if (pure(s) || plain_store(s)) join(a, s);
  };
  if (!in_slot && mips_has_delay_slot(d.op)) {
    slot_joins(pc + 4);
  } else if (!in_slot && pure(d)) {
    for (uint32_t a = pc + 4; masks.size() < kMaxRun && joinable(a); a += 4) {
      const MipsInsn n = mips_decode(word_at(a));
      if (pure(n)) {
        join(a, n);
        continue;
      }
      if (plain_store(n)) {
        join(a, n);
      } else if (mips_has_delay_slot(n.op) && masks.size() + 1 < kMaxRun) {
        join(a, n);
        slot_joins(a + 4);
      }
      break;
    }
  }
  fold_left = static_cast<uint32_t>(masks.size()) - 1;
  // The part of the run in each cache line; a run within one line folds whole.
  std::vector<std::vector<uint32_t>> parts{{}};
  std::vector<uint32_t> line_starts;
  for (size_t i = 0; i < masks.size(); ++i) {
    if (i > 0 && (addrs[i] & 15) == 0) {
      parts.emplace_back();
      line_starts.push_back(addrs[i]);
    }
    parts.back().push_back(masks[i]);
  }
  // In the fast form every line of the block hit on entry and the run's steps fold whole. The general form
  // takes them line by line: each later line's fetch, then its part's steps, where that line starts.
  for (size_t i = 1; i < parts.size(); ++i) line_steps[line_starts[i - 1]] = part_steps(parts[i], line_starts[i - 1]);
  // A run of register-only instructions takes its general steps and its hooks in one call: one test and
  // one call for the run rather than a hook call after each instruction. The hooks record only outside the
  // fast form, so the call is the general form's alone.
  std::vector<uint32_t> words;
  size_t k = 0;
  if (!in_slot && pure(d) && !ec.overlay_c) {
    for (; k < addrs.size() && pure(mips_decode(word_at(addrs[k]))); ++k) words.push_back(word_at(addrs[k]));
  }
  std::vector<uint32_t> replayed(addrs.begin(), addrs.begin() + static_cast<std::ptrdiff_t>(k));
  // A register-only delay slot after the run's transfer (and the register-only instructions before it) is
  // replayed too, on the registers the run leaves: only a link the transfer writes comes between, so a slot
  // reading the link register keeps its own hook.
  if (!in_slot && hooks_out_of_line() && masks.size() == k + 2 && mips_has_delay_slot(mips_decode(word_at(addrs[k])).op)) {
    const MipsInsn t = mips_decode(word_at(addrs[k]));
    const MipsInsn s = mips_decode(word_at(addrs[k + 1]));
    const unsigned link = t.op == MipsOp::JALR ? t.rd : mips_is_link(t.op) ? 31u : 0u;
    if (pure(s) && (link == 0 || (s.rs != link && s.rt != link))) {
      words.push_back(s.word);
      replayed.push_back(addrs[k + 1]);
    }
  }
  if (in_slot && masks.size() == 1 && pure(d) && hooks_out_of_line()) {
    // A delay slot of its own: its general-form step replays its hook.
    hooks_replayed.insert(pc);
    return fast_or(held(emit_format("gen::step_hook(ctx, 0x%Xu, 0x%Xu, md);", mask, d.word)), masks);
  }
  if (replayed.empty()) return fast_or(part_steps(parts[0], 0), masks);
  hooks_replayed.insert(replayed.begin(), replayed.end());
  std::vector<uint32_t> list = run_words(parts[0]);
  list.push_back(static_cast<uint32_t>(replayed.size()));
  list.insert(list.end(), words.begin(), words.end());
  const std::string s = const_ref(list);
  std::string ends;
  const bool fast = sim_steps(masks, ends);
  return ends + (fast ? "if (!f) " : "") + held("gen::run_rest(ctx, md, " + s + ");") + " ";
}
