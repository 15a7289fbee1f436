/*
 * Replays in host code one path of a registered guest vertical-sync routine, the call with
 * 0xFFFFFFFF in r4 that returns a counter, keeping its loads, stores, cycle ticks and interrupt
 * checks. A call that does not qualify returns false before any guest register is written, so the
 * guest routine can still run from its start. During CD loading, calls from chosen return
 * addresses may first move the clock ahead to a coming event. Registration has to come first, as a
 * zero function address matches nothing.
 */
#include "core/vsync_hle.h"

#include <cstdio>

#include "base/le_bytes.h"
#include "core/bus.h"
#include "core/cpu_context.h"
#include "core/data_shard_tracing.h"
#include "core/device_clock.h"
#include "core/icache.h"
#include "core/interpreter/interp_ops.h"
#include "core/irq_delivery.h"
#include "core/load_delay.h"
#include "core/lockstep.h"
#include "core/precise_slice.h"
#include "core/timing.h"
#include "core/title_profile.h"
#include "core/vblank.h"

namespace {

constexpr uint32_t kGpuStat = 0x1F801814u;
constexpr uint32_t kTimer1 = 0x1F801110u;
constexpr uint32_t kPage = kCoreTitleProfile.vsync_pointer_page;
constexpr uint32_t kMinSkip = 65;
constexpr uint32_t kMaxSkip = 1200000;

struct SiteList {
  uint32_t address[VSYNC_HLE_MAX_SITES];
  uint32_t count;
};

// Members without an initializer are zero both at start-up and after a reset, so a reset also
// drops the registration and both site lists.
struct VsyncHle {
  uint32_t func, counter_addr, gpustat_ptr_addr, timer1_ptr_addr, timer1_cache_addr;
  bool enabled = true, horizon_enabled = true, extra_enabled = true, horizon_any = false;
  SiteList sites, extra;
  uint64_t calls, handled, fallback_mode, fallback_diagnostic, fallback_layout;
  uint64_t horizon_hits, horizon_cycles, extra_hits, extra_cycles;
};

VsyncHle g;

bool listed(const SiteList& l, uint32_t a) {
  for (uint32_t i = 0; i < l.count; ++i) {
    if (l.address[i] == a) return true;
  }
  return false;
}

// Zero, duplicates and entries beyond the limit are dropped silently.
void add(SiteList& l, uint32_t a) {
  if (a == 0 || listed(l, a) || l.count >= VSYNC_HLE_MAX_SITES) return;
  l.address[l.count++] = a;
}

constexpr uint32_t bit(uint32_t r) { return 1u << r; }

// One instruction's duties: tick, clear the countdowns of its registers, commit the pending load.
inline void op(CpuContext* ctx, uint32_t regs) { interp::issue(ctx, regs); }

// The store's pc is set before the write, so whatever the write triggers sees the guest
// instruction being replayed.
inline void store(CpuContext* ctx, uint32_t pc, uint32_t address, uint32_t value, uint32_t regs) {
  op(ctx, regs);
  last_store_pc = pc;
  ctx->write32(address, value);
}

// Skips only while the CD is loading, for a listed caller or any caller when that switch is on. A
// site in both lists counts as a main one.
void horizon_skip(CpuContext* ctx) {
  const uint32_t site = ctx->gpr[31];
  const bool main_site = listed(g.sites, site);
  const bool extra_site = !main_site && listed(g.extra, site);
  if (!g.horizon_enabled || !clock_cdrom_loading()) return;
  if (!(g.horizon_any || main_site || (extra_site && g.extra_enabled))) return;
  uint32_t gap = irq_cycles_to_next_event();
  // When the nearest event is too close to be worth a skip, the CD's own next event is tried: 40
  // cycles to the nearest and 5,000 to the CD skips 5,000. 0xFFFFFFFF from the CD is refused.
  if (gap < kMinSkip) {
    const uint32_t cd = clock_cdrom_next_event(0xFFFFFFFFu);
    if (cd >= kMinSkip && cd <= 0xFFFFFFFEu) gap = cd;
  }
  if (gap < kMinSkip || gap > kMaxSkip) return;
  timing_add_flushed(gap);
  if (extra_site) {
    ++g.extra_hits;
    g.extra_cycles += gap;
  } else {
    ++g.horizon_hits;
    g.horizon_cycles += gap;
  }
}

bool vsync_hle_run(CpuContext* ctx, uint32_t f) {
  ++g.calls;
  if (!g.enabled || ctx->gpr[4] != 0xFFFFFFFFu) {
    ++g.fallback_mode;
    return false;
  }
  if (precise_slice_running()) {
    ++g.fallback_diagnostic;
    return false;
  }
  // The replay below names the two device addresses as constants, so it is valid only while the
  // guest's pointer variables still hold them.
  if (ctx->read32(g.gpustat_ptr_addr) != kGpuStat || ctx->read32(g.timer1_ptr_addr) != kTimer1) {
    ++g.fallback_layout;
    return false;
  }
  ++g.handled;
  // Comes before the replay so that its interrupt checks and the counter load run on the advanced
  // clock.
  horizon_skip(ctx);

  uint32_t* r = ctx->gpr;
  icache_fetch(ctx, f);
  op(ctx, bit(2));
  r[2] = kPage;
  r[2] = timing_load_word(ctx, g.gpustat_ptr_addr, 2, bit(2));
  op(ctx, bit(3));
  r[3] = kPage;
  r[3] = timing_load_word(ctx, g.timer1_ptr_addr, 3, bit(3));
  icache_fetch(ctx, f + 0x10);
  op(ctx, bit(29));
  r[29] -= 32;
  // The saved registers go to the real guest stack, at offsets 24, 20 and 16 of a 32-byte frame,
  // and are read back from there at the end.
  store(ctx, f + 0x14, r[29] + 24, r[31], bit(29) | bit(31));
  store(ctx, f + 0x18, r[29] + 20, r[17], bit(29) | bit(17));
  store(ctx, f + 0x1C, r[29] + 16, r[16], bit(29) | bit(16));
  icache_fetch(ctx, f + 0x20);
  // Only the load's delay is noted and the register gets 0. Neither zero reaches the caller: r16
  // and r17 are restored from the stack, and r2 is reloaded with the counter.
  load_delay_note32(ctx, kGpuStat, 16, bit(2));
  r[16] = 0;
  load_delay_note32(ctx, kTimer1, 2, bit(3));
  r[2] = 0;
  op(ctx, bit(3));
  r[3] = kPage;
  r[3] = timing_load_word(ctx, g.timer1_cache_addr, 3, bit(3));
  icache_fetch(ctx, f + 0x30);
  op(ctx, 0);
  op(ctx, bit(2) | bit(3));
  r[2] = r[2] - r[3];
  op(ctx, bit(4));
  op(ctx, bit(17) | bit(2));
  r[17] = r[2] & 0xFFFFu;
  // Pending cycles are flushed before each interrupt check, which gets the address where the guest
  // would continue.
  timing_flush_pending();
  irq_check(ctx, f + 0x40);
  icache_fetch(ctx, f + 0x40);
  op(ctx, bit(2));
  r[2] = kPage;
  // This is the return value; nothing later in the replay writes r2.
  r[2] = timing_load_word(ctx, g.counter_addr, 2, bit(2));
  op(ctx, 0);
  op(ctx, 0);
  timing_flush_pending();
  irq_check(ctx, f + 0x130);
  icache_fetch(ctx, f + 0x130);
  r[31] = timing_load_word(ctx, r[29] + 24, 31, bit(29) | bit(31));
  r[17] = timing_load_word(ctx, r[29] + 20, 17, bit(29) | bit(17));
  r[16] = timing_load_word(ctx, r[29] + 16, 16, bit(29) | bit(16));
  op(ctx, bit(29));
  r[29] += 32;
  icache_fetch(ctx, f + 0x140);
  op(ctx, bit(31));
  op(ctx, 0);
  timing_flush_pending();
  irq_check(ctx, r[31]);
  ctx->pc = r[31];
  return true;
}

}  // namespace

// Returns the word and leaves writing the destination register to the caller. Plain RAM is read
// directly, while recording, tracing or an address outside the RAM window takes the bus path.
uint32_t timing_load_word(CpuContext* ctx, uint32_t address, uint32_t dest, uint32_t source_mask) {
  // Drops the segment bits, so 0x80090010 becomes 0x00090010.
  const uint32_t p = address & 0x1FFFFFFFu;
  if (lockstep_record_active() || datashard_tracing_active() || p >= 0x800000u) {
    return bus_read32_delayed(ctx, address, dest, source_mask);
  }
  // The mask removes r0, r30 and r31 from the sources: r29 with r31, 0xA0000000, becomes
  // 0x20000000.
  if (load_delay_enabled()) interp::ram_load_step(ctx, dest, source_mask & 0x3FFFFFFEu);
  const uint8_t* ram = bus_ram_base() + (p & bus_ram_mask());
  return le32(ram);
}

void vsync_hle_register(uint32_t func, uint32_t counter_addr, uint32_t gpustat_ptr_addr, uint32_t timer1_ptr_addr,
                        uint32_t timer1_cache_addr) {
  g.func = func;
  g.counter_addr = counter_addr;
  g.gpustat_ptr_addr = gpustat_ptr_addr;
  g.timer1_ptr_addr = timer1_ptr_addr;
  g.timer1_cache_addr = timer1_cache_addr;
}

void vsync_hle_add_site(uint32_t address) { add(g.sites, address); }
void vsync_hle_add_extra_site(uint32_t address) { add(g.extra, address); }
bool vsync_hle_enable(bool on) { return g.enabled = on; }
bool vsync_hle_horizon_enable(bool on) { return g.horizon_enabled = on; }
bool vsync_hle_extra_enable(bool on) { return g.extra_enabled = on; }
bool vsync_hle_horizon_any(bool on) { return g.horizon_any = on; }
void vsync_hle_reset() { g = VsyncHle{}; }

bool vsync_hle_try_skip(CpuContext* ctx, uint32_t address) {
  if (g.func == 0 || address != g.func) return false;
  return vsync_hle_run(ctx, address);
}

// Writes bare members without the enclosing braces, which the caller must supply. The result
// excludes the terminator, and text cut to fit reports size - 1.
size_t vsync_hle_stats_json(char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return 0;
  using ull = unsigned long long;
  const int n = std::snprintf(
      buffer, size,
      "\"enabled\":%d,\"horizon_enabled\":%d,\"extra_horizon_enabled\":%d,\"horizon_any\":%d,\"calls\":%llu,"
      "\"handled\":%llu,\"fallback_mode\":%llu,\"fallback_diagnostic\":%llu,\"fallback_layout\":%llu,"
      "\"horizon_sites\":%u,\"horizon_hits\":%llu,\"horizon_cycles\":%llu,\"extra_horizon_sites\":%u,"
      "\"extra_horizon_hits\":%llu,\"extra_horizon_cycles\":%llu",
      g.enabled ? 1 : 0, g.horizon_enabled ? 1 : 0, g.extra_enabled ? 1 : 0, g.horizon_any ? 1 : 0,
      static_cast<ull>(g.calls), static_cast<ull>(g.handled), static_cast<ull>(g.fallback_mode),
      static_cast<ull>(g.fallback_diagnostic), static_cast<ull>(g.fallback_layout), g.sites.count,
      static_cast<ull>(g.horizon_hits), static_cast<ull>(g.horizon_cycles), g.extra.count,
      static_cast<ull>(g.extra_hits), static_cast<ull>(g.extra_cycles));
  if (n < 0) return 0;
  return static_cast<size_t>(n) < size ? static_cast<size_t>(n) : size - 1;
}

void vsync_hle_totals(uint64_t* hits, uint64_t* cycles) {
  if (hits) *hits = g.horizon_hits + g.extra_hits;
  if (cycles) *cycles = g.horizon_cycles + g.extra_cycles;
}
