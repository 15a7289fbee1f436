// What the mod runtime's install leaves behind the faces below it that the enhancements read through: guest
// transforms are read and stored with the mod runtime's own reads and stores.
#include <gtest/gtest.h>

#include "core/bus.h"
#include "enhance/guest_transform.h"
#include "mods/mod_memory.h"

namespace {

TEST(ModsFaces, GuestTransformsGoThroughTheModRuntimesMemory) {
  EXPECT_EQ(guest_value_slots.read16, &mod_read16);
  EXPECT_EQ(guest_value_slots.read32, &mod_read32);
  EXPECT_EQ(guest_value_slots.write16, &mod_write16);
  EXPECT_EQ(guest_value_slots.write32, &mod_write32);
  bus_power_on_memory();
  const GuestMatrix m{{{4096, 0, 0}, {0, -4096, 0}, {0, 0, 4096}}, {1, -2, 0x12345678}};
  guest_matrix_write(0x80100000u, m, true);
  EXPECT_EQ(bus_read16(0x80100008u), 0xF000u);
  EXPECT_EQ(bus_read32(0x8010001Cu), 0x12345678u);
  GuestMatrix back{};
  guest_matrix_read(0x80100000u, &back);
  EXPECT_EQ(back.m[1][1], -4096);
  EXPECT_EQ(back.t[1], -2);
}

}  // namespace
