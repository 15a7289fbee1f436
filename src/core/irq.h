// The interrupt controller (I_STAT at 0x1F801070, I_MASK at 0x1F801074) and the CPU's interrupt line:
// CAUSE bit 10 is set exactly while I_STAT AND I_MASK AND 0x7FF is nonzero.
#pragma once

#include <cstdint>

struct IrqController {
  uint32_t i_stat;
  uint32_t i_mask;  // only the low 11 bits are ever stored
  uint32_t* cause;  // the CpuContext's CAUSE word, bound once at start-up
};
extern IrqController irq_ctl;

// Remembers CAUSE and brings bit 10 in line at once (null unbinds).
void irq_bind_cause(uint32_t* cause);
void irq_refresh_cause();
// Sets I_STAT bit (source mod 32), refreshes CAUSE and records the event.
void irq_raise(uint32_t source, uint32_t detail);

// Guest writes of I_STAT and I_MASK are the I/O map's (io_write_istat, io_write_imask in io_map.h).

// Power-on: I_STAT, I_MASK and the pacer's frame count to 0, delivery state reset.
void irq_reset();
