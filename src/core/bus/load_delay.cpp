#include "core/load_delay.h"

#include <array>
#include <cstdlib>
#include <cstring>

#include "core/bus.h"
#include "core/cpu_context.h"
#include "core/cycle_scale.h"
#include "core/data_shard_tracing.h"
#include "core/io_map.h"
#include "core/lockstep.h"
#include "core/timing.h"
#include "core/trace_rings.h"
#include "platform/env_switch.h"

int32_t load_delay_cached = -1;
bool load_ran_host_code = true;
int32_t poll_proof_cached = -1;

namespace {

int32_t g_mmio_wait = -1;

struct WaitRange {
  uint32_t lo, hi;  // inclusive
};
// Device registers that answer with one wait cycle; the rest of the window costs nothing extra.
constexpr WaitRange kOneCycle[] = {{0x1F801000u, 0x1F801023u}, {0x1F801040u, 0x1F80105Fu},
                                   {0x1F801070u, 0x1F801077u}, {0x1F801080u, 0x1F8010FFu},
                                   {0x1F801100u, 0x1F80113Fu}, {0x1F801810u, 0x1F801817u},
                                   {0x1F801820u, 0x1F801827u}};
// The same ranges as one bit per word of the window 0x1F801000-0x1F802FFF (every range starts and ends on a
// word), so a device read finds its price without walking them.
constexpr uint32_t kWaitWindow = 0x1F801000u;
constexpr std::array<uint32_t, 64> kOneCycleWords = [] {
  std::array<uint32_t, 64> bits{};
  for (const WaitRange& r : kOneCycle) {
    for (uint32_t a = r.lo; a <= r.hi; a += 4) bits[(a - kWaitWindow) >> 7] |= 1u << (((a - kWaitWindow) >> 2) & 31);
  }
  return bits;
}();
static_assert([] {
  for (const WaitRange& r : kOneCycle) {
    if ((r.lo & 3u) != 0 || (r.hi & 3u) != 3u || r.lo < kWaitWindow || r.hi > 0x1F802FFFu) return false;
  }
  return true;
}(), "a one-cycle range that is not whole words of the window");

// The RAM fast path of the byte and cop2 reads: nothing may need to observe the access.
inline bool inline_ram_ok(uint32_t address) {
  return address < 0xC0000000u && (address & 0x1FFFFFFFu) <= 0x7FFFFFu && load_ram_reads_plain();
}

}  // namespace

bool load_delay_enabled() {
  if (load_delay_cached < 0) load_delay_cached = env_on_unless_zero("PSX_LOAD_DELAY") ? 1 : 0;
  return load_delay_cached > 0;
}

bool mmio_wait_enabled() {
  if (g_mmio_wait < 0) g_mmio_wait = env_on_unless_zero("PSX_MMIO_WAIT") ? 1 : 0;
  return g_mmio_wait > 0;
}

uint32_t poll_proof_read() {
  const char* v = std::getenv("PSX_POLL_PROOF");
  const long n = (v && *v) ? std::strtol(v, nullptr, 10) : 0;
  poll_proof_cached = n > 0 ? static_cast<int32_t>(n > 0x7FFFFFFF ? 0x7FFFFFFF : n) : 0;
  return static_cast<uint32_t>(poll_proof_cached);
}

void load_delay_reread_env() {
  load_delay_cached = -1;
  g_mmio_wait = -1;
  poll_proof_cached = -1;
}

namespace {

// load_wait_cycles, inline in the load price (every device read passes there).
inline uint32_t wait_cycles(uint32_t p, uint32_t size) {
  if (p < 0x00800000u) return 3;
  if (p < 0x1F801000u || p > 0x1F802FFFu) return 0;
  if (!mmio_wait_enabled()) return 0;
  if (p >= 0x1F801C00u && p <= 0x1F801FFFu) return size == 4 ? 36 : 16;
  if (p >= 0x1F801800u && p <= 0x1F80180Fu) return 6 * size;
  const uint32_t w = (p - kWaitWindow) >> 2;
  return (kOneCycleWords[w >> 5] >> (w & 31)) & 1u;
}

}  // namespace

uint32_t load_wait_cycles(uint32_t p, uint32_t size) { return wait_cycles(p, size); }

namespace {

// load_timing_price and load_delay_begin, inline in the delayed reads (every load outside translated code's
// inline RAM path passes there).
__attribute__((always_inline)) inline void price(CpuContext* ctx, uint32_t p, uint32_t size, uint32_t base,
                                                 uint32_t dest) {
  ctx->load_countdown[ctx->tick_reg] = 0;
  ctx->tick_reg = 0;
  if (p >= 0x1F800000u && p <= 0x1F8003FFu) {
    ctx->pending_load_countdown = 0;
    ctx->pending_load_reg = static_cast<uint8_t>(dest);
    return;
  }
  const uint32_t w = wait_cycles(p, size);
  ctx->pending_load_countdown = w + base;
  timing_charge_scaled(w + base + (ctx->last_load_reg == 32 ? 2u : 0u));
  ctx->pending_load_reg = static_cast<uint8_t>(dest);
  if (p > 0x7FFFFFu) return;
  const uint32_t n = poll_proof_cycles();
  if (n == 0 || !lockstep_cycles_count()) return;
  CycleClock& c = cycle_clock;
  if (cycle_scale.step != 0x10000u) {
    timing_charge_scaled(n);
  } else if (!c.conservative && c.poll_deadline != 0 && c.cycle + n >= c.cycle && c.cycle + n <= c.poll_deadline) {
    c.cycle += n;
  } else {
    timing_add_flushed(n);
  }
}

__attribute__((always_inline)) inline void begin(CpuContext* ctx, uint32_t address, uint32_t size, uint32_t dest,
                                                 uint32_t sources) {
  if (!load_delay_enabled()) return;
  load_delay_tick(ctx, sources, true);
  const uint8_t r = ctx->pending_load_reg == dest ? 0 : ctx->pending_load_reg;
  ctx->load_countdown[r] = static_cast<uint8_t>(ctx->pending_load_countdown);
  ctx->last_load_reg = r;
  ctx->tick_reg = static_cast<uint8_t>(ctx->tick_reg | (r & 31));
  ctx->pending_load_reg = 32;
  price(ctx, address & 0x1FFFFFFFu, size, 2, dest);
}

}  // namespace

void load_timing_price(CpuContext* ctx, uint32_t p, uint32_t size, uint32_t base, uint32_t dest) {
  price(ctx, p, size, base, dest);
}

void load_delay_begin(CpuContext* ctx, uint32_t address, uint32_t size, uint32_t dest, uint32_t sources) {
  begin(ctx, address, size, dest, sources);
}

namespace {

// A word read of the device window with nothing observing the bus (no lockstep replay or recording, no data-shard
// tracing): what bus_read32's wrapper and region decode come to, the I/O map's read of the physical address.
inline uint32_t read32(uint32_t address) {
  const uint32_t p = address & 0x1FFFFFFFu;
  if (address < 0xC0000000u && p - 0x1F801000u <= 0x1F803FFFu - 0x1F801000u && !lockstep_replay_active() &&
      !lockstep_record_active() && !datashard_tracing_active()) {
    return io_read32(p);
  }
  return bus_read32(address);
}

}  // namespace

uint32_t bus_read32_delayed(CpuContext* ctx, uint32_t address, uint32_t dest, uint32_t source_mask) {
  const uint32_t runs = cycle_clock.host_runs;
  begin(ctx, address, 4, dest, source_mask);
  const uint32_t v = read32(address);
  load_ran_host_code = cycle_clock.host_runs != runs;
  return v;
}

uint32_t bus_read16_delayed(CpuContext* ctx, uint32_t address, uint32_t dest, uint32_t source_mask) {
  const uint32_t runs = cycle_clock.host_runs;
  begin(ctx, address, 2, dest, source_mask);
  const uint32_t v = bus_read16(address);
  load_ran_host_code = cycle_clock.host_runs != runs;
  return v;
}

uint32_t bus_read8_delayed(CpuContext* ctx, uint32_t address, uint32_t dest, uint32_t source_mask) {
  const uint32_t runs = cycle_clock.host_runs;
  begin(ctx, address, 1, dest, source_mask);
  const uint32_t v =
      inline_ram_ok(address) ? bus_ram_base()[(address & 0x1FFFFFFFu) & bus_ram_mask()] : bus_read8(address);
  load_ran_host_code = cycle_clock.host_runs != runs;
  return v;
}

void load_delay_note32(CpuContext* ctx, uint32_t address, uint32_t dest, uint32_t source_mask) {
  load_delay_begin(ctx, address, 4, dest, source_mask);
}

uint32_t bus_read32_cop2(CpuContext* ctx, uint32_t address) {
  price(ctx, address & 0x1FFFFFFFu, 4, 1, 32);
  if (inline_ram_ok(address)) {
    const uint32_t off = (address & 0x1FFFFFFFu) & bus_ram_mask();
    if (off <= bus_ram_mask() - 3) {
      uint32_t v;
      std::memcpy(&v, bus_ram_base() + off, 4);
      return v;
    }
  }
  return bus_read32(address);
}
