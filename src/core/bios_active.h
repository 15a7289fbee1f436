// The runtime's record of the active BIOS backend's image descriptor: the kernel-bless check, the BIOS-call
// shortcuts and the title rules read it. Activation of a backend fills it.
#pragma once

#include <cstdint>

struct ActiveBiosImage {
  bool active = false;
  uint32_t kbless_ram_lo = 0;
  uint32_t kbless_ram_hi = 0;
  uint32_t kbless_rom_off = 0;
  uint32_t shell_entry_phys = 0;
  uint32_t deliver_event_ret = 0;
  uint32_t crc32 = 0;
};

const ActiveBiosImage& bios_active_image();
void bios_active_set_image(const ActiveBiosImage& image);
void bios_active_clear();
