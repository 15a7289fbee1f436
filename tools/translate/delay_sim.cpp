#include "delay_sim.h"

#include <algorithm>
#include <map>

#include "emit_util.h"
#include "core/load_delay_sync.h"

namespace {

// The tick of a step: the tick register's countdown absorbs the cycle while it runs.
bool tick(DelaySim& s, uint32_t& charge) {
  if (s.tick == DelaySim::kUnknown) {
    charge += 1;
    return true;
  }
  const int v = s.cd[s.tick];
  if (v < 0) return false;
  if (v > 0) {
    s.cd[s.tick] = v - 1;
  } else {
    charge += 1;
  }
  return true;
}

void clear(DelaySim& s, uint32_t mask) {
  for (unsigned r = 1; r < 32; ++r) {
    if (((mask >> r) & 1u) != 0) s.cd[r] = 0;
  }
}

// Commits the pending countdown into register p's (32: the sink).
bool commit(DelaySim& s, int p) {
  if (s.pend_cd == DelaySim::kUnknown) {
    if (p != 32) return false;
    s.cd[32] = DelaySim::kEntryPending;
  } else {
    s.cd[p] = s.pend_cd;
  }
  s.last = p;
  return true;
}

bool fail(DelaySim& s) {
  s.known = false;
  return false;
}

}  // namespace

DelaySim delay_sim_quiet() {
  DelaySim s;
  s.known = true;
  for (int& v : s.cd) v = DelaySim::kUnknown;
  s.cd[0] = 0;
  return s;
}

DelaySim delay_sim_after_load(unsigned dest) {
  DelaySim s = delay_sim_quiet();
  s.tick = 0;
  s.pending = static_cast<int>(dest);
  s.pend_cd = 5;
  return s;
}

bool delay_sim_step(DelaySim& s, uint32_t mask, uint32_t& charge) {
  if (!s.known || !tick(s, charge)) return fail(s);
  clear(s, mask);
  const int p = s.pending;
  // Committing a register while the tick register is the unknown one would make it the unknown one's or.
  if (p != 32 && s.tick == DelaySim::kUnknown) return fail(s);
  if (!commit(s, p)) return fail(s);
  if (p != 32) s.tick |= p & 31;
  s.pending = 32;
  return true;
}

bool delay_sim_ram_load(DelaySim& s, unsigned dest, uint32_t mask, uint32_t& charge) {
  return delay_sim_load(s, dest, mask, 3, charge);
}

bool delay_sim_meet(DelaySim& ram, const DelaySim& dev) {
  if (!ram.known || !dev.known || ram.tick != dev.tick || ram.pending != dev.pending || ram.last != dev.last) {
    return false;
  }
  for (int r = 0; r < 32; ++r) {
    if (ram.cd[r] != dev.cd[r]) return false;
  }
  if (ram.pend_cd == dev.pend_cd) return ram.cd[32] == dev.cd[32];
  if (ram.pending != 32 || ram.pend_cd < 0 || dev.pend_cd < 0) return false;
  const bool sink_copies = ram.cd[32] == ram.pend_cd && dev.cd[32] == dev.pend_cd;
  if (ram.cd[32] != dev.cd[32] && !sink_copies) return false;
  if (ram.cd[32] != dev.cd[32]) ram.cd[32] = DelaySim::kEntryPending;
  ram.pend_cd = DelaySim::kUnknown;
  return true;
}

bool delay_sim_load(DelaySim& s, unsigned dest, uint32_t mask, uint32_t wait, uint32_t& charge) {
  if (!s.known || !tick(s, charge)) return fail(s);
  clear(s, mask);
  const int p = s.pending == static_cast<int>(dest) ? 0 : s.pending;
  if (p != 32 && s.tick == DelaySim::kUnknown) return fail(s);
  if (!commit(s, p)) return fail(s);
  // The tick register (with the committed one or'ed in) stops ticking; with the unknown one, whose countdown
  // is 0 already, that changes nothing.
  if (s.tick != DelaySim::kUnknown) s.cd[s.tick | (p & 31)] = 0;
  s.tick = 0;
  s.pend_cd = static_cast<int>(wait) + 2;
  charge += wait + (p == 32 ? 4 : 2);
  s.pending = static_cast<int>(dest);
  return true;
}

void delay_sim_set_pending(DelaySim& s, unsigned dest, int countdown) {
  s.pending = static_cast<int>(dest);
  s.pend_cd = countdown;
}

std::string delay_sim_stores(const DelaySim& from, const DelaySim& to) {
  std::string o;
  // The sink's copy of the entry's pending countdown goes before that countdown changes. The countdowns that
  // take the same value take it in one chained assignment: these stores are at every block end of a unit, and
  // the short text leaves the same stores.
  std::map<int, std::string> same;
  for (int r = 32; r >= 0; --r) {
    if (to.cd[r] == from.cd[r]) continue;
    if (to.cd[r] == DelaySim::kEntryPending) {
      o += "gen::sink(ctx); ";
    } else {
      same[to.cd[r]] += emit_format("cd[%d] = ", r);
    }
  }
  for (const auto& [value, chain] : same) o += chain + emit_format("%d; ", value);
  if (to.tick != from.tick) o += emit_format("ctx->tick_reg = %d; ", to.tick);
  if (to.last != from.last) o += emit_format("ctx->last_load_reg = %d; ", to.last);
  if (to.pending != from.pending) o += emit_format("ctx->pending_load_reg = %d; ", to.pending);
  if (to.pend_cd != from.pend_cd) o += emit_format("ctx->pending_load_countdown = %du; ", to.pend_cd);
  return o;
}

std::string delay_sim_sync_call(const DelaySim& from, const DelaySim& to, uint32_t charge) {
  const std::string args = delay_sim_sync_args(from, to, charge);
  return args.empty() ? std::string() : "gen::sync(ctx, " + args + "); ";
}

std::string delay_sim_sync_args(const DelaySim& from, const DelaySim& to, uint32_t charge) {
  uint32_t w[5];
  if (!delay_sim_sync_words(from, to, charge, w)) return "";
  return emit_format("0x%Xu, 0x%Xu, 0x%Xu, 0x%Xu, %uu", w[0], w[1], w[2], w[3], w[4]);
}

bool delay_sim_sync_words(const DelaySim& from, const DelaySim& to, uint32_t charge, uint32_t* words) {
  uint32_t zeros = 0, sets = 0, used = 0;
  for (unsigned r = 0; r < 32; ++r) {
    if (to.cd[r] == from.cd[r]) continue;
    if (to.cd[r] == 0) {
      zeros |= 1u << r;
    } else if (to.cd[r] > 0 && static_cast<uint32_t>(to.cd[r]) <= gen::SYNC_SET_MAX && used < gen::SYNC_SETS) {
      sets |= gen::sync_set(used++, r, static_cast<uint32_t>(to.cd[r]));
    } else {
      return false;
    }
  }
  uint32_t sink = gen::SYNC_SINK_KEEP;
  if (to.cd[32] != from.cd[32]) {
    if (to.cd[32] == DelaySim::kEntryPending) {
      sink = gen::SYNC_SINK_PENDING;
    } else if (to.cd[32] >= 0 && to.cd[32] < 256) {
      sink = static_cast<uint32_t>(to.cd[32]);
    } else {
      return false;
    }
  }
  // A field that stays, or whose value is not known here, is left as the context holds it.
  const auto field = [](int f, int t) {
    return f == t || t < 0 || t >= static_cast<int>(gen::SYNC_FIELD_KEEP) ? gen::SYNC_FIELD_KEEP : static_cast<uint32_t>(t);
  };
  if (to.pend_cd != from.pend_cd && (to.pend_cd < 0 || to.pend_cd >= static_cast<int>(gen::SYNC_FIELD_KEEP))) return false;
  const uint32_t fields = gen::sync_fields(field(from.tick, to.tick), field(from.last, to.last),
                                           field(from.pending, to.pending), field(from.pend_cd, to.pend_cd));
  const uint32_t out[5] = {zeros, sets, sink, fields, charge};
  std::copy(out, out + 5, words);
  return true;
}
