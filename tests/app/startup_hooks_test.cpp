/*
 * Checks that guest_ram_peek builds little-endian values from the top of guest RAM through several
 * address mirrors, and gives 0 for a zero width or when no RAM exists.
 */
#include "app/startup/startup_hooks.h"

#include "app/temp_folder.h"
#include "core/bios_image.h"
#include "core/bus.h"

namespace {

using StartupHooksTest = TempFolderTest;

TEST_F(StartupHooksTest, GuestRamPeek) {
  if (bus_ram_base() == nullptr || bus_ram_size() == 0) {
    EXPECT_EQ(guest_ram_peek(0x80000000u, 4), 0u);
  }
  std::ofstream(dir_ / "rom.bin", std::ios::binary) << std::string(524288, '\0');
  bios_load((dir_ / "rom.bin").c_str());
  ASSERT_NE(bus_ram_base(), nullptr);
  const uint32_t size = bus_ram_size();
  ASSERT_EQ(size, 0x200000u);
  uint8_t* ram = bus_ram_base();
  // Offset 0x1FFFFC now holds 78 56 34 12: four bytes read as 0x12345678, the last two as 0x1234.
  ram[size - 4] = 0x78;
  ram[size - 3] = 0x56;
  ram[size - 2] = 0x34;
  ram[size - 1] = 0x12;
  EXPECT_EQ(guest_ram_peek(0x801FFFFEu, 2), 0x1234u);
  EXPECT_EQ(guest_ram_peek(0x801FFFFCu, 4), 0x12345678u);
  EXPECT_EQ(guest_ram_peek(0x001FFFFFu, 1), 0x12u);
  EXPECT_EQ(guest_ram_peek(0xA07FFFFEu, 2), 0x1234u);  // mirrors wrap to the RAM size
  EXPECT_EQ(guest_ram_peek(0x801FFFFCu, 0), 0u);
}

}  // namespace
