// Loads and stores: the RAM case inline in the fast form, the rest out of line.
#include "function_emitter.h"

#include "core/load_delay_sync.h"

std::string FunctionEmitter::ram_load(int bits, unsigned dest, uint32_t mask, const char* var) {
  const std::string args = emit_format("%s, %u, 0x%Xu", var, dest, mask);
  const std::string rest = bits == 8 ? "m = bus_read8_delayed(ctx, " + args + "); "
                                     : emit_format("m = gen::load%d_rest(ctx, ", bits) + args + "); ";
  const std::string modes = emit_format("md = gen::modes_after_load(ctx, %s, md); ", var);
  if (!sim.known) return "uint32_t m; " + rest + modes;
  DelaySim next = sim;
  uint32_t charge = 0;
  if (!delay_sim_ram_load(next, dest, mask, charge)) return "uint32_t m; " + fast_off() + rest + modes;
  const std::string leave = "m = " + call_leaving(bits == 8 ? "load8_rest" : bits == 16 ? "load16_rest" : "load32_rest", args) + "; ";
  sim = next;
  owed += charge;
  return emit_format("uint32_t m; if (f && gen::%s(%s)) { m = gen::ram%d(%s); } else { ", bits == 8 ? "ram_byte_address" : "ram_address",
                     var, bits, var) + leave + "f = false; " + modes + "} ";
}

std::string FunctionEmitter::load_whole(const MipsInsn& d, uint32_t mask, const std::string& ram_value, uint32_t pc) {
  const std::string args = emit_format("addr, 0x%Xu, md", d.word);
  const std::string rest = held("md = gen::load_rest(ctx, " + args + ");") + " ";
  if (!sim.known) return rest;
  DelaySim next = sim, dev = sim;
  uint32_t charge = 0, dev_charge = 0;
  if (!delay_sim_ram_load(next, d.rt, mask, charge)) return fast_off() + rest;
  const std::string leave = held("md = " + call_leaving_site("load_rest", args, "addr, md", {d.word}) + ";") + " ";
  // A known access reads RAM whenever the fast form holds (its entry test proved the span).
  const bool known = known_here(pc);
  const std::string plain = (known ? "if (f) { " : "if (f && gen::ram_address(addr)) { ") + ram_value + "} else { " +
                            leave + "f = false; } ";
  // The device way as gen::ldv makes it (a held register is the local it reads into; the way runs no host code).
  const bool word = d.op == MipsOp::LW, byte = d.op == MipsOp::LBU || d.op == MipsOp::LB;
  const uint32_t wait = word ? gen::DEVICE_WORD_WAIT : gen::DEVICE_BYTE_WAIT;
  if (!known && (word || byte) && d.rt != 0 && device_load_here(pc, d.rs) &&
      delay_sim_load(dev, d.rt, mask, wait, dev_charge)) {
    const std::string read = word ? std::string("gen::device_word")
                                  : emit_format("gen::device_value<%d>", d.op == MipsOp::LB ? -1 : 1);
    const std::string device =
        "if (f && gen::ram_address(addr)) { " + ram_value +
        emit_format("ctx->pending_load_countdown = 5u; gen::charge(%uu); } ", owed + charge) +
        emit_format("else if (f && %s(addr, %uu, %s)) { ctx->pending_load_countdown = %uu; } ", read.c_str(),
                    owed + dev_charge, gpr(d.rt).c_str(), wait + 2) +
        "else { " + leave + "f = false; } ";
    return device_site(plain, device, next, charge, dev, dev_charge);
  }
  sim = next;
  owed += charge;
  return plain;
}

bool FunctionEmitter::device_load_here(uint32_t pc, unsigned base) const {
  // A continuation keeps the plain load but of a polling pass, whose test covers its device read's fold.
  if (!in_loop(pc) || (continuing && !pair_poll) || defers || ec.overlay_c) return false;
  // The RAM way of a site pays a store and its charge at once, and its block's end stores at every pass: only a
  // base register that the function points at the device page (a LUI of 0x1F80, 0x9F80 or 0xBF80) gets one.
  for (uint32_t a : fn.code) {
    const MipsInsn d = mips_decode(word_at(a));
    if (d.op == MipsOp::LUI && d.rt == base && (d.uimm & 0x1FFFu) == 0x1F80u) return true;
  }
  return false;
}

std::string FunctionEmitter::device_site(const std::string& plain, const std::string& device, const DelaySim& next,
                                         uint32_t charge, const DelaySim& dev, uint32_t dev_charge) {
  DeviceLoadSite site;
  site.marker = emit_format("@@device load %zu@@", device_loads.size());
  site.plain = plain;
  site.device = device;
  device_loads.push_back(site);
  device_sim = dev;
  device_site_owed = owed + charge;
  device_site_fold = owed + dev_charge;
  sim = next;
  owed += charge;
  device_pending = true;
  return site.marker;
}

std::string FunctionEmitter::misaligned_site(uint32_t pc) {
  // Overlay C has no tables (and no fast form to bring up to date).
  if (ec.overlay_c) return "";
  uint32_t words[5];
  const bool packed = sim.known ? delay_sim_sync_words(synced, sim, owed, words) : delay_sim_sync_words(sim, sim, 0, words);
  if (!packed) return "";
  std::vector<uint32_t> site{pc};
  site.insert(site.end(), words, words + 5);
  return const_ref(site);
}

std::string FunctionEmitter::misaligned_exit(uint32_t pc, uint32_t low, const std::string& site) {
  const std::string test = emit_format("if ((addr & %uu) != 0) { ", low);
  if (!site.empty()) return test + "gen::address_error_sync(ctx, addr, f, " + site + "); goto L_exit; } ";
  return test + sync_on_exit() + emit_format("cpu_address_error(ctx, addr, 0x%Xu); goto L_exit; } ", pc);
}

bool FunctionEmitter::memory_insn(const InsnText& t) {
  const uint32_t pc = t.pc, w = t.w, mask = t.mask;
  const MipsInsn& d = t.d;
  const std::string &rs = t.rs, &rt = t.rt, &simm = t.simm, &step = t.step;
  const char* off = t.off;
  // The address: the base register and the offset, where there is one.
  const std::string base = d.simm == 0 ? rs : rs + " + " + simm;
  switch (d.op) {
    case MipsOp::LB: case MipsOp::LBU: case MipsOp::LH: case MipsOp::LHU: case MipsOp::LW: {
      const bool half = d.op == MipsOp::LH || d.op == MipsOp::LHU;
      // The BIOS's halfword and word loads test their alignment first, in the load's call where they can.
      const bool aligned = bios() && (half || d.op == MipsOp::LW);
      const std::string err = aligned ? misaligned_site(pc) : std::string();
      const std::string check = aligned ? misaligned_exit(pc, half ? 1u : 3u, err) : std::string();
      if (hooks_out_of_line() && d.rt != 0 && sim.known && (!aligned || !err.empty())) {
        // The common case in one call (gen::ld): the fast form's RAM case and the out-of-line rest.
        DelaySim next = sim, dev = sim;
        uint32_t charge = 0, dev_charge = 0;
        std::string ref;
        if (delay_sim_ram_load(next, d.rt, mask, charge) && leave_site({w}, ref)) {
          const int kind = d.op == MipsOp::LW ? 4 : d.op == MipsOp::LHU ? 2 : d.op == MipsOp::LH ? -2
                           : d.op == MipsOp::LBU ? 1 : -1;
          const std::string tail = err.empty() ? std::string() : ", " + err;
          // A known access takes no address test in the fast form (gen::ldk).
          const bool known = known_here(pc);
          const auto call_of = [&](const char* name, const std::string& args, const char* locals = "md, f") {
            return ref.empty() ? emit_format("gen::%s<%s>(ctx, %s, %s, %s, 0x%Xu%s)", name, args.c_str(), locals,
                                             gpr(d.rt).c_str(), base.c_str(), w, tail.c_str())
                               : emit_format("gen::%s_sync<%s>(ctx, %s, %s, %s, %s%s)", name, args.c_str(), locals,
                                             gpr(d.rt).c_str(), base.c_str(), ref.c_str(), tail.c_str());
          };
          const auto statement = [&](const std::string& call) {
            const std::string wrong = *off != 0 ? " " + gpr(d.rt) + " += 1u;" : std::string();
            return "    " + (err.empty() ? call + ";" : "if (" + call + ") goto L_exit;") + wrong + "\n";
          };
          const std::string plain = statement(call_of(known ? "ldk" : "ld", emit_format("%d", kind)));
          // A word or byte load in a loop body may be a polled device register: its device way keeps the fast
          // form where the run after it meets the RAM way's state (decided there; the plain load otherwise).
          const bool word = d.op == MipsOp::LW, byte = d.op == MipsOp::LBU || d.op == MipsOp::LB;
          if (!known && (word || byte) && *off == 0 && device_load_here(pc, d.rs) &&
              delay_sim_load(dev, d.rt, mask, word ? gen::DEVICE_WORD_WAIT : gen::DEVICE_BYTE_WAIT, dev_charge)) {
            const std::string ways = word ? emit_format("%uu, %uu", owed + dev_charge, owed + charge)
                                          : emit_format("%uu, %uu, %d", owed + dev_charge, owed + charge, kind);
            const std::string device = statement(call_of("ldv", ways));
            const uint32_t before = owed + dev_charge;
            out += device_site(plain, device, next, charge, dev, dev_charge);
            DeviceLoadSite& site = device_loads.back();
            site.owing = statement(call_of("ldq", std::string(kOwedCycles) + ", " + ways, "md, f, ow"));
            site.pc = pc;
            site.block = block_pc;
            site.before = before;
            site.kind = kind;
            return true;
          }
          sim = next;
          owed += charge;
          out += plain;
          return true;
        }
      }
      if (hooks_out_of_line()) {
        // The RAM case writes the register inline; gen::load_rest does the rest whole (bus, step, register,
        // hook, modes), the hooks being on only outside the fast form.
        std::string value;
        switch (d.op) {
          case MipsOp::LB: value = "static_cast<uint32_t>(static_cast<int8_t>(gen::ram8(addr)))"; break;
          case MipsOp::LBU: value = "gen::ram8(addr)"; break;
          case MipsOp::LH: value = "static_cast<uint32_t>(static_cast<int16_t>(gen::ram16(addr)))"; break;
          case MipsOp::LHU: value = "gen::ram16(addr)"; break;
          default: value = "gen::ram32(addr)"; break;
        }
        const std::string put = d.rt == 0 ? std::string() : set_reg(d.rt, value.c_str());
        // The test-only miscompiled word: one too high after the load (its hook sees the loaded value).
        const std::string wrong = *off != 0 && d.rt != 0 ? gpr(d.rt) + " += 1u; " : std::string();
        out += "    { const uint32_t addr = " + base + "; " + check + load_whole(d, mask, put, pc) + wrong + "}\n";
        return true;
      }
      std::string load;
      switch (d.op) {
        case MipsOp::LB: load = ram_load(8, d.rt, mask, "addr") + "const uint32_t v = static_cast<uint32_t>(static_cast<int8_t>(m))"; break;
        case MipsOp::LBU: load = ram_load(8, d.rt, mask, "addr") + "const uint32_t v = (m & 0xFFu)"; break;
        case MipsOp::LH: load = ram_load(16, d.rt, mask, "addr") + "const uint32_t v = static_cast<uint32_t>(static_cast<int16_t>(m))"; break;
        case MipsOp::LHU: load = ram_load(16, d.rt, mask, "addr") + "const uint32_t v = (m & 0xFFFFu)"; break;
        default: load = ram_load(32, d.rt, mask, "addr") + "const uint32_t v = m"; break;
      }
      out += "    { const uint32_t addr = " + base + "; " + check + load + off +
             "; " + set_reg(d.rt, "v") + emit_format("if (gen::hooks_on(md)) ::pgxp_load_hook(ctx, 0x%Xu, addr, v); }\n", w);
      return true;
    }
    case MipsOp::LWL: case MipsOp::LWR: {
      const char* merge = d.op == MipsOp::LWL
                              ? "(old & (0x00FFFFFFu >> (sh * 8))) | (m << (24 - sh * 8))"
                              : "(old & (0xFFFFFF00u << ((3 - sh) * 8))) | (m >> (sh * 8))";
      if (hooks_out_of_line()) {
        const std::string put = d.rt == 0 ? std::string()
                                          : "const uint32_t old = " + rt +
                                                ", sh = addr & 3u, m = gen::ram32(addr & ~3u); " + set_reg(d.rt, merge);
        const std::string wrong = *off != 0 && d.rt != 0 ? gpr(d.rt) + " += 1u; " : std::string();
        out += "    { const uint32_t addr = " + base + "; " + load_whole(d, mask, put, pc) + wrong + "}\n";
        return true;
      }
      out += "    { const uint32_t addr = " + base + "; const uint32_t old = " + rt +
             "; const uint32_t sh = addr & 3u; " +
             "const uint32_t wa = addr & ~3u; " + ram_load(32, d.rt, mask, "wa") +
             "const uint32_t v = (" + merge + ")" + off + "; " + set_reg(d.rt, "v") +
             emit_format("if (gen::hooks_on(md)) ::pgxp_load_hook(ctx, 0x%Xu, addr, v); }\n", w);
      return true;
    }
    case MipsOp::SB: case MipsOp::SH: case MipsOp::SW: {
      const bool half = d.op == MipsOp::SH;
      const bool aligned = bios() && d.op != MipsOp::SB;
      const std::string err = aligned ? misaligned_site(pc) : std::string();
      const std::string check = aligned ? misaligned_exit(pc, half ? 1u : 3u, err) : std::string();
      const char* value = d.op == MipsOp::SB ? "& 0xFFu" : half ? "& 0xFFFFu" : "";
      const char* call = d.op == MipsOp::SB ? "sb_rest" : half ? "sh_rest" : "sw_rest";
      const unsigned width = d.op == MipsOp::SB ? 1 : half ? 2 : 4;
      // The plain RAM case inline; out of line the context is brought up to date first, the modes are read
      // again after, and the rest of the block takes the general form.
      std::string ref;
      if (!ec.overlay_c && (!aligned || !err.empty()) && leave_site({pc, w}, ref)) {
        // The common case in one call (gen::st): the alignment test of the BIOS's, the plain RAM case (inline in a
        // loop body) and the rest.
        // A known store takes no address test in the fast form (gen::stk).
        const bool known = known_here(pc);
        const std::string args = known ? emit_format("<%u>(ctx, md, f, ks, %s, %s%s, 0x%Xu, ", width, base.c_str(), rt.c_str(), off, pc)
                                       : emit_format("<%u, %d>(ctx, md, f, %s, %s%s, 0x%Xu, ", width, in_loop(pc) ? 1 : 0,
                                                     base.c_str(), rt.c_str(), off, pc);
        const std::string st = known ? "gen::stk" : "gen::st";
        const std::string call = (ref.empty() ? st + args + emit_format("0x%Xu", w) : st + "_sync" + args + ref) +
                                 (err.empty() ? ")" : ", " + err + ")");
        const std::string stmt = err.empty() ? call + ";" : "if (" + call + ") goto L_exit;";
        out += step.empty() ? "    " + stmt + "\n" : "    { " + step + stmt + " }\n";
        return true;
      }
      if (!ec.overlay_c) {
        // The hook, on only outside the fast form, is the out-of-line store's (with the value stored, as here).
        // Outside loop bodies the plain RAM case is a call too.
        // A known store is made whenever the fast form holds and its span was plain where the fast form started;
        // otherwise the fast form leaves through the rest (gen::stk).
        const bool known = known_here(pc);
        const std::string made = known ? emit_format("if (f && ks) gen::ram_put<%u>(addr, v, 0x%Xu); else if (f || ", width, pc)
                                       : std::string("if (");
        out += "    { " + step + "const uint32_t addr = " + base + "; " + check + "const uint32_t v = (" + rt +
               off + ")" + value + "; " + made +
               emit_format("!gen::%s(md, addr, v, 0x%Xu)) { %s f = false; } }\n",
                           in_loop(pc) ? emit_format("store<%u>", width).c_str() : emit_format("store%u", 8 * width).c_str(),
                           pc, held("md = " + call_leaving_site(call, emit_format("addr, v, 0x%Xu, 0x%Xu", pc, w), "addr, v", {pc, w}) + ";").c_str());
        return true;
      }
      out += "    { " + step + "const uint32_t addr = " + base + "; " + check + "const uint32_t v = (" + rt +
             off + ")" + value +
             emit_format("; if (gen::ram_store<%u>(md, addr, 0x%Xu)) gen::ram_put<%u>(addr, v, 0x%Xu); "
                         "else { md = %s; f = false; } "
                         "if (gen::hooks_on(md)) ::pgxp_store_hook(ctx, 0x%Xu, addr, v); }\n",
                         width, pc, width, pc, call_leaving(call, emit_format("addr, v, 0x%Xu", pc)).c_str(), w);
      return true;
    }
    case MipsOp::SWL: case MipsOp::SWR: {
      const char* merge = d.op == MipsOp::SWL
                              ? "(m & (0xFFFFFF00u << (sh * 8))) | (val >> (24 - sh * 8))"
                              : "(m & (0x00FFFFFFu >> ((3 - sh) * 8))) | (val << (sh * 8))";
      out += "    { " + step + "const uint32_t addr = " + base + "; const uint32_t val = " + rt + off +
             emit_format("; const uint32_t sh = addr & 3u; last_store_pc = 0x%Xu; const uint32_t m = ctx->read32(addr & ~3u); ", pc) +
             "ctx->write32(addr & ~3u, " + merge +
             emit_format("); md = gen::modes(ctx); f = f && gen::keeps_fast(md, addr); if (gen::hooks_on(md)) ::pgxp_store_hook(ctx, 0x%Xu, addr, val); }\n", w);
      return true;
    }
    default:
      return false;
  }
}
