// The dispatcher: for a guest call target compiled code does not serve, find a native candidate whose code
// ranges still hold the bytes it was built from, and run it.
#include "overlay/native_dispatch.h"

#include <cstdio>

#include "core/bus.h"
#include "core/code_validity.h"
#include "core/guest_dispatch.h"
#include "core/irq_delivery.h"
#include "core/timing.h"
#include "overlay/host_table.h"
#include "overlay/native_internal.h"
#include "overlay/overlay_host.h"

constinit OverlayHost overlay_host{};

namespace {

constexpr uint32_t kExecNative = 2;

struct MissKey {
  uint32_t addr;
  uint64_t dirty_gen;
  uint32_t write_gen, load_gen;
};

OverlayNativeState& S() { return overlay_native; }

bool miss_hit(uint32_t address) {
  const auto& m = S().miss[(address >> 2) & 0x3FFFu];
  return m.addr == address && m.dirty_gen == code_dirty_generation && m.write_gen == S().write_gen &&
         m.load_gen == S().load_gen;
}

void miss_store(uint32_t address) {
  S().miss[(address >> 2) & 0x3FFFu] = {address, code_dirty_generation, S().write_gen, S().load_gen};
}

// Bumps one of the miss cache's generations; a wrap clears the cache so that no stale entry can match.
void bump(uint32_t* gen) {
  if (++*gen == 0) {
    for (auto& m : S().miss) m = {};
    *gen = 1;
  }
}

int not_handled(uint32_t address) {
  ++S().c.dispatch_interp_fallback;
  if ((address & 0xE0000000u) != 0x80000000u) ++S().c.segment_alias_interp;
  return 0;
}

// A valid candidate whose code holds a hook or site row that only the interpreter applies: the call goes back to
// the interpreter (and stays out of the miss cache, which does not follow the hook tables).
[[gnu::cold, gnu::noinline]] int hook_declined(uint32_t address) {
  ++S().c.hook_declines;
  return not_handled(address);
}

bool blocked(uint32_t addr, uint32_t physical) {
  const OverlayNativeState& s = S();
  for (int32_t i = 0; i < s.block_count; ++i) {
    if (s.block[i] == addr || s.block[i] == physical) return true;
  }
  return false;
}

// Step 7: the native call of a valid candidate, unless its code holds a hook or site row only the interpreter
// applies.
int run_candidate(CpuContext* ctx, int32_t index, uint32_t address) {
  OverlayNativeState& s = S();
  NativeCandidate& c = s.cand[index];
  const uint32_t p = address & 0x1FFFFFFFu;
  if (overlay_code_hooks_possible() && overlay_candidate_hooked(c)) [[unlikely]] return hook_declined(address);
  if (c.device_touch != 0) return not_handled(address);
  if (const int shadow = overlay_shadow_select(index, address); shadow != 0) {
    return shadow > 0 ? overlay_shadow_run(ctx, index, address) : not_handled(address);
  }
  if (!s.native_enabled || blocked(c.addr, p)) {
    if (blocked(c.addr, p)) ++s.c.block_hits;
    ++s.c.would_run;
    return not_handled(address);
  }
  ++s.c.calls_total;
  const uint64_t seq = s.ring.total() + 1;
  OverlayNativeState::RingRecord& rec = s.ring.push();
  rec = {c.addr, c.crc, static_cast<uint32_t>(overlay_host.frame_count()), seq, 0};
  const uint32_t saved_progress = s.in_progress;
  s.in_progress = c.addr;
  if (s.hot_table_on) {
    auto& h = s.hot[((c.addr >> 2) * 177u) & 0xFFu];
    if (h.addr != c.addr) h = {c.addr, 0};
    ++h.count;
  }
  if (s.depth < OVERLAY_CALL_STACK) s.stack[s.depth] = index;
  ++s.depth;
  ++s.c.dispatch_native;
  ctx->pc = address;
  const OverlayLibraryFlushFn saved_flush = s.pending_flush;
  if (saved_flush != nullptr) saved_flush();
  s.pending_flush = c.dll < OVERLAY_OWNER_SLOTS ? s.owners[c.dll] : nullptr;
  const uint32_t saved_kind = dispatch_exec_mode;
  dispatch_exec_mode = kExecNative;
  c.native_fn(ctx);
  if (s.pending_flush != nullptr) s.pending_flush();
  dispatch_exec_mode = saved_kind;
  s.pending_flush = saved_flush;
  overlay_host_dispatch_return_pump(ctx);
  --s.depth;
  rec.returned = 1;
  s.in_progress = saved_progress;
  if (overlay_host_decline_take()) {
    --s.c.dispatch_native;
    return not_handled(address);
  }
  if ((address & 0xE0000000u) != 0x80000000u) ++s.c.segment_native;
  return 1;
}

bool g_probe_armed = false;
OverlayCpsProbe g_probe{};

// A dispatch at the probed address that looked for an owner (`owner`, -1 when no valid one): the probe's record.
// The outcome; the dispatcher goes on as without the probe, except that it makes no shadow run (outcome 5).
int32_t probe_owner(uint32_t seg, uint32_t p, int32_t owner, uint32_t address) {
  OverlayNativeState& s = S();
  OverlayCpsProbe& r = g_probe;
  ++r.count;
  r.in_range = 0;
  // The owner the lookup would take if every candidate validated, to tell "none" from "failed validation".
  int32_t placed = -1;
  for (int32_t i = 0; i < s.count; ++i) {
    const NativeCandidate& c = s.cand[i];
    if (!overlay_candidate_contains(c, p)) continue;
    ++r.in_range;
    if (overlay_candidate_may_own(c, seg, p) && (placed < 0 || c.priority >= s.cand[placed].priority)) placed = i;
  }
  const int32_t chosen = owner >= 0 ? owner : placed;
  r.candidate = chosen;
  r.chosen_addr = chosen >= 0 ? s.cand[chosen].addr : 0;
  r.chosen_ranges = chosen >= 0 ? s.cand[chosen].nranges : -1;
  r.crc_matched = owner >= 0 ? 1 : placed >= 0 ? 0 : -1;
  if (owner < 0) return r.outcome = placed >= 0 ? 1 : 0;
  const NativeCandidate& c = s.cand[owner];
  if (c.device_touch != 0) return r.outcome = 3;
  if (overlay_shadow_select(owner, address) != 0) return r.outcome = 5;
  return r.outcome = !s.native_enabled || blocked(c.addr, p) ? 4 : 2;
}

}  // namespace

void overlay_cps_probe_arm(uint32_t address) {
  g_probe = OverlayCpsProbe{};
  g_probe.address = address & 0x1FFFFFFFu;
  g_probe_armed = true;
}

OverlayCpsProbe overlay_cps_probe_result() { return g_probe; }

int overlay_native_run(CpuContext* ctx, uint32_t address) {
  OverlayNativeState& s = S();
  const uint32_t seg = address & 0xE0000000u, p = address & 0x1FFFFFFFu;
  if (seg != 0 && seg != 0x80000000u && seg != 0xA0000000u) return not_handled(address);
  const bool is_static = p >= 0x10000u && p < overlay_region_floor && !code_interp_required(p);
  if (!is_static && miss_hit(address)) return not_handled(address);
  bool lazy_tried = false;
  for (;;) {
    bool any = false;
    for (int32_t i = overlay_hash_first(p); i >= 0; i = s.cand[i].next_same_addr) {
      NativeCandidate& c = s.cand[i];
      if (c.seg != seg || c.state == CANDIDATE_BLACKLISTED) continue;
      any = true;
      if (overlay_candidate_validate(&c)) return run_candidate(ctx, i, address);
    }
    if (!any) {
      // No candidate for this entry: an unloaded library may name it; in continuation-passing code an owner
      // function may resume at this address inside itself.
      int32_t owner = -1;
      const bool exact = !is_static && overlay_lazy_has_entry(address);
      if (!is_static && cps_mode != 0) {
        owner = overlay_owner_lookup(seg, p);
        if (owner >= 0 && s.cand[owner].device_touch != 0) owner = -1;
      }
      if (!is_static && (owner < 0 || exact) && !lazy_tried) {
        lazy_tried = true;
        if (overlay_lazy_load(seg, p) != 0) continue;
      }
      if (cps_mode != 0) {
        if (owner < 0) owner = overlay_owner_lookup(seg, p);
        if (g_probe_armed && p == g_probe.address && probe_owner(seg, p, owner, address) == 5) {
          return not_handled(address);
        }
        if (owner >= 0) return run_candidate(ctx, owner, address);
      }
    }
    if (!lazy_tried && !is_static) {
      lazy_tried = true;
      if (overlay_lazy_load(seg, p) != 0) continue;
    }
    if (!is_static) miss_store(address);
    return not_handled(address);
  }
}

int overlay_native_run_indirect(CpuContext* ctx, uint32_t address) {
  const OverlayNativeState& s = S();
  if (!s.native_enabled) return 0;
  const uint32_t seg = address & 0xE0000000u;
  if (seg != 0 && seg != 0x80000000u && seg != 0xA0000000u) return 0;
  bool known = false;
  for (int32_t i = overlay_hash_first(address & 0x1FFFFFFFu); i >= 0 && !known; i = s.cand[i].next_same_addr) {
    known = s.cand[i].seg == seg && s.cand[i].state != CANDIDATE_BLACKLISTED;
  }
  if (!known && !overlay_lazy_has_entry(address)) return 0;
  // While the unit defer is on (the default), interrupt checks inside the native code are the calling
  // interpreter's.
  const bool defer = s.unit_defer;
  uint32_t captured[34];
  if (overlay_fp_log_enabled()) overlay_fp_regs_capture(ctx, captured);
  if (defer) ++overlay_native_unit_depth_value;
  const int r = overlay_native_run(ctx, address);
  if (defer) --overlay_native_unit_depth_value;
  if (r != 0 && overlay_fp_log_enabled()) overlay_fp_record(address, captured, ctx, true);
  return r;
}

uint32_t overlay_native_in_progress() { return S().in_progress; }

void overlay_miss_cache_note_write() { bump(&S().write_gen); }

void overlay_bump_load_generation() { bump(&S().load_gen); }

void overlay_invalidate_all() {
  bump(&S().load_gen);
  S().regions_checked_count = 0;
}

int overlay_self_modify_blacklist(uint32_t address, uint32_t size) {
  OverlayNativeState& s = S();
  const uint32_t p = address & 0x1FFFFFFFu;
  const int32_t depth = s.depth < OVERLAY_CALL_STACK ? s.depth : OVERLAY_CALL_STACK;
  for (int32_t k = 0; k < depth; ++k) {
    NativeCandidate& c = s.cand[s.stack[k]];
    for (int r = 0; r < c.nranges; ++r) {
      if (p >= c.range_start[r] + c.range_len[r] || c.range_start[r] >= p + size) continue;
      if (c.state != CANDIDATE_BLACKLISTED) {
        ++s.c.self_modify_blacklists;
        if (c.state == CANDIDATE_VALID && s.c.registered > 0) --s.c.registered;
        c.state = CANDIDATE_BLACKLISTED;
        s.c.last_write_pc = last_store_pc;
        s.c.last_write_address = address;
        s.c.last_write_size = size;
        overlay_loader_message("blacklist self-mod entry 0x%08X (write 0x%08X)", c.addr, address);
      }
      break;
    }
  }
  return s.depth;
}

void overlay_native_set_enabled(bool on) { S().native_enabled = on; }
bool overlay_native_enabled() { return S().native_enabled; }

int overlay_native_block_add(uint32_t address) {
  OverlayNativeState& s = S();
  const uint32_t p = address & 0x1FFFFFFFu;
  for (int32_t i = 0; i < s.block_count; ++i) {
    if (s.block[i] == p) return s.block_count;
  }
  if (s.block_count >= OVERLAY_BLOCK_CAP) return -1;
  s.block[s.block_count++] = p;
  return s.block_count;
}

void overlay_native_block_clear() { S().block_count = 0; }

int overlay_native_block_list(uint32_t* out, int capacity) {
  const OverlayNativeState& s = S();
  for (int32_t i = 0; i < s.block_count && i < capacity; ++i) out[i] = s.block[i];
  return s.block_count;
}

uint64_t overlay_native_block_hits() { return S().c.block_hits; }
bool overlay_miss_cached(uint32_t address) { return miss_hit(address); }

void overlay_native_get_call_state(int* depth, uint32_t* address) {
  if (depth != nullptr) *depth = S().depth;
  if (address != nullptr) *address = S().in_progress;
}

void overlay_native_set_call_state(int depth, uint32_t address) {
  if (depth < 0 || depth > OVERLAY_CALL_STACK) return;
  S().depth = depth;
  S().in_progress = address;
}
