/*
 * Reads the value byte by byte, so an unaligned address works as well.
 */
#include "app/startup/startup_hooks.h"

#include "core/bus.h"

uint32_t guest_ram_peek(uint32_t address, uint32_t width) {
  const uint8_t* ram = bus_ram_base();
  const uint32_t size = bus_ram_size();
  if (ram == nullptr || size == 0 || width == 0) return 0;
  // The mask wraps correctly only for a power-of-two RAM size.
  const uint32_t offset = address & (size - 1);
  uint32_t value = 0;
  for (uint32_t i = 0; i < width && i < 4; ++i) value |= uint32_t(ram[(offset + i) & (size - 1)]) << (8 * i);
  return value;
}
