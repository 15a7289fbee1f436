/*
 * Keeps one tag per instruction cache word and charges the cycles a missed fetch costs. A fetch
 * that misses refills its four-word line, and a store made while the cache is isolated rewrites a
 * line's tags directly. A snapshot can later stand in for the live tags: icache_snapshot,
 * icache_shadow_begin and icache_shadow_end must run in that order, and g_shadow_state refuses a
 * step taken out of turn.
 */
#include "core/icache.h"

#include <cstdlib>
#include <cstring>

#include "core/cpu_context.h"
#include "core/cycle_scale.h"
#include "core/lockstep.h"
#include "core/timing.h"
#include "platform/env_switch.h"
#include "base/state_fields.h"

uint32_t icache_tags[ICACHE_ENTRIES];
bool icache_enabled = true;

namespace {

bool g_switch_read = false;
uint32_t g_snapshot[ICACHE_ENTRIES];
uint32_t g_live_aside[ICACHE_ENTRIES];
int g_shadow_state = 0;  // 0 none, 1 snapshot taken, 2 shadow in place

void read_switch() {
  if (g_switch_read) return;
  g_switch_read = true;
  icache_enabled = env_on_unless_zero("PSX_ICACHE");
}

// During lockstep replay the tags belong to the recorded run unless a shadow stands in for them.
inline bool ignored() { return !icache_enabled || (lockstep_replay_active() && g_shadow_state != 2); }

}  // namespace

void icache_reset() {
  read_switch();
  // No refill writes 1: its tags are word addresses whose low two bits are 0 or 2.
  for (uint32_t& t : icache_tags) t = 1;
}

void icache_fetch_miss(CpuContext* ctx, uint32_t a) {
  if (ignored()) return;
  // The refill stall absorbs a pending load delay.
  ctx->load_countdown[ctx->tick_reg] = 0;
  ctx->tick_reg = 0;
  uint32_t cost;
  if (a >= 0xA0000000u) {
    cost = 4;  // uncached: every word pays, the tags stay
  } else {
    const uint32_t base = a & ~0xFu;
    const uint32_t line = (a & 0xFF0u) >> 2;
    const uint32_t p = (a >> 2) & 3u;
    // The refill starts at the word asked for. For 0x80010018 the line is tags 4 to 7 and p is 2,
    // so tags 4 and 5 get the 2 flag, 6 and 7 do not, and the cost is 7 - 2 = 5.
    for (uint32_t i = 0; i < 4; ++i) icache_tags[line + i] = (base + 4 * i) | (i < p ? 2u : 0u);
    cost = 7 - p;
  }
  cost = cycle_scale_apply(cost);
  if (cost != 0) timing_add_flushed(cost);
}

void icache_fetch(CpuContext* ctx, uint32_t address) {
  if (icache_hit(address)) return;
  icache_fetch_miss(ctx, address);
}

void icache_store_isolated(uint32_t cc, uint32_t a, uint32_t d) {
  if (ignored() || (cc & 7u) == 0 || (cc & 0x800u) == 0) return;
  const uint32_t v = (cc & 4u) ? (d << (8 * (a & 3u))) : 0u;
  const uint32_t base = a & ~0xFu;
  const uint32_t line = (a & 0xFF0u) >> 2;
  // Bit i of v decides word i: a v of 5 leaves words 0 and 2 unflagged and flags 1 and 3. Without
  // bit 2 of cc, v is 0 and all four get flagged.
  for (uint32_t i = 0; i < 4; ++i) icache_tags[line + i] = (base + 4 * i) | ((v >> i) & 1u ? 0u : 2u);
}

bool icache_snapshot() {
  if (g_shadow_state != 0) return false;
  std::memcpy(g_snapshot, icache_tags, sizeof icache_tags);
  g_shadow_state = 1;
  return true;
}

bool icache_shadow_begin() {
  if (g_shadow_state != 1) return false;
  std::memcpy(g_live_aside, icache_tags, sizeof icache_tags);
  std::memcpy(icache_tags, g_snapshot, sizeof icache_tags);
  g_shadow_state = 2;
  return true;
}

void icache_shadow_end() {
  if (g_shadow_state != 2) return;
  std::memcpy(icache_tags, g_live_aside, sizeof icache_tags);
  g_shadow_state = 0;
}

void icache_shadow_cancel() {
  if (g_shadow_state == 2) std::memcpy(icache_tags, g_live_aside, sizeof icache_tags);
  g_shadow_state = 0;
}

int icache_shadow_state() { return g_shadow_state; }

namespace {

// The tags blob: one little-endian word per tag, in order.
template <class F> bool icache_fields(F& f, uint32_t (&tags)[ICACHE_ENTRIES]) {
  for (uint32_t& t : tags) f.u32(t);
  return f.ok();
}

}  // namespace

void icache_state_save(uint8_t* out) {
  StateWriter w(out, ICACHE_STATE_SIZE);
  icache_fields(w, icache_tags);
}

bool icache_state_load(const uint8_t* blob, uint32_t size) {
  if (blob == nullptr || size != ICACHE_STATE_SIZE) return false;
  uint32_t tags[ICACHE_ENTRIES];
  StateReader r(blob, size);
  // Decoded aside first, so a blob that fails leaves the live tags as they were.
  icache_fields(r, tags);
  if (!r.finish()) return false;
  std::memcpy(icache_tags, tags, sizeof tags);
  return true;
}
