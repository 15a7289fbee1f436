/*
 * Keeps one snapshot of the emulated machine in g_cp, so that guest code can run for a render pass
 * and then be undone. pass_checkpoint_save fills it and sets held; pass_checkpoint_restore needs
 * held, writes the values back and clears it. Host call depths and hooks go through take_nesting
 * and put_nesting, and the two nesting checks take a fresh HostNesting to compare with the saved
 * one. pass_state_hash ignores the snapshot and folds the live machine into one number.
 */
#include "enhance/pass_checkpoint.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/fnv1a.h"
#include "cdrom/controller.h"
#include "core/bus.h"
#include "core/cpu_context.h"
#include "core/cycle_scale.h"
#include "core/dma.h"
#include "core/guest_dispatch.h"
#include "core/icache.h"
#include "core/interpreter.h"
#include "core/irq.h"
#include "core/irq_delivery.h"
#include "core/mod_hooks.h"
#include "core/mod_ram.h"
#include "core/native_overlay.h"
#include "core/precise_slice.h"
#include "core/root_counters.h"
#include "core/timing.h"
#include "core/vblank.h"
#include "gpu/gpu_ports.h"
#include "gte/gte.h"
#include "gte/gte_screen_caches.h"
#include "input/sio_port.h"
#include "mdec/mdec.h"
#include "spu/spu_ports.h"

namespace {

// What a pass's skipped exits would have unwound; zeroed and taken afresh at every checkpoint.
struct HostNesting {
  int32_t code_depth;  // the cycle deferral
  uint32_t call_unit;
  int32_t native_depth;  // the native overlay call stack
  uint32_t native_entry;
  int32_t dma_depth;
  int32_t dma_kind;
  uint32_t dma_addr, dma_len, dma_source_pc;
  int32_t host_store_depth;
  uint32_t precise_slice;
  uint32_t irq_last_hint, irq_resume_hint;
  InterpPendingLoad pending_load;
  BusStoreObserver cycle_hook;
  ModContext mod;
  int32_t host_call_depth;
  GteCameraOverride camera;
  uint32_t range_start, range_end;
};

// Owns the ram and dma heap blocks, which later saves reuse. ram_capacity is the size allocated
// and ram_length the size last copied: after a save at 8 MiB and one at 2 MiB the capacity stays 8
// MiB, while a restore copies back 2 MiB.
struct PassCheckpoint {
  CpuContext context;
  uint8_t* ram = nullptr;
  uint32_t ram_capacity = 0;
  uint32_t ram_length = 0;
  uint8_t scratchpad[BUS_SCRATCHPAD_SIZE];
  uint32_t icache[ICACHE_ENTRIES];
  uint32_t i_stat, i_mask;
  uint32_t frame_cycles;
  TimersCapture timers;
  uint8_t* dma = nullptr;
  uint32_t dma_size = 0;
  uint64_t core_stores, io_accesses;
  uint32_t last_store_pc, current_function;
  int32_t bios_dispatch_depth;
  HostNesting nesting;
  const char* failure = nullptr;
  bool held = false;
};
PassCheckpoint g_cp{};

// Reads the live values without changing them, so the checks can call it at any time as well as
// the save. A field added here needs its counterpart in put_nesting, or a restore leaves it as the
// pass had it.
void take_nesting(HostNesting* n) {
  *n = HostNesting{};
  n->code_depth = cycle_clock.code_depth;
  n->call_unit = overlay_native_unit_depth_value;
  int depth = 0;
  overlay_native_hooks.get_call_state(&depth, &n->native_entry);
  n->native_depth = depth;
  n->dma_depth = bus_store_ctx.device_store_depth;
  n->dma_kind = bus_store_ctx.device_kind;
  n->dma_addr = bus_store_ctx.device_addr;
  n->dma_len = bus_store_ctx.device_len;
  n->dma_source_pc = bus_store_ctx.device_source_pc;
  n->host_store_depth = bus_store_ctx.host_write_depth;
  n->precise_slice = precise_slice_active;
  n->irq_last_hint = irq_delivery.last_hint;
  n->irq_resume_hint = irq_delivery.resume_hint;
  interp_pending_load_save(&n->pending_load);
  n->cycle_hook = bus_view.store_observer;
  mod_context_save(&n->mod);
  n->host_call_depth = host_call_depth();
  gte_get_camera_override(&n->camera);
  dispatch_range_get(&n->range_start, &n->range_end);
}

// Writes back what take_nesting read, except code_depth: cycle_clock is left alone here, and the
// report likewise gets its reference depth from the caller.
void put_nesting(const HostNesting& n) {
  overlay_native_unit_depth_value = n.call_unit;
  overlay_native_hooks.set_call_state(n.native_depth, n.native_entry);
  bus_store_ctx.device_store_depth = n.dma_depth;
  bus_store_ctx.device_kind = n.dma_kind;
  bus_store_ctx.device_addr = n.dma_addr;
  bus_store_ctx.device_len = n.dma_len;
  bus_store_ctx.device_source_pc = n.dma_source_pc;
  bus_store_ctx.host_write_depth = n.host_store_depth;
  precise_slice_active = n.precise_slice;
  irq_delivery.last_hint = n.irq_last_hint;
  irq_delivery.resume_hint = n.irq_resume_hint;
  interp_pending_load_restore(&n.pending_load);
  bus_set_store_observer(n.cycle_hook);
  mod_context_restore(&n.mod);
  host_call_depth_set(n.host_call_depth);
  gte_set_camera_override(&n.camera);
  dispatch_range_set(n.range_start, n.range_end);
}

bool same_mod(const ModContext& a, const ModContext& b) {
  return a.dispatch_depth == b.dispatch_depth && a.current_mod == b.current_mod && a.context == b.context &&
         a.stop == b.stop;
}
bool same_load(const InterpPendingLoad& a, const InterpPendingLoad& b) {
  return a.pending == b.pending && a.passed == b.passed && a.reg == b.reg && a.value == b.value;
}

// The state hash's units: 64-bit words, then the tail bytes one by one.
struct StateHash {
  // Each unit is absorbed into the running value, so the order of the calls is part of the result.
  uint64_t h = FNV1A64_STATE_BASIS;
  void unit(uint64_t v) { h = fnv1a64_absorb(h, v); }
  void bytes(const void* data, size_t size) {
    // Twelve bytes give one 64-bit unit and then four single-byte units. The memcpy allows data of
    // any alignment; the word takes the host's byte order.
    const auto* p = static_cast<const uint8_t*>(data);
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
      uint64_t w;
      std::memcpy(&w, p + i, 8);
      unit(w);
    }
    for (; i < size; ++i) unit(p[i]);
  }
};

// Scratch space shared by the hash_blob calls. It grows to the largest blob and is not shrunk, so
// bytes past the current blob's size may be left from an earlier one.
std::vector<uint8_t> g_blob;

// Hashes the length before the content, which keeps neighbouring blobs of varying size apart. The
// save callback must fill all n bytes, otherwise leftovers in g_blob would enter the hash.
template <class Size, class Save> void hash_blob(StateHash& s, Size size, Save save) {
  const size_t n = static_cast<size_t>(size());
  if (g_blob.size() < n) g_blob.resize(n);
  save(g_blob.data(), n);
  s.unit(n);
  s.bytes(g_blob.data(), n);
}

}  // namespace

const char* pass_checkpoint_failure() { return g_cp.failure; }

bool pass_checkpoint_save(const CpuContext* context) {
  PassCheckpoint& c = g_cp;
  c.failure = nullptr;
  // Cleared before anything can fail, so a restore after a failed save does nothing instead of
  // bringing back an older snapshot.
  c.held = false;
  const uint32_t ram_size = bus_ram_size();
  if (c.ram_capacity < ram_size) {
    // The result goes to a separate pointer because a failed realloc leaves the old block
    // allocated; c.ram and its capacity then still describe it.
    auto* grown = static_cast<uint8_t*>(std::realloc(c.ram, ram_size));
    if (grown == nullptr) {
      c.failure = "checkpoint_ram";
      return false;
    }
    c.ram = grown;
    c.ram_capacity = ram_size;
  }
  // Allocated on the first save and kept, with the size asked for once, so this relies on
  // dma_state_size staying constant. After a failed malloc the pointer is still null and the next
  // save tries again.
  if (c.dma == nullptr) {
    c.dma_size = dma_state_size();
    c.dma = static_cast<uint8_t*>(std::malloc(c.dma_size));
    if (c.dma == nullptr) {
      c.failure = "checkpoint_dma";
      return false;
    }
  }
  // The last step that can fail. It comes before the copying, and gte_checkpoint_begin comes after
  // it, so an early return leaves no GTE checkpoint open.
  if (gpu_checkpoint_save() == 0) {
    c.failure = "checkpoint_gpu";
    return false;
  }
  c.context = *context;
  c.ram_length = ram_size;
  std::memcpy(c.ram, bus_ram_base(), ram_size);
  std::memcpy(c.scratchpad, bus_scratchpad_base(), BUS_SCRATCHPAD_SIZE);
  std::memcpy(c.icache, icache_tags, sizeof c.icache);
  c.i_stat = irq_ctl.i_stat;
  c.i_mask = irq_ctl.i_mask;
  c.frame_cycles = vblank_frame_cycles();
  timers_capture(&c.timers);
  dma_state_save(c.dma);
  c.core_stores = bus_counters.core_stores;
  c.io_accesses = bus_counters.io_accesses;
  c.last_store_pc = last_store_pc;
  c.current_function = current_function;
  c.bios_dispatch_depth = bios_dispatch_depth;
  take_nesting(&c.nesting);
  gte_checkpoint_begin();
  c.held = true;
  return true;
}

void pass_checkpoint_restore(CpuContext* context) {
  PassCheckpoint& c = g_cp;
  if (!c.held) return;
  gpu_checkpoint_restore();
  dma_state_load(c.dma, c.dma_size);
  timers_restore(c.timers);
  vblank_set_frame_cycles(c.frame_cycles);
  irq_ctl.i_stat = c.i_stat;
  irq_ctl.i_mask = c.i_mask;
  std::memcpy(bus_ram_base(), c.ram, c.ram_length);
  std::memcpy(bus_scratchpad_base(), c.scratchpad, BUS_SCRATCHPAD_SIZE);
  std::memcpy(icache_tags, c.icache, sizeof c.icache);
  *context = c.context;
  // Called once the interrupt registers and the CPU record are both back, so it works from
  // restored values and the record's copy cannot overwrite its result.
  irq_refresh_cause();
  // Assigned after the device and memory restores, so anything those steps might have counted is
  // overwritten.
  bus_counters.core_stores = c.core_stores;
  bus_counters.io_accesses = c.io_accesses;
  last_store_pc = c.last_store_pc;
  current_function = c.current_function;
  bios_dispatch_depth = c.bios_dispatch_depth;
  put_nesting(c.nesting);
  // Mod RAM has no copy in PassCheckpoint; its changes are undone from its journal.
  mod_ram_journal_rollback();
  gte_checkpoint_end();
  c.held = false;
}

uint64_t pass_state_hash(const CpuContext* context) {
  StateHash s;
  s.bytes(context->gpr, sizeof context->gpr);
  s.bytes(&context->hi, sizeof context->hi);
  s.bytes(&context->lo, sizeof context->lo);
  s.bytes(context->cop0, sizeof context->cop0);
  s.bytes(context->gte_data, sizeof context->gte_data);
  s.bytes(context->gte_ctrl, sizeof context->gte_ctrl);
  // With 2 MiB of RAM this absorbs 262144 units of eight bytes.
  s.bytes(bus_ram_base(), bus_ram_size());
  s.bytes(bus_scratchpad_base(), BUS_SCRATCHPAD_SIZE);
  s.unit(mod_ram_hash());
  s.bytes(icache_tags, sizeof icache_tags);
  s.bytes(&irq_ctl.i_stat, sizeof irq_ctl.i_stat);
  s.bytes(&irq_ctl.i_mask, sizeof irq_ctl.i_mask);
  s.unit(vblank_frame_cycles());
  s.unit(timing_now());
  CycleScaleRecord scale{};
  cycle_scale_save(&scale);
  s.unit(scale.remainder);
  s.unit(scale.override_set);
  s.unit(scale.conditions_met);
  TimersCapture timers{};
  timers_capture(&timers);
  // Goes field by field through the three counters, so padding in TimersCapture cannot affect the
  // hash.
  for (int i = 0; i < 3; ++i) {
    s.unit(timers.value[i]);
    s.unit(timers.mode[i]);
    s.unit(timers.target[i]);
    s.unit(timers.toggle[i]);
    s.unit(timers.remainder[i]);
  }
  // The lambdas give the savers one signature; the MDEC's is the one that also takes the buffer
  // size.
  hash_blob(s, dma_state_size, [](uint8_t* b, size_t) { dma_state_save(b); });
  s.unit(gpu_state_hash());
  hash_blob(s, cdrom_state_size, [](uint8_t* b, size_t) { cdrom_state_save(b); });
  hash_blob(s, spu_state_size, [](uint8_t* b, size_t) { spu_state_save(b); });
  hash_blob(s, sio_state_size, [](uint8_t* b, size_t) { sio_state_save(b); });
  hash_blob(s, mdec_state_size, [](uint8_t* b, size_t n) { mdec_state_save(b, n); });
  return s.h;
}

uint32_t pass_host_nesting_report(int32_t saved_code_depth, char* out, uint32_t capacity) {
  HostNesting now{};
  take_nesting(&now);
  const HostNesting& was = g_cp.nesting;
  uint32_t count = 0;
  size_t used = 0;
  if (out != nullptr && capacity > 0) out[0] = '\0';
  char piece[96];
  // The argument is there for its side effect: the snprintf in the call fills piece before this
  // body runs. The count rises even without an output buffer or with a full one.
  auto item = [&](int /*formatted*/) {
    ++count;
    if (out == nullptr || capacity == 0) return;
    const int n = std::snprintf(out + used, capacity - used, "%s%s", used == 0 ? "" : ", ", piece);
    // snprintf returns the untruncated length, so used is clamped to the terminator's position.
    // With capacity 16, "cycle deferral +1" has 17 characters, 15 are kept and used becomes 15;
    // later items then have room for the terminator alone.
    if (n > 0) used = std::min<size_t>(capacity - 1, used + static_cast<size_t>(n));
  };
  if (now.code_depth != saved_code_depth)
    item(std::snprintf(piece, sizeof piece, "cycle deferral %+d", now.code_depth - saved_code_depth));
  // The units are unsigned, so the difference wraps and the cast restores its sign: from 3 to 2
  // gives 0xFFFFFFFF, printed as -1.
  if (now.call_unit != was.call_unit)
    item(std::snprintf(piece, sizeof piece, "call unit %+d", static_cast<int32_t>(now.call_unit - was.call_unit)));
  if (now.native_depth != was.native_depth)
    item(std::snprintf(piece, sizeof piece, "shard stack %+d", now.native_depth - was.native_depth));
  if (now.cycle_hook != was.cycle_hook) item(std::snprintf(piece, sizeof piece, "shard cycle hook"));
  if (now.dma_depth != was.dma_depth)
    item(std::snprintf(piece, sizeof piece, "DMA depth %+d", now.dma_depth - was.dma_depth));
  if (now.host_store_depth != was.host_store_depth)
    item(std::snprintf(piece, sizeof piece, "host store depth %+d", now.host_store_depth - was.host_store_depth));
  if (now.precise_slice != was.precise_slice) item(std::snprintf(piece, sizeof piece, "precise flag"));
  if (!same_load(now.pending_load, was.pending_load)) item(std::snprintf(piece, sizeof piece, "pending load"));
  if (now.mod.dispatch_depth != was.mod.dispatch_depth)
    item(std::snprintf(piece, sizeof piece, "mod entries %+d", now.mod.dispatch_depth - was.mod.dispatch_depth));
  if (now.mod.current_mod != was.mod.current_mod) item(std::snprintf(piece, sizeof piece, "mod owner"));
  if (now.mod.context != was.mod.context || now.mod.stop != was.mod.stop)
    item(std::snprintf(piece, sizeof piece, "mod completion context"));
  if (now.host_call_depth != was.host_call_depth)
    item(std::snprintf(piece, sizeof piece, "host adapter depth %u->%u", static_cast<uint32_t>(was.host_call_depth),
                       static_cast<uint32_t>(now.host_call_depth)));
  if (now.range_start != was.range_start || now.range_end != was.range_end)
    item(std::snprintf(piece, sizeof piece, "guest span"));
  return count;
}

// Leaves out the cycle deferral and the pending load, which the report does compare, so this can
// be true while the report counts a difference. The reference is the last successful save's
// nesting, which stays in g_cp after a restore.
bool pass_host_nesting_balanced() {
  HostNesting now{};
  take_nesting(&now);
  const HostNesting& was = g_cp.nesting;
  return now.call_unit == was.call_unit && now.native_depth == was.native_depth && now.dma_depth == was.dma_depth &&
         now.host_store_depth == was.host_store_depth && now.precise_slice == was.precise_slice &&
         now.cycle_hook == was.cycle_hook && now.range_start == was.range_start && now.range_end == was.range_end &&
         same_mod(now.mod, was.mod) && now.host_call_depth == was.host_call_depth;
}
