// The aspect cone: at configured SLTI/SLT sites where the game culls objects outside its 4:3 view cone, the
// engine decides instead against a cone widened by the extra width per side, with hysteresis against flicker
// and a guard that keeps the game's object queues from overflowing.
#pragma once

#include <cstdint>

// The eight counters each site and the whole table keep, in this order.
enum WsConeCounter : int {
  WS_CONE_CALLS = 0,
  WS_CONE_IDENTITY_43,
  WS_CONE_VANILLA_KEEP,
  WS_CONE_VISIBLE_KEEP,
  WS_CONE_GUARD_KEEP,
  WS_CONE_HYSTERESIS_KEEP,
  WS_CONE_OUTSIDE_REJECT,
  WS_CONE_QUEUE_REJECT,
  WS_CONE_COUNTERS
};

// Clears counters, queue maxima and the hysteresis table (the site table was just replaced).
void ws_aspect_cone_reset_state();

// 1 when pc is a site (insn 0 matches any expected word); `out`, when not null, receives the decision for the
// instruction's own result `status` with the object and its position taken from the register file `regs`.
int ws_aspect_cone_site_eval(const uint32_t* regs, uint32_t pc, uint32_t insn, int32_t status, int32_t* out);
// The decision at site pc: 0 keep, 1 cull; `status` (the game's own result) where pc is no site.
int32_t ws_aspect_cone_decide(uint32_t pc, int32_t status, uint32_t object, int32_t x, int32_t z, int32_t y);
// 1 when the point (x, z, y) lies inside the cone around the forward vector (f0, f1, f2, 4.12 fixed point) with
// cosine/1024 as its half-angle cosine, widened sideways by margin pixels of a 320-pixel view.
int ws_aspect_cone_test(int32_t x, int32_t z, int32_t y, int32_t f0, int32_t f1, int32_t f2, int32_t cosine,
                        int32_t margin);
// The site's record for diagnostics: out[0] = address | 0x80000000, out[1] = 0, then the eight counters as
// u64 (little-endian word pairs) from out[2]. `out` holds 18 words. 1 when the site exists and out is not null.
int ws_aspect_cone_site_stats(uint32_t address, uint32_t* out);
// The table-wide counters and the largest count seen at each queue count address.
void ws_aspect_cone_totals(uint64_t counters[WS_CONE_COUNTERS], uint32_t queue_max[3]);
