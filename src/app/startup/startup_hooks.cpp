#include "app/startup/startup_hooks.h"

#include "app/frame/audio_handoff.h"
#include "core/bus.h"
#include "core/vblank.h"
#include "spu/spu_ports.h"

uint32_t guest_ram_peek(uint32_t address, uint32_t width) {
  const uint8_t* ram = bus_ram_base();
  const uint32_t size = bus_ram_size();
  if (ram == nullptr || size == 0 || width == 0) return 0;
  const uint32_t offset = address & (size - 1);
  uint32_t value = 0;
  for (uint32_t i = 0; i < width && i < 4; ++i) value |= uint32_t(ram[(offset + i) & (size - 1)]) << (8 * i);
  return value;
}

void startup_install_spu_hooks() {
  // The host frame owns the output mode (normal, muted, loading boost) and so the hooks' answers.
  spu_clock_set_callback(audio_handoff_clock_callback);
  spu_set_output_suppress_hook(audio_handoff_suppress_output);
  audio_handoff_clock_callback();
}
