/*
 * Routes guest reads and writes by address to RAM, scratchpad, ROM, mod arenas or device
 * registers. The public functions enter a wrapper that deals with the store observer, render
 * passes, lockstep record or replay and data-shard tracing, and then a core path that decodes the
 * address and touches memory. Host and device writers raise depth counters in the shared store
 * context, which exempts them from cache isolation and changes how their stores are attributed.
 * The RAM size and its mask belong together and change only at power-on, which applies the size
 * requested before it.
 */
#include "core/bus.h"

#include <cstring>

#include "base/trace_ring.h"
#include "core/game_entry.h"
#include "core/icache.h"
#include "core/io_map.h"
#include "core/irq_delivery.h"
#include "core/lockstep.h"
#include "core/mod_ram.h"
#include "core/bus/bus_store_rules.h"
#include "core/code_validity.h"
#include "core/data_shard_tracing.h"
#include "core/precision_hooks.h"
#include "core/trace_rings.h"
#include "core/render_pass_guard.h"

uint32_t last_store_pc = 0;
uint32_t current_function = 0;
BusStoreContext bus_store_ctx;
BusCounters bus_counters;
alignas(64) BusMemory bus_memory;

namespace {

// Kept equal to bus_view.ram_mask + 1; the mask folds mirrors and this bounds the access.
uint32_t g_ram_size = 0x200000u;
// Only a request: it has no effect on the address map until bus_power_on_memory reads it.
bool g_ram_8mb_requested = false;
uint32_t g_cache_control = 0;
// Set while a recorded access runs its core path, so that a bus access made from inside it is not
// recorded a second time as an access of its own.
bool g_lockstep_nested = false;

TraceRing<BusWordWatchRecord, BUS_WORD_WATCH_SLOTS> g_watch;

// Indexed by access width in bytes (1, 2 or 4): the all-ones value a read of the expansion region
// gives where no mod arena backs it.
constexpr uint32_t kWidthOnes[5] = {0, 0xFFu, 0xFFFFu, 0, 0xFFFFFFFFu};

// Accesses stay inside their region: an access that straddles its end keeps the bytes inside (reads see 0 for
// the rest, writes drop it), so aligned accesses behave exactly as on the console.
template <unsigned W> inline uint32_t load(const uint8_t* base, uint32_t off, uint32_t size) {
  if (off + W <= size) {
    uint32_t v = 0;
    std::memcpy(&v, base + off, W);  // the host is little-endian like the guest
    return v;
  }
  // A word at offset 0x3FE of the 0x400-byte scratchpad takes its low two bytes from 0x3FE and
  // 0x3FF, and its upper half stays 0.
  uint32_t v = 0;
  for (uint32_t i = 0; i < W; ++i) {
    if (off + i < size) v |= static_cast<uint32_t>(base[off + i]) << (8 * i);
  }
  return v;
}

template <unsigned W> inline void store(uint8_t* base, uint32_t off, uint32_t size, uint32_t value) {
  if (off + W <= size) {
    std::memcpy(base + off, &value, W);
    return;
  }
  for (uint32_t i = 0; i < W; ++i) {
    if (off + i < size) base[off + i] = static_cast<uint8_t>(value >> (8 * i));
  }
}

template <unsigned W> uint32_t io_read(uint32_t b) {
  if constexpr (W == 4) return io_read32(b);
  else if constexpr (W == 2) return io_read16(b);
  else return io_read8(b);
}

template <unsigned W> void io_write(uint32_t b, uint32_t v) {
  if constexpr (W == 4) io_write32(b, v);
  else if constexpr (W == 2) io_write16(b, v);
  else io_write8(b, v);
}

// Drops the segment bits, then folds the RAM mirrors. With 2 MiB, 0x80200010 becomes 0x200010 and
// then 0x10; with 8 MiB it stays 0x200010. Addresses from 8 MiB up pass through unfolded.
inline uint32_t decode(uint32_t address) {
  const uint32_t p = address & 0x1FFFFFFFu;
  return p < 0x800000u ? (p & bus_view.ram_mask) : p;
}

template <unsigned W> uint32_t core_read(uint32_t address) {
  // Must come before the test below, which would otherwise count this address as KSEG2 and read it
  // as 0. Byte and halfword reads of the register do end up there.
  if (W == 4 && address == BUS_CACHE_CONTROL_ADDR) return g_cache_control;
  if (address >= 0xC0000000u) {
    ++bus_counters.kseg2_reads;
    return 0;
  }
  const uint32_t b = decode(address);
  if (b <= 0x7FFFFFu) {
    const uint32_t v = load<W>(bus_memory.ram, b, g_ram_size);
    if (W == 4 && record_frame_armed()) record_frame_read(b, v);
    return v;
  }
  // The scratchpad and the device window next (loads read them most after RAM); no mod arena lies up here.
  if (b >= 0x1F800000u) {
    if (b < 0x1F800000u + BUS_SCRATCHPAD_SIZE) return load<W>(bus_memory.scratchpad, b - 0x1F800000u, BUS_SCRATCHPAD_SIZE);
    // One unsigned comparison covers both ends of the window: an address below 0x1F801000 wraps to
    // a huge difference and fails.
    if (b - 0x1F801000u <= 0x1F803FFFu - 0x1F801000u) return io_read<W>(b);
    if (b >= 0x1FC00000u && b < 0x1FC00000u + BUS_ROM_SIZE) return load<W>(bus_memory.rom, b - 0x1FC00000u, BUS_ROM_SIZE);
    return 0;
  }
  if (b < 0x01000000u) {
    const uint8_t* p = mod_ram_high_span(b - 0x800000u, W);
    return p ? load<W>(p, 0, W) : 0;
  }
  if (b >= 0x1F000000u) {
    const uint8_t* p = mod_ram_exp_span(b - 0x1F000000u, W);
    return p ? load<W>(p, 0, W) : kWidthOnes[W];
  }
  return 0;
}

// Takes the place of a memory write while the cache is isolated: the store goes to the
// instruction-cache model, and into the scratchpad as well for one setting of the cache control
// bits.
template <unsigned W> void isolated_store(uint32_t address, uint32_t value) {
  lockstep_note_isolated_store();
  icache_store_isolated(g_cache_control, address, value);
  if ((g_cache_control & 0x81u) == 0x80u) {
    for (uint32_t i = 0; i < W; ++i) {
      // Only the low ten address bits count here, and the index wraps: a word at 0x3FE fills bytes
      // 0x3FE, 0x3FF, 0 and 1.
      bus_memory.scratchpad[(address + i) & 0x3FFu] = static_cast<uint8_t>(value >> (8 * i));
    }
  }
}

inline bool device_or_host_store() {
  return bus_store_ctx.device_store_depth > 0 || bus_store_ctx.host_write_depth > 0;
}

// Expects an already decoded address. The notes are taken before the final store, while RAM still
// holds the old bytes.
template <unsigned W> void ram_store(uint32_t b, uint32_t value) {
  if (W == 4 && b == kCoreTitleProfile.watched_ram_word) {
    // The total is read before the push, so it is the number of the record about to be written and
    // matches its slot at seq % 32.
    const uint64_t seq = g_watch.total();
    BusWordWatchRecord& r = g_watch.push();
    r.seq = seq;
    r.value = value;
    r.previous = load<4>(bus_memory.ram, b, g_ram_size);
    r.pc = last_store_pc;
    r.device_store_depth = bus_store_ctx.device_store_depth;
    r.device_kind = bus_store_ctx.device_kind;
    r.device_addr = bus_store_ctx.device_addr;
    r.device_len = bus_store_ctx.device_len;
    r.frame = static_cast<uint32_t>(dbg_frame_counter);
  }
  // A device write is charged to the guest code that started the transfer, when that is known;
  // last_store_pc would name whichever store happened to come last.
  const uint32_t pc = (bus_store_ctx.device_store_depth > 0 && bus_store_ctx.device_source_pc != 0)
                          ? bus_store_ctx.device_source_pc
                          : last_store_pc;
  // The inline RAM store of generated code (core/bus_ram_store.h) declines while either of these records.
  parity_trace_store(b, W, pc);
  card_data_write_note(b, value, W);
  // A plain page has none of the code-validity steps to take (the inline store of generated code skips them on
  // the same byte), whoever stores there.
  if (b >= BUS_RAM_CAPACITY || code_store_plain[b >> 12] == 0) code_validity_note_store(b, W, value);
  // Such a write bypasses the CPU's registers, so a precise value held for the word would no
  // longer match it. The address is aligned down because the record is per word.
  if (device_or_host_store()) pgxp_invalidate_word(b & ~3u);
  store<W>(bus_memory.ram, b, g_ram_size, value);
}

template <unsigned W> void core_write(uint32_t address, uint32_t value) {
  ++bus_counters.core_stores;
  // Tested before any address decoding, so an isolated store reaches neither the cache control
  // register nor a device.
  if (bus_store_isolated()) {
    isolated_store<W>(address, value);
    return;
  }
  if (W == 4 && address == BUS_CACHE_CONTROL_ADDR) {
    g_cache_control = value;
    return;
  }
  if (address >= 0xC0000000u) {
    ++bus_counters.kseg2_writes;
    return;
  }
  const uint32_t b = decode(address);
  if (b <= 0x7FFFFFu) {
    // The cheap filter on address and pc comes first to keep ordinary stores fast. A suppressed
    // store is dropped whole, with none of the notes that ram_store takes, though it has already
    // been counted.
    if (W == 4 && bus_store_rules_may_apply(b, last_store_pc) && game_entry_reached_now() &&
        bus_store_suppressed(b, value))
      return;
    ram_store<W>(b, value);
    return;
  }
  if (b < 0x01000000u) {
    // No span means that no arena backs the address, and the store is dropped.
    if (uint8_t* p = mod_ram_high_span(b - 0x800000u, W)) store<W>(p, 0, W, value);
    return;
  }
  if (b >= 0x1F000000u && b < 0x1F800000u) {
    if (uint8_t* p = mod_ram_exp_span(b - 0x1F000000u, W)) store<W>(p, 0, W, value);
    return;
  }
  if (b >= 0x1F800000u && b < 0x1F800000u + BUS_SCRATCHPAD_SIZE) {
    if (device_or_host_store()) pgxp_invalidate_word(b & ~3u);
    store<W>(bus_memory.scratchpad, b - 0x1F800000u, BUS_SCRATCHPAD_SIZE, value);
    return;
  }
  if (b >= 0x1F801000u && b <= 0x1F803FFFu) io_write<W>(b, value);
  // ROM and everything else: dropped.
}

// Handed to the pass runner in the request, so that it can perform a device write without knowing
// the bus.
void pass_device_writer(uint32_t address, uint32_t value, uint32_t width) { io_write_sized(address, value, width); }

// Out of line: the request it hands the pass runner would otherwise give every store's path a stack frame.
template <unsigned W> [[gnu::noinline, gnu::cold]] void pass_store(uint32_t address, uint32_t value) {
  const uint32_t b = decode(address);
  // Stores backed by a mod arena go to the arena's own pass handling and return early, before
  // cache isolation or the pass runner come into play.
  if (address < 0xC0000000u) {
    if (b >= 0x800000u && b < 0x01000000u && mod_ram_high_span(b - 0x800000u, W)) {
      mod_ram_pass_store(true, b - 0x800000u, value, W);
      return;
    }
    if (b >= 0x1F000000u && b < 0x1F800000u && mod_ram_exp_span(b - 0x1F000000u, W)) {
      mod_ram_pass_store(false, b - 0x1F000000u, value, W);
      return;
    }
  }
  // The isolated store is done here, and the flag tells the pass runner that this has happened.
  bool isolated = false;
  if (bus_store_isolated()) {
    isolated = true;
    isolated_store<W>(address, value);
  }
  PassStoreRequest req{bus_memory.ram, g_ram_size, bus_memory.scratchpad, BUS_SCRATCHPAD_SIZE, isolated, pass_device_writer};
  const int32_t refused = pass_guest_store(req, address, value, W);
  // The result doubles as the index of the refusal class; a value outside 0 to 5 is not counted.
  if (refused >= 0 && refused < 6) ++bus_counters.pass_refused_stores[refused];
}

template <unsigned W> uint32_t read_wrapped(uint32_t address) {
  // In replay the value comes from lockstep and the core path is skipped, so repeating a device
  // read has no second side effect.
  if (lockstep_replay_active()) return lockstep_note_read(address, W, 0);
  if (W != 1 && datashard_tracing_active() && bus_store_ctx.device_store_depth == 0 && !irq_in_exception()) {
    datashard_note_read(address, W);
  }
  if (lockstep_record_active() && !g_lockstep_nested && lockstep_exempt_depth() == 0 &&
      bus_store_ctx.device_store_depth == 0) {
    g_lockstep_nested = true;
    const uint32_t v = core_read<W>(address);
    g_lockstep_nested = false;
    // The value is recorded after the read because the read produces it. Reads inside an exception
    // are performed but left out of the record.
    return irq_in_exception() ? v : lockstep_note_read(address, W, v);
  }
  return core_read<W>(address);
}

template <unsigned W> void write_wrapped(uint32_t address, uint32_t value) {
  // Runs ahead of every other decision, so the observer also sees stores that are later
  // suppressed, isolated or refused.
  if (bus_view.store_observer) bus_view.store_observer(address, value);
  // Comes before the lockstep and tracing steps, so stores made by a render pass enter neither.
  if (render_pass_active) {
    pass_store<W>(address, value);
    return;
  }
  // Replay only reports the store to lockstep; guest memory is not changed.
  if (lockstep_replay_active()) {
    lockstep_note_write(address, W, value);
    return;
  }
  if (W != 1 && datashard_tracing_active()) {
    // A device write during tracing poisons the trace instead of being noted as a write of the
    // traced code.
    if (bus_store_ctx.device_store_depth > 0) datashard_poison_dma();
    else if (!irq_in_exception()) datashard_note_write(address, W);
  }
  if (lockstep_record_active() && !g_lockstep_nested && lockstep_exempt_depth() == 0 &&
      bus_store_ctx.device_store_depth == 0) {
    // Unlike a read, a write is noted before it is carried out, since its value is already known.
    if (!irq_in_exception()) lockstep_note_write(address, W, value);
    g_lockstep_nested = true;
    core_write<W>(address, value);
    g_lockstep_nested = false;
    return;
  }
  core_write<W>(address, value);
}

}  // namespace

// Starts with the 2 MiB mask, matching g_ram_size. Until a status word is bound, no store counts
// as isolated.
BusView bus_view = {bus_memory.ram, 0x1FFFFFu, nullptr, nullptr};

uint32_t bus_read32(uint32_t address) { return read_wrapped<4>(address); }
uint32_t bus_read16(uint32_t address) { return read_wrapped<2>(address); }
uint32_t bus_read8(uint32_t address) {
  // Byte reads take the same path minus the data-shard note (read_wrapped skips it for width 1).
  return read_wrapped<1>(address);
}
void bus_write32(uint32_t address, uint32_t value) { write_wrapped<4>(address, value); }
// The value is cut to its width here, so the observer, lockstep and device handlers see no stray
// upper bits.
void bus_write16(uint32_t address, uint32_t value) { write_wrapped<2>(address, value & 0xFFFFu); }
void bus_write8(uint32_t address, uint32_t value) { write_wrapped<1>(address, value & 0xFFu); }

// Goes through the normal write path with the depth raised, so observers still see it while cache
// isolation does not apply. A counter rather than a flag lets such writes nest.
void bus_host_write32(uint32_t address, uint32_t value) {
  ++bus_store_ctx.host_write_depth;
  bus_write32(address, value);
  --bus_store_ctx.host_write_depth;
}
void bus_host_write16(uint32_t address, uint32_t value) {
  ++bus_store_ctx.host_write_depth;
  bus_write16(address, value);
  --bus_store_ctx.host_write_depth;
}
void bus_host_write8(uint32_t address, uint32_t value) {
  ++bus_store_ctx.host_write_depth;
  bus_write8(address, value);
  --bus_store_ctx.host_write_depth;
}

void bus_device_store_begin(int32_t kind, uint32_t address, uint32_t length_words, uint32_t source_pc) {
  ++bus_store_ctx.device_store_depth;
  bus_store_ctx.device_kind = kind;
  bus_store_ctx.device_addr = address;
  bus_store_ctx.device_len = length_words;
  bus_store_ctx.device_source_pc = source_pc;
}

// The kind returns to -1 only when the outermost bracket closes, and an end without a begin leaves
// the depth at 0.
void bus_device_store_end() {
  if (bus_store_ctx.device_store_depth > 0) --bus_store_ctx.device_store_depth;
  if (bus_store_ctx.device_store_depth == 0) bus_store_ctx.device_kind = -1;
}

// Reads memory directly, without counters, tracing or lockstep. It answers false for unaligned
// addresses, KSEG2, device registers and mod arenas, and then leaves `out` unwritten.
bool bus_peek32(uint32_t address, uint32_t* out) {
  if (address >= 0xC0000000u || (address & 3u) != 0) return false;
  const uint32_t p = address & 0x1FFFFFFFu;
  const uint8_t* src = nullptr;
  if (p < 0x800000u) {
    const uint32_t b = p & bus_view.ram_mask;
    if (b + 4 > g_ram_size) return false;
    src = bus_memory.ram + b;
  } else if (p >= 0x1F800000u && p <= 0x1F8003FCu) {
    src = bus_memory.scratchpad + (p - 0x1F800000u);
  } else if (p >= 0x1FC00000u && p <= 0x1FC7FFFCu) {
    src = bus_memory.rom + (p - 0x1FC00000u);
  } else {
    return false;
  }
  if (out) std::memcpy(out, src, 4);
  return true;
}

uint8_t* bus_ram_base() { return bus_memory.ram; }
uint8_t* bus_scratchpad_base() { return bus_memory.scratchpad; }
uint8_t* bus_rom_base() { return bus_memory.rom; }
uint32_t bus_ram_size() { return g_ram_size; }
uint32_t bus_ram_mask() { return bus_view.ram_mask; }
bool bus_ram_is_8mb() { return g_ram_size > 0x200000u; }
bool bus_request_8mb(bool flag) {
  g_ram_8mb_requested = flag;
  return true;
}
void bus_request_2mb() { g_ram_8mb_requested = false; }
uint32_t bus_cache_control() { return g_cache_control; }

// Keeps the pointer, not the value, so each store sees the current register. The word must outlive
// the binding; null turns isolation off.
void bus_bind_status_word(const uint32_t* sr) { bus_view.status_word = sr; }
uint32_t bus_status_word() { return bus_view.status_word ? *bus_view.status_word : 0; }

void bus_set_store_observer(BusStoreObserver observer) { bus_view.store_observer = observer; }

const BusWordWatchRecord* bus_word_watch_ring(uint64_t* total) {
  if (total) *total = g_watch.total();
  return g_watch.data();
}

void bus_power_on_memory() {
  g_ram_size = g_ram_8mb_requested ? 0x800000u : 0x200000u;
  bus_view.ram_mask = g_ram_size - 1;
  code_store_plain_remap();  // the RAM's mirrors may have moved
  // Clears the full 8 MiB block even when 2 MiB are in use. The ROM image is left alone.
  std::memset(bus_memory.ram, 0, sizeof bus_memory.ram);
  std::memset(bus_memory.scratchpad, 0, sizeof bus_memory.scratchpad);
}
