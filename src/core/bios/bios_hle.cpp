/*
 * Answers some guest BIOS calls natively, skips the BIOS shell once, and logs the calls it sees.
 * Configuration combines the requested features with the addresses known for the active image and
 * installs the hook only if a feature remains on. In the hook, event functions on vector 0xB0 work
 * directly on the kernel's event table in guest memory, charge cycles and return true, while false
 * sends the call on to the BIOS code.
 */
#include "core/bios_hle.h"

#include "base/trace_ring.h"
#include "core/bios_active.h"
#include "core/bios_backend_dispatch.h"
#include "core/bus.h"
#include "core/cpu_context.h"
#include "core/cycle_scale.h"
#include "core/game_entry.h"
#include "core/guest_dispatch.h"
#include "core/irq_delivery.h"
#include "core/timing.h"

namespace {

constexpr uint32_t kTableWord = 0xA0000120u;
constexpr uint32_t kSizeWord = 0xA0000124u;
constexpr uint32_t kEntry = 28;
// Limits the table to 4096 entries: 0x1C01B is 114715, and 114715 / 28 gives 4096 in integer
// division, while one byte more gives 4097.
constexpr uint32_t kMaxTable = 0x1C01B;
enum : uint32_t { kFree = 0, kDisabled = 0x1000, kEnabled = 0x2000, kReady = 0x4000 };
enum : uint32_t { kModeCall = 0x1000, kModeReady = 0x2000 };
enum : uint32_t { kClass = 0, kStatus = 4, kSpec = 8, kMode = 12, kFunc = 16 };

bool g_kernel_calls = false;
bool g_shell_skip = false;
bool g_shell_skipped = false;
TraceRing<HleCallRecord, HLE_CALL_RING> g_ring;

// Follows the pointer word at 0x108 through the uncached segment, so 0x80001000 is read as
// 0xA0001000. A null pointer or one past RAM yields 0.
uint32_t current_tcb(const CpuContext* ctx) {
  const uint32_t w = ctx->read32(0xA0000108u);
  if (w == 0 || (w & 0x1FFFFFFFu) >= bus_ram_size()) return 0;
  return ctx->read32((w & 0x1FFFFFFFu) | 0xA0000000u);
}

void record(const CpuContext* ctx, uint32_t vec, uint32_t fn, uint32_t v0, uint8_t route) {
  HleCallRecord r{};
  r.vec = vec;
  r.fn = fn;
  r.a0 = ctx->gpr[4];
  r.a1 = ctx->gpr[5];
  r.a2 = ctx->gpr[6];
  r.a3 = ctx->gpr[7];
  r.ra = ctx->gpr[31];
  r.v0 = v0;
  r.tcb = current_tcb(ctx);
  r.route = route;
  r.exc = irq_in_exception() ? 1 : 0;
  const uint64_t now = timing_now();
  const uint64_t total = g_ring.total();
  const uint64_t look = total < 8 ? total : 8;
  // Looks back over at most the newest eight records and folds an identical call into the one
  // found, which keeps a polling loop from flooding the ring. Cycle stamps are left out of the
  // comparison.
  for (uint64_t i = 1; i <= look; ++i) {
    HleCallRecord& o = g_ring.slot(total - i);
    if (o.vec == r.vec && o.fn == r.fn && o.route == r.route && o.a0 == r.a0 && o.a1 == r.a1 && o.a2 == r.a2 &&
        o.a3 == r.a3 && o.ra == r.ra && o.v0 == r.v0 && o.tcb == r.tcb && o.exc == r.exc) {
      ++o.repeat;
      o.cycle_last = now;
      return;
    }
  }
  r.seq = total;
  r.cycle = r.cycle_last = now;
  r.repeat = 1;
  g_ring.push() = r;
}

// DeliverEvent: matching enabled entries either run their handler as a nested guest call or become ready.
void deliver_event(CpuContext* ctx, uint32_t table, uint32_t count) {
  // Copied up front because a handler run below may overwrite the argument registers.
  const uint32_t cls = ctx->gpr[4], spec = ctx->gpr[5];
  const uint32_t ret = bios_active_image().deliver_event_ret;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t e = table + i * kEntry;
    if (ctx->read32(e + kStatus) != kEnabled || ctx->read32(e + kClass) != cls || ctx->read32(e + kSpec) != spec) {
      continue;
    }
    const uint32_t mode = ctx->read32(e + kMode);
    if (mode == kModeCall) {
      const uint32_t func = ctx->read32(e + kFunc);
      if (func == 0 || ret == 0) continue;
      const uint32_t ra = ctx->gpr[31], exec_mode = dispatch_exec_mode;
      // The handler returns to this address, which is also where the nested dispatch stops; the
      // caller's return address and execution mode are put back afterwards.
      ctx->gpr[31] = ret;
      dispatch_exec_mode = 3;
      bios_backend_dispatch_until(ctx, func, ret);
      dispatch_exec_mode = exec_mode;
      ctx->gpr[31] = ra;
    } else if (mode == kModeReady) {
      ctx->write32(e + kStatus, kReady);
    }
  }
}

// The six native event functions; false leaves the call to the BIOS code.
bool event_call(CpuContext* ctx, uint32_t fn, uint32_t table, uint32_t count, uint32_t* v0, uint32_t* cost) {
  const uint32_t a0 = ctx->gpr[4];
  // The low half of the handle is the table index: 0xF1000003 selects entry 3, 84 bytes into the
  // table.
  const uint32_t entry = table + (a0 & 0xFFFFu) * kEntry;
  switch (fn) {
    case 0x07:
      deliver_event(ctx, table, count);
      *v0 = 0;
      *cost = 12 * count + 36;
      return true;
    // Takes the first free entry and returns its handle, or 0xFFFFFFFF when the table is full. The
    // new entry starts disabled, so deliver_event passes over it until it is enabled. Finding slot
    // 2 examines 3 entries and costs 6 * 3 + 40 = 58.
    case 0x08: {
      *v0 = 0xFFFFFFFFu;
      uint32_t examined = 0;
      for (uint32_t i = 0; i < count; ++i) {
        ++examined;
        const uint32_t e = table + i * kEntry;
        if (ctx->read32(e + kStatus) != kFree) continue;
        ctx->write32(e + kClass, a0);
        ctx->write32(e + kSpec, ctx->gpr[5]);
        ctx->write32(e + kMode, ctx->gpr[6]);
        ctx->write32(e + kFunc, ctx->gpr[7]);
        ctx->write32(e + kStatus, kDisabled);
        *v0 = 0xF1000000u | i;
        break;
      }
      *cost = 6 * examined + 40;
      return true;
    }
    case 0x09:
      ctx->write32(entry + kStatus, kFree);
      *v0 = 1;
      *cost = 36;
      return true;
    // A ready event is consumed by this test: it reports 1 once and goes back to enabled for the
    // next delivery.
    case 0x0B:
      *v0 = 0;
      if (ctx->read32(entry + kStatus) == kReady) {
        ctx->write32(entry + kStatus, kEnabled);
        *v0 = 1;
      }
      *cost = 40;
      return true;
    case 0x0C:
    case 0x0D:
      // Free entries stay free. Enabling a ready entry drops the pending event.
      if (ctx->read32(entry + kStatus) != kFree) ctx->write32(entry + kStatus, fn == 0x0C ? kEnabled : kDisabled);
      *v0 = 1;
      *cost = 40;
      return true;
    default:
      return false;
  }
}

}  // namespace

BiosKernelHook hle_override_callback = nullptr;

void bios_hle_policy(BiosHlePolicyOut* out, const BiosHlePolicyIn& in) {
  *out = BiosHlePolicyOut{};
  if (in.native_bios) {
    out->tier_on = in.deliver_anchor;
    out->tier_unavailable = !in.deliver_anchor;
  }
  if (((in.native_bios && !in.keep_intro) || in.boot_skip) && in.game_known) {
    out->skip_on = in.shell_anchor;
    out->skip_unavailable = !in.shell_anchor;
  }
}

void bios_hle_configure(bool kernel_calls, bool shell_skip) {
  const ActiveBiosImage& image = bios_active_image();
  g_kernel_calls = kernel_calls && image.deliver_event_ret != 0;
  g_shell_skip = shell_skip && image.shell_entry_phys != 0;
  g_shell_skipped = false;
  hle_override_callback = (g_kernel_calls || g_shell_skip) ? &bios_hle_kernel_hook : nullptr;
}

bool bios_shell_skip_enabled() { return g_shell_skip; }
bool bios_shell_skip_pending() { return g_shell_skip && !game_entry_reached(); }
bool bios_hle_kernel_calls() { return g_kernel_calls; }
const char* bios_backend_label() { return g_kernel_calls ? "HLE (LLE fallback)" : "LLE (recompiled BIOS)"; }
uint64_t hle_call_ring_count() { return g_ring.total(); }

const HleCallRecord* hle_call_ring_entry(uint64_t seq) {
  return g_ring.at(seq);
}

bool bios_hle_kernel_hook(CpuContext* ctx, uint32_t p) {
  if (p == 0xA0 || p == 0xC0) {
    record(ctx, p, ctx->gpr[9], 0, 0);
    return false;
  }
  if (p == 0xB0) {
    const uint32_t fn = ctx->gpr[9];
    const uint32_t table = g_kernel_calls ? ctx->read32(kTableWord) : 0;
    const uint32_t size = table != 0 ? ctx->read32(kSizeWord) : 0;
    uint32_t v0 = 0, cost = 0;
    // event_call refuses a function before touching guest state, so the BIOS code can still run
    // the call from the start.
    if (table == 0 || size < kEntry || size > kMaxTable || !event_call(ctx, fn, table, size / kEntry, &v0, &cost)) {
      record(ctx, p, fn, 0, 0);
      return false;
    }
    ctx->gpr[2] = v0;
    timing_charge_scaled(cost);
    record(ctx, p, fn, v0, 1);
    return true;
  }
  const uint32_t shell = bios_active_image().shell_entry_phys;
  // One skip per configuration, and only before the game entry is reached.
  if (shell != 0 && p == shell && g_shell_skip && !g_shell_skipped && !game_entry_reached()) {
    g_shell_skipped = true;
    ctx->gpr[2] = 0;
    record(ctx, p, 0, 0, 2);
    return true;
  }
  return false;
}
