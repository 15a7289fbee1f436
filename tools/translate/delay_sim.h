// What the translator knows of the load-delay state while a block runs its fast form: the same bookkeeping as
// the runtime's single steps, over values that are either known or left from before the block. A block enters
// its fast form only in one of two states it checks at run time (no load pending with the tick register's
// countdown run out, or right after a RAM load); from there every step's charge and every countdown it leaves
// follow from the instructions alone, until something the translator cannot know (a load with a price of its
// own, a pending countdown set at run time) ends the fast form for the rest of the block.
#pragma once

#include <cstdint>
#include <string>

struct DelaySim {
  static constexpr int kUnknown = -1;       // a value left from before the block
  static constexpr int kEntryPending = -2;  // the sink holds the pending countdown the block found
  bool known = false;
  int tick = kUnknown;     // the tick register; kUnknown: the one on entry, whose countdown is known to be 0
  int pending = 32;        // the pending load's register, 32 for none
  int pend_cd = kUnknown;  // its countdown; kUnknown: the one on entry
  int cd[33] = {};         // the countdowns, kUnknown where not known
  int last = kUnknown;     // last_load_reg
};

// The two entry states: nothing pending; and a RAM load into `dest` still pending (tick register 0).
DelaySim delay_sim_quiet();
DelaySim delay_sim_after_load(unsigned dest);

// One instruction's step (tick, clear the countdowns of the registers in `mask`, commit), adding the cycles it
// charges. False, with the state no longer known, when its result depends on what the translator cannot know.
bool delay_sim_step(DelaySim& s, uint32_t mask, uint32_t& charge);
// A RAM load's step into `dest` (tick, clear, commit with supersession, price).
bool delay_sim_ram_load(DelaySim& s, unsigned dest, uint32_t mask, uint32_t& charge);
// The same for a load whose region has `wait` wait cycles (a RAM load's are 3): its pending countdown and its
// price follow from them.
bool delay_sim_load(DelaySim& s, unsigned dest, uint32_t mask, uint32_t wait, uint32_t& charge);
// Whether two states that one load's two ways left (`ram`: a RAM load's, `dev`: a device register's) have come
// to the same for whatever follows: equal but for the pending countdown, which no load pending reads any more
// but through the sink (the context then holds it, each way storing its own at the load). True with `ram` made
// the state both stand for: that countdown the one the context holds, the sink its copy.
bool delay_sim_meet(DelaySim& ram, const DelaySim& dev);
// A load whose destination and countdown the code itself sets (MFC0: countdown 0).
void delay_sim_set_pending(DelaySim& s, unsigned dest, int countdown);

// C++ statements that take the context's load-delay fields from `from` to `to`.
std::string delay_sim_stores(const DelaySim& from, const DelaySim& to);
// The same with `charge` cycles as one call of the support's sync (shorter where it is rarely run); empty
// when the change does not fit its encoding.
std::string delay_sim_sync_call(const DelaySim& from, const DelaySim& to, uint32_t charge);
// Only the call's arguments after the context (for the loads and stores that sync first).
std::string delay_sim_sync_args(const DelaySim& from, const DelaySim& to, uint32_t charge);
// The same as its five words (zeros, sets, sink, fields, charge); false when the change does not fit.
bool delay_sim_sync_words(const DelaySim& from, const DelaySim& to, uint32_t charge, uint32_t* words);
