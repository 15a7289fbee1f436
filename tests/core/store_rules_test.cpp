/*
 * Checks when a word store to address 0 is dropped, which turns on the pc of the storing
 * instruction, whether game entry was reached, the title and the active BIOS image. The table test
 * seeds the word, sets those conditions, stores again and reads back which value stayed. A
 * separate test covers the kernel pc, where the RAM code must also match the ROM.
 */
#include "core/machine_fixture.h"

namespace {

struct RuleCase {
  const char* what;
  uint32_t pc;
  bool game_entry;
  bool bios_x;
  bool original_title;
  bool dropped;
};

class StoreRules : public testing::TestWithParam<RuleCase> {};

TEST_P(StoreRules, NullStores) {
  const RuleCase& c = GetParam();
  power_on_machine();
  // Seeded before the conditions and the pc are set, so a dropped second store shows as this value
  // surviving.
  bus_write32(0x80000000, 0x11111111);
  bus_write32(0x80056EB4, 0xDEAD);  // the kernel copy no longer matches the (zero) ROM
  game_entry_set_reached(c.game_entry);
  title_set_original(c.original_title);
  if (c.bios_x) {
    ActiveBiosImage img;
    img.active = true;
    img.crc32 = kCoreTitleProfile.bios_x_crc32;
    bios_active_set_image(img);
  }
  last_store_pc = c.pc;
  bus_write32(0x80000000, 0x22222222);
  EXPECT_EQ(bus_read32(0), c.dropped ? 0x11111111u : 0x22222222u) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Pcs, StoreRules,
    testing::Values(
        RuleCase{"title pc on the original title", 0x80012434, true, false, true, true},
        RuleCase{"title pc before game entry", 0x80012434, false, false, true, false},
        RuleCase{"title pc on our own title", 0x80012434, true, true, false, false},
        RuleCase{"second title pc", 0x800125AC, true, false, true, true},
        RuleCase{"ROM pc on BIOS X", 0xBFC04E90, true, true, false, true},
        RuleCase{"ROM pc on our BIOS", 0xBFC04E90, true, false, true, false},
        RuleCase{"ROM pc on our BIOS, other", 0xBFC0D634, true, false, false, false},
        RuleCase{"kernel pc without intact code", 0x80056EB4, true, true, false, false},
        RuleCase{"unrelated pc", 0x80010000, true, true, true, false}), NameByWhat());

TEST_F(Machine, KernelPcWithIntactCodeOnBiosX) {
  // The kernel copy at 0x56EB4 came from ROM offset 0x56EB4 - 0x18000.
  const uint32_t pc = 0x80056EB4, rom_off = 0x56EB4 - 0x18000;
  // The lambda gets a word index, not a byte offset: 0x3EEB4 / 4 = 0xFBAD holds the instruction,
  // and every other ROM word is zero.
  power_on_machine(false, rom_image([&](uint32_t i) { return i == rom_off / 4 ? 0xAC200000u : 0u; }));
  bus_write32(0x80056EB4, 0xAC200000);
  ActiveBiosImage img;
  img.active = true;
  img.crc32 = kCoreTitleProfile.bios_x_crc32;
  bios_active_set_image(img);
  game_entry_set_reached(true);
  bus_write32(0x80000000, 1);  // before the pc is set: written
  last_store_pc = pc;
  bus_write32(0x80000000, 2);
  EXPECT_EQ(bus_read32(0), 1u);
  bus_write16(0x80000000, 3);  // only word stores are suppressed
  // The halfword replaces the low half of the kept 1, whose upper half is zero, so the whole word
  // reads 3.
  EXPECT_EQ(bus_read32(0), 3u);
}

}  // namespace
