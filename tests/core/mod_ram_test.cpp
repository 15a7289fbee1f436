/*
 * Checks the two arenas that extend guest memory, both through their allocator and through the bus
 * that routes addresses into them. Each Machine test starts with empty arenas, so the expected
 * addresses follow from that test's own allocations. Only the allocated part of an arena answers
 * on the bus, which is why the tests probe both sides of its end.
 */
#include "core/machine_fixture.h"

#include <cstring>

#include "base/fnv1a.h"

namespace {

TEST_F(Machine, ExpansionArenaAllocation) {
  EXPECT_EQ(mod_ram_alloc_exp(16, 3), 0u);          // not a power of two
  EXPECT_EQ(mod_ram_alloc_exp(16, 8192), 0u);       // above 4096
  EXPECT_EQ(mod_ram_alloc_exp(0, 0), 0u);           // nothing to allocate
  EXPECT_EQ(mod_ram_alloc_exp(5, 0), 0x9F000000u);
  EXPECT_EQ(mod_ram_alloc_exp(16, 0), 0x9F000005u);
  // 5 + 16 bytes leave the next free offset at 0x15; aligning to 8 gives 0x18, and the block ends
  // at 0x28.
  EXPECT_EQ(mod_ram_alloc_exp(16, 8), 0x9F000018u);  // the alignment gap is never handed out
  EXPECT_EQ(mod_ram_exp_used(), 0x28u);
  // A refused request must not move the used count.
  EXPECT_EQ(mod_ram_alloc_exp(0x100000, 0), 0u);
  EXPECT_EQ(mod_ram_exp_used(), 0x28u);
}

TEST_F(Machine, HighArenaAllocationAndRouting) {
  EXPECT_EQ(mod_ram_alloc_high(0x800000, 0), 0x80800000u);
  // The previous request filled the arena, so even one byte fails; the power-on below empties it
  // again.
  EXPECT_EQ(mod_ram_alloc_high(1, 0), 0u);
  power_on_machine();
  mod_ram_reset();
  ASSERT_EQ(mod_ram_alloc_high(0x100, 0), 0x80800000u);
  bus_write32(0x808000FC, 0x12345678);
  EXPECT_EQ(bus_read32(0x808000FC), 0x12345678u);
  EXPECT_EQ(bus_read32(0x00800100), 0u);
  EXPECT_TRUE(mod_ram_high_contains(0x008000FC, 4));
  // 0xFE + 4 passes the 0x100 allocated bytes, whereas 0xFC + 4 ends exactly there.
  EXPECT_FALSE(mod_ram_high_contains(0x008000FE, 4));
  EXPECT_FALSE(mod_ram_high_contains(0x80800000, 0));
}

TEST_F(Machine, ExpansionArenaShadowsAllOnes) {
  ASSERT_EQ(mod_ram_alloc_exp(8, 0), 0x9F000000u);
  EXPECT_EQ(bus_read32(0x1F000000), 0u);  // allocated memory is zeroed
  bus_write16(0xBF000006, 0xABCD);
  EXPECT_EQ(bus_read16(0x1F000006), 0xABCDu);
  // Offset 6 plus 4 bytes exceeds the 8 allocated.
  EXPECT_EQ(bus_read32(0x1F000006), 0xFFFFFFFFu);  // not wholly inside the used part
}

TEST_F(Machine, WordOffsetsHonourTheHighArena) {
  // With nothing allocated the address folds into 2 MB: 0x812340 becomes 0x012340.
  EXPECT_EQ(bus_word_offset(0x80812340), 0x012340u);
  ASSERT_NE(mod_ram_alloc_high(0x12344, 0), 0u);
  EXPECT_EQ(bus_word_offset(0x80812340), 0x812340u);
  EXPECT_EQ(bus_word_offset(0x80812343), 0x812340u);
  EXPECT_EQ(bus_dma_word_offset(0x00812340), 0x812340u);
  // Offset 0x112340 lies past the 0x12344 allocated bytes, so this address still folds.
  EXPECT_EQ(bus_dma_word_offset(0x00912340), 0x112340u);
}

TEST_F(Machine, LayoutTag) {
  EXPECT_EQ(mod_ram_layout_tag(), 0u);
  ASSERT_NE(mod_ram_alloc_high(0x1000, 0), 0u);
  EXPECT_EQ(mod_ram_layout_tag(), 0x4D4F5402u);
}

TEST(Fnv1a, PublishedVectorsWithStandardBasis) {
  // With no bytes to mix in, the result is the starting basis itself.
  EXPECT_EQ(fnv1a64("", 0), 0xCBF29CE484222325ull);
  EXPECT_EQ(fnv1a64("a", 1), 0xAF63DC4C8601EC8Cull);
  EXPECT_EQ(fnv1a64("foobar", 6), 0x85944171F73967E8ull);
  EXPECT_EQ(fnv1a32("a", 1), 0xE40C292Cu);
  EXPECT_EQ(fnv1a32("foobar", 6), 0xBF9CF968u);
}

TEST_F(Machine, ArenaHashUsesItsOwnBasis) {
  EXPECT_EQ(mod_ram_hash(), 0x14650FB0739D0383ull);
  ASSERT_NE(mod_ram_alloc_exp(16, 0), 0u);
  ASSERT_NE(mod_ram_alloc_high(8, 0), 0u);
  for (int i = 0; i < 6; ++i) bus_write8(0x1F000000 + i, static_cast<uint8_t>("foobar"[i]));
  EXPECT_EQ(mod_ram_hash(), 0x6E25703BA042FC42ull);
}

TEST_F(Machine, BiosLoadLeavesArenas) {
  ASSERT_NE(mod_ram_alloc_exp(4, 0), 0u);
  // The 4-byte allocation holds exactly this word, so it must survive the load both in content and
  // in routing.
  bus_write32(0x1F000000, 0x5A5A5A5A);
  static const std::string rom = write_temp_file("arena.rom", std::vector<uint8_t>(BUS_ROM_SIZE));
  bios_load(rom.c_str());
  EXPECT_EQ(bus_read32(0x1F000000), 0x5A5A5A5Au);
}

}  // namespace
