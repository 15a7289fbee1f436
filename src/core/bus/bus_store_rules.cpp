#include "core/bus/bus_store_rules.h"

#include <cstdlib>
#include <cstring>

#include "core/bios_active.h"
#include "core/bus.h"
#include "platform/env_switch.h"

namespace {

bool contains(const uint32_t* list, size_t n, uint32_t pc) {
  for (size_t i = 0; i < n; ++i) {
    if (list[i] == pc) return true;
  }
  return false;
}

bool card_guard_enabled() {
  static const bool on = env_begins_with_one("PSX_KELP_CARD_EVCB_PROTECT");
  return on;
}

uint32_t ram_word(uint32_t off) {
  uint32_t v = 0;
  std::memcpy(&v, bus_ram_base() + off, 4);
  return v;
}

// A ready memory-card event control block whose status the kernel is about to set back to enabled.
bool ready_card_event(uint32_t b) {
  if (b < 4 || b > 0x7FFFF7u || b + 12 > bus_ram_size()) return false;
  if (ram_word(b) != 0x4000u || ram_word(b - 4) != 0xF0000011u || ram_word(b + 8) != 0x2000u) return false;
  const uint32_t mode = ram_word(b + 4);
  return mode == 0x4u || mode == 0x100u || mode == 0x200u || mode == 0x2000u || mode == 0x8000u;
}

}  // namespace

bool title_bios_is_x() {
  const ActiveBiosImage& img = bios_active_image();
  return img.active && img.crc32 == kCoreTitleProfile.bios_x_crc32;
}

bool title_code_intact(uint32_t pc) {
  const CoreTitleProfile& t = kCoreTitleProfile;
  const uint32_t off = pc & 0x1FFFFFFFu & bus_ram_mask();
  uint32_t rom_off;
  if (off < 0x10000u) rom_off = off + t.low_rom_delta;
  else if (off >= t.high_code_start) rom_off = off - t.high_rom_delta;
  else return false;
  if ((off & 3u) != 0 || off + 4 > bus_ram_size() || rom_off + 4 > BUS_ROM_SIZE) return false;
  uint32_t rom = 0;
  std::memcpy(&rom, bus_rom_base() + rom_off, 4);
  return ram_word(off) == rom;
}

bool bus_store_suppressed(uint32_t b, uint32_t value) {
  const CoreTitleProfile& t = kCoreTitleProfile;
  const uint32_t pc = last_store_pc;
  if (b <= 15 && pc == t.low_vector_store_pc && title_bios_is_x() && title_code_intact(pc)) return true;
  if (b == 0) {
    // The ROM pcs belong to BIOS X and the game pcs to the original title: on any other BIOS or title the
    // same addresses hold unrelated code whose stores must land.
    if (contains(t.null_store_rom_pcs, 4, pc) && title_bios_is_x()) return true;
    if (contains(t.null_store_title_pcs, 2, pc) && title_is_original()) return true;
    if (contains(t.null_store_kernel_pcs, 4, pc) && title_bios_is_x() && title_code_intact(pc)) return true;
  }
  if (pc == t.card_event_store_pc && value == 0x2000u && card_guard_enabled() && title_bios_is_x() &&
      title_code_intact(pc) && ready_card_event(b)) {
    return true;
  }
  return false;
}
