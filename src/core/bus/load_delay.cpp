/*
 * Performs the CPU's loads together with their timing: each delayed read first books the wait and
 * the destination register, then fetches the value by the cheapest route the address allows. Plain
 * RAM is copied directly, plain device registers go to the I/O handlers, and the rest takes the
 * bus. The switches behind this are read from the environment on first use and cached.
 */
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

// In these caches -1 means the environment has not been read yet.
int32_t load_delay_cached = -1;
bool load_ran_host_code = true;
int32_t poll_proof_cached = -1;
int32_t mmio_wait_cached = -1;

namespace {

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
  if (mmio_wait_cached < 0) {
    mmio_wait_cached = env_on_unless_zero("PSX_MMIO_WAIT") ? 1 : 0;
    // The hold follows the switch: it is requested when waits are off.
    timing_hold(TIMING_HOLD_WAIT, mmio_wait_cached <= 0);
  }
  return mmio_wait_cached > 0;
}

uint32_t poll_proof_read() {
  const char* v = std::getenv("PSX_POLL_PROOF");
  const long n = (v && *v) ? std::strtol(v, nullptr, 10) : 0;
  // Missing, non-numeric and negative values all give 0, and a larger number is capped to fit the
  // cache.
  poll_proof_cached = n > 0 ? static_cast<int32_t>(n > 0x7FFFFFFF ? 0x7FFFFFFF : n) : 0;
  return static_cast<uint32_t>(poll_proof_cached);
}

void load_delay_reread_env() {
  load_delay_cached = -1;
  mmio_wait_cached = -1;
  // Until mmio_wait_enabled reads the switch again its answer is unknown, so the hold is set
  // meanwhile.
  cycle_clock.read_holds |= TIMING_HOLD_WAIT;
  poll_proof_cached = -1;
}

uint32_t load_wait_cycles(uint32_t p, uint32_t size) { return load_wait_cycles_inline(p, size); }

void load_timing_price(CpuContext* ctx, uint32_t p, uint32_t size, uint32_t base, uint32_t dest) {
  load_price_inline(ctx, p, size, base, dest);
}

void load_delay_begin(CpuContext* ctx, uint32_t address, uint32_t size, uint32_t dest, uint32_t sources) {
  load_begin_inline(ctx, address, size, dest, sources);
}

uint32_t bus_read32_delayed(CpuContext* ctx, uint32_t address, uint32_t dest, uint32_t source_mask) {
  return bus_read32_delayed_inline(ctx, address, dest, source_mask);
}

uint32_t bus_read16_delayed(CpuContext* ctx, uint32_t address, uint32_t dest, uint32_t source_mask) {
  // Taken before the load begins, so host code run while booking the wait counts as well as host
  // code run by the read.
  const uint32_t runs = cycle_clock.host_runs;
  load_begin_inline(ctx, address, 2, dest, source_mask);
  const uint32_t v = load_device_read_plain(address) ? io_read16(address & 0x1FFFFFFFu) : bus_read16(address);
  load_ran_host_code = cycle_clock.host_runs != runs;
  return v;
}

uint32_t bus_read8_delayed(CpuContext* ctx, uint32_t address, uint32_t dest, uint32_t source_mask) {
  const uint32_t runs = cycle_clock.host_runs;
  load_begin_inline(ctx, address, 1, dest, source_mask);
  const uint32_t v = inline_ram_ok(address)            ? bus_ram_base()[(address & 0x1FFFFFFFu) & bus_ram_mask()]
                     : load_device_read_plain(address) ? io_read8(address & 0x1FFFFFFFu)
                                                       : bus_read8(address);
  load_ran_host_code = cycle_clock.host_runs != runs;
  return v;
}

// Books a word load's delay without reading anything, for a caller that gets the value itself.
void load_delay_note32(CpuContext* ctx, uint32_t address, uint32_t dest, uint32_t source_mask) {
  load_delay_begin(ctx, address, 4, dest, source_mask);
}

uint32_t bus_read32_cop2(CpuContext* ctx, uint32_t address) {
  // 32 lies outside the general registers 0 to 31, since the value goes to the coprocessor.
  load_price_inline(ctx, address & 0x1FFFFFFFu, 4, 1, 32);
  if (inline_ram_ok(address)) {
    const uint32_t off = (address & 0x1FFFFFFFu) & bus_ram_mask();
    // Keeps the four-byte copy inside RAM: with a mask of 0x1FFFFF, offset 0x1FFFFE goes to the
    // bus instead.
    if (off <= bus_ram_mask() - 3) {
      uint32_t v;
      std::memcpy(&v, bus_ram_base() + off, 4);
      return v;
    }
  }
  return bus_read32(address);
}
