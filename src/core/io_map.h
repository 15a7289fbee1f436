// The device register window, physical 0x1F801000-0x1F803FFF, decoded per access width and handed to the
// register's owner. Unclaimed registers read 0, drop writes and are counted. The bus calls it once per device
// access; the decoding calls the devices and lives in the machine layer (machine/io_map.cpp).
#pragma once

#include <cstdint>

uint32_t io_read32(uint32_t address);
// A word read that leaves the devices where they stand (the clock short of their known next events, the register
// one whose value and read do not depend on how far they lag), counted and traced as io_read32's, made as the
// clock's batch and `before` more cycles folded would leave it: true with the value, the clock folded there;
// false, having changed nothing, where io_read32 there would bring the devices up to the clock first, for
// every register whose load wait is not one cycle (the price a polled word load in translated code counts on),
// device waits off included, and for an address that is no word's. One frame for the clock's tests, the register's and the fold (a polled word's
// whole price in translated code).
bool io_read32_quiet_after(uint32_t address, uint32_t before, uint32_t* value);
// The same for a byte, of the registers with the drive's byte wait that read quietly (the drive's status and its
// interrupt flag or enable register, which io_read8 serves without the catch-up where the clock allows); false for
// every other register.
bool io_read8_quiet_after(uint32_t address, uint32_t before, uint32_t* value);
uint32_t io_read16(uint32_t address);
uint32_t io_read8(uint32_t address);
void io_write32(uint32_t address, uint32_t value);
void io_write16(uint32_t address, uint32_t value);
void io_write8(uint32_t address, uint32_t value);
void io_write_sized(uint32_t address, uint32_t value, uint32_t width);

// Register storage that lives in the window itself.
struct IoMapState {
  uint32_t memctrl[16];
  uint32_t ram_size_reg;
  uint64_t vblank_ack_count;
};
extern IoMapState io_map_state;

// Zeroes memctrl, the RAM-size register, I_STAT and I_MASK (the BIOS load's power-on).
void io_map_power_on();

// The interrupt controller's two registers as every guest store reaches them. An I_STAT write acknowledges
// the lanes' zero bits in 0..10 (counting VBlank acknowledgements); an I_MASK write keeps the lanes' bits AND
// 0x7FF and records the change. Both refresh CAUSE.
void io_write_istat(uint32_t value, uint32_t lane);
void io_write_imask(uint32_t value, uint32_t lane, uint32_t width);

struct ImaskTraceRecord {
  uint32_t old_mask, new_mask, func, pc;
  uint8_t w, b7s, b7c, exc;
};
constexpr uint32_t IMASK_TRACE_SLOTS = 4096;
const ImaskTraceRecord* imask_trace_ring(uint32_t* write_index, uint32_t* total);
extern uint64_t sio_irq_enable_edges;
extern uint64_t sio_irq_disable_edges;
