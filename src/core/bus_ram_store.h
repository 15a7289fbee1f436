// The CPU's store to plain RAM, inline: what bus_write32/16/8 do for an aligned store to a RAM page that
// nothing watches, without the call. Whenever anything would observe or redirect the store (a store
// observer, a render pass, lockstep recording or replay, data-shard tracing, a device or host write in
// progress, cache isolation, the store rules, the watched word, a trace watching stores, or a page with
// code-validity duties), it declines and the caller goes through the bus.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/bus.h"
#include "core/code_validity.h"
#include "core/data_shard_tracing.h"
#include "core/game_entry.h"
#include "core/lockstep.h"
#include "core/precision_hooks.h"
#include "core/title_profile.h"
#include "core/trace_rings.h"
#include "core/render_pass_guard.h"

// Nothing observes or redirects a store to RAM, whoever makes it: no store observer, render pass, lockstep
// recording or replay, data-shard tracing, cache isolation or trace watching stores.
__attribute__((always_inline)) inline bool bus_ram_store_unwatched() {
  return bus_view.store_observer == nullptr && !render_pass_active && lockstep_state == 0 &&
         !datashard_tracing_active() && !bus_store_isolated() && diag_store_watch == 0;
}

// The machine's side of the inline store: nothing observes or redirects stores now, and no device or host write
// is in progress. Holds until host code runs (a device access, an event, a hook) or SR changes.
__attribute__((always_inline)) inline bool bus_ram_store_modes_plain() {
  return bus_ram_store_unwatched() && bus_store_ctx.device_store_depth == 0 && bus_store_ctx.host_write_depth == 0;
}

// The store's side: an aligned address in RAM, on a page with no code-validity duties, not the watched word.
// `pc` is the storing instruction's address. The address-space page table answers the first two at once (RAM in
// KUSEG, KSEG0 or KSEG1 below BUS_RAM_CAPACITY, and a plain RAM page); RAM is never larger than that capacity,
// so `address & ram_mask` is then the RAM offset (the segment bits lie above the mask).
template <unsigned W> inline bool bus_ram_store_address_plain(uint32_t address, uint32_t pc) {
  static_assert(W == 1 || W == 2 || W == 4);
  static_assert((BUS_RAM_CAPACITY & (BUS_RAM_CAPACITY - 1)) == 0 && BUS_RAM_CAPACITY <= 0x20000000u);
  if (code_store_plain_pages[address >> 12] == 0 || (address & (W - 1)) != 0) return false;
  if (W != 4) return true;
  if ((address & bus_view.ram_mask) == kCoreTitleProfile.watched_ram_word) return false;
  return !(game_entry_reached_now() && pc == kCoreTitleProfile.card_event_store_pc);
}

// The store's side for every aligned store of a span at once: `length` bytes (at most a page) from `start`, an
// address in RAM whose span stays in one mirror, all on plain pages and, where it holds word stores (`Words`),
// clear of the watched word (its distance from the span's start in RAM, modulo the RAM's size, is at least
// the length). The caller tests the alignment and leaves out the card event's store.
template <bool Words> inline bool bus_ram_store_span_plain(uint32_t start, uint32_t length) {
  if (code_store_plain_pages[start >> 12] == 0 || code_store_plain_pages[(start + length - 1) >> 12] == 0) return false;
  return !Words || ((kCoreTitleProfile.watched_ram_word - start) & bus_view.ram_mask) >= length;
}

// The store itself, once both sides allow it (the address as above).
template <unsigned W> inline void bus_ram_store_put(uint32_t address, uint32_t value) {
  ++bus_counters.core_stores;
  std::memcpy(bus_memory.ram + bus_ram_offset(address), &value, W);  // the host is little-endian like the guest
}

// True when the store was made. `pc` is the storing instruction's address (last_store_pc, which the caller
// has already set).
template <unsigned W> inline bool bus_ram_store_inline(uint32_t address, uint32_t value, uint32_t pc) {
  if (!bus_ram_store_address_plain<W>(address, pc) || !bus_ram_store_modes_plain()) return false;
  bus_ram_store_put<W>(address, value);
  return true;
}

// A device's word (a DMA transfer's, inside its store bracket) for a plain RAM page, inline: what bus_write32
// does with it while nothing watches stores, no host write is in progress and no precision shadow needs
// dropping. `address` is the RAM offset the transfer stands at. True when the store was made.
inline bool bus_device_ram_store_inline(uint32_t address, uint32_t value) {
  if (!bus_ram_store_address_plain<4>(address, last_store_pc) || !bus_ram_store_unwatched() ||
      bus_store_ctx.host_write_depth != 0 || pgxp_cpu_hooks_active())
    return false;
  bus_ram_store_put<4>(address, value);
  return true;
}
