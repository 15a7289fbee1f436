// The guest's view of the PlayStation address space: RAM, scratchpad, BIOS ROM, cache control, the device
// window and the mod arenas, with reads and writes of 8, 16 and 32 bits. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t BUS_RAM_CAPACITY = 0x800000u;
constexpr uint32_t BUS_SCRATCHPAD_SIZE = 0x400u;
constexpr uint32_t BUS_ROM_SIZE = 0x80000u;
constexpr uint32_t BUS_CACHE_CONTROL_ADDR = 0xFFFE0130u;

// Process-wide attribution words: generated code and the interpreter set them before every store and at
// every function entry.
extern uint32_t last_store_pc;
extern uint32_t current_function;

// Who is writing guest memory right now, beyond the guest CPU itself.
struct BusStoreContext {
  int32_t device_store_depth = 0;
  int32_t device_kind = -1;  // -1 none, 0..6 the DMA channel (3 also for a delivered CD block)
  uint32_t device_addr = 0;
  uint32_t device_len = 0;
  uint32_t device_source_pc = 0;
  int32_t host_write_depth = 0;
};
extern BusStoreContext bus_store_ctx;

struct BusCounters {
  uint64_t kseg2_reads;
  uint64_t kseg2_writes;
  uint64_t core_stores;
  uint64_t io_accesses;
  uint64_t io_unmapped_reads;
  uint64_t io_unmapped_writes;
  // Stores a render pass made that the sandbox refused, by class: SPU, CD-ROM, timers, DMA, GPU, other.
  uint64_t pass_refused_stores[6];
};
extern BusCounters bus_counters;

struct BusWordWatchRecord {
  uint64_t seq;
  uint32_t value;
  uint32_t previous;
  uint32_t pc;
  int32_t device_store_depth;
  int32_t device_kind;
  uint32_t device_addr;
  uint32_t device_len;
  uint32_t frame;
};
constexpr size_t BUS_WORD_WATCH_SLOTS = 32;
// The ring and its 64-bit total (records live at seq % 32).
const BusWordWatchRecord* bus_word_watch_ring(uint64_t* total);

uint32_t bus_read32(uint32_t address);
uint32_t bus_read16(uint32_t address);
uint32_t bus_read8(uint32_t address);
void bus_write32(uint32_t address, uint32_t value);
void bus_write16(uint32_t address, uint32_t value);
void bus_write8(uint32_t address, uint32_t value);

// Writes that host code makes into guest memory on the guest's behalf (they bypass cache isolation).
void bus_host_write32(uint32_t address, uint32_t value);
void bus_host_write16(uint32_t address, uint32_t value);
void bus_host_write8(uint32_t address, uint32_t value);

// Device code brackets its guest-memory writes with these (DMA, CD block delivery).
void bus_device_store_begin(int32_t kind, uint32_t address, uint32_t length_words, uint32_t source_pc);
void bus_device_store_end();

// Side-effect-free aligned word read of RAM, scratchpad or ROM; `out` may be null.
bool bus_peek32(uint32_t address, uint32_t* out);

uint8_t* bus_ram_base();
uint8_t* bus_scratchpad_base();  // the ROM image follows the scratchpad
uint8_t* bus_rom_base();
uint32_t bus_ram_size();
uint32_t bus_ram_mask();
bool bus_ram_is_8mb();
bool bus_request_8mb(bool flag);
void bus_request_2mb();
uint32_t bus_cache_control();

void bus_bind_status_word(const uint32_t* sr);
uint32_t bus_status_word();

// Store observer: called first on every store while installed (native overlay code installs one).
using BusStoreObserver = void (*)(uint32_t address, uint32_t value);
void bus_set_store_observer(BusStoreObserver observer);

// One static block for guest memory: RAM, then the scratchpad, then the ROM image. Named here so that inline
// RAM accesses address it as the object it is: a store into it cannot change any other variable, so the
// compiler keeps what it read of the bus and the clock in registers across guest stores.
struct BusMemory {
  uint8_t ram[BUS_RAM_CAPACITY];
  uint8_t scratchpad[BUS_SCRATCHPAD_SIZE];
  uint8_t rom[BUS_ROM_SIZE];
};
extern BusMemory bus_memory;

// What the inline RAM store (core/bus_ram_store.h) reads of the bus's own state; the bus keeps it.
struct BusView {
  uint8_t* ram;
  uint32_t ram_mask;
  const uint32_t* status_word;  // the bound SR; bit 16 isolates the cache
  BusStoreObserver store_observer;
};
extern BusView bus_view;

// The RAM offset of an address in RAM or one of its mirrors (KUSEG, KSEG0, KSEG1): the mask alone, since
// ram_mask (0x1FFFFF or 0x7FFFFF) lies below the segment bits.
inline uint32_t bus_ram_offset(uint32_t address) { return address & bus_view.ram_mask; }

// A CPU store made while SR bit 16 isolates the cache: it goes to the cache, not to memory. Device and host
// writes are never isolated.
inline bool bus_store_isolated() {
  return bus_view.status_word != nullptr && (*bus_view.status_word & 0x10000u) != 0 &&
         bus_store_ctx.device_store_depth == 0 && bus_store_ctx.host_write_depth == 0;
}

// Power-on of memory, run by the BIOS load: fixes the RAM size from the request and zeroes RAM and scratchpad.
void bus_power_on_memory();

// TTY capture, fed by byte writes to the expansion-2 DUART's channel A transmit register (0x1F802023).
void tty_putc(char c);
size_t tty_ring_read(char* buffer, size_t max_length, uint64_t* total);
void tty_ring_reset();
