/*
 * Checks that loading a BIOS image ends the process with an exact message when the file is missing
 * or too short, and otherwise leaves the machine in a fresh state. Loaded images are judged by the
 * sum of their words, while RAM, scratchpad and I/O registers are dirtied and must read zero after
 * the next power-on.
 */
#include "core/machine_fixture.h"

#include "core/io_map.h"

namespace {

TEST(BiosLoadDeathTest, MissingFile) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string path = testing::TempDir() + "/cv_no_such_bios.bin";
  EXPECT_EXIT(bios_load(path.c_str()), testing::ExitedWithCode(1),
              "^FATAL: cannot open BIOS file: " + path + "\n$");
}

TEST(BiosLoadDeathTest, ShortFile) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // One byte under the required 524288. The exit happens in a child process, so the parent still
  // reaches the removal of the file.
  const std::string path = write_temp_file("short.rom", std::vector<uint8_t>(524287, 0x11));
  EXPECT_EXIT(bios_load(path.c_str()), testing::ExitedWithCode(1),
              "^FATAL: BIOS file .*short\\.rom is 524287 bytes \\(expected 524288\\)\n$");
  std::remove(path.c_str());
}

TEST(BiosLoadDeathTest, EmptyFile) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string path = write_temp_file("empty.rom", {});
  EXPECT_EXIT(bios_load(path.c_str()), testing::ExitedWithCode(1), "is 0 bytes \\(expected 524288\\)");
  std::remove(path.c_str());
}

struct SumCase {
  const char* what;
  uint32_t (*fill)(uint32_t);
  uint32_t sum;
};

class BiosWordSum : public testing::TestWithParam<SumCase> {};

TEST_P(BiosWordSum, SumsLittleEndianWords) {
  power_on_machine(false, rom_image(GetParam().fill));
  EXPECT_EQ(bios_loaded_wordsum(), GetParam().sum) << GetParam().what;
}

// The sum is kept modulo 2^32. For the index image, 0 + 1 + ... + 131071 is 0x1FFFF0000, which
// leaves 0xFFFF0000.
INSTANTIATE_TEST_SUITE_P(
    Images, BiosWordSum,
    testing::Values(SumCase{"zeros", [](uint32_t) { return 0u; }, 0},
                    SumCase{"one word", [](uint32_t i) { return i == 0 ? 0xFFFFFFFFu : 0u; }, 0xFFFFFFFFu},
                    SumCase{"wraps", [](uint32_t) { return 0x00010000u; }, 0},  // 131072 x 0x10000 = 2^33
                    SumCase{"index", [](uint32_t i) { return i; }, 0x1FFFF0000u & 0xFFFFFFFFu}), NameByWhat());

TEST(BiosLoad, LongerFileUsesItsFirstBytes) {
  std::vector<uint8_t> big = rom_image([](uint32_t i) { return i == 1 ? 7u : 0u; });
  // The padding is non-zero, so reading past the first BUS_ROM_SIZE bytes would change the sum
  // from 7.
  big.resize(BUS_ROM_SIZE + 100, 0xEE);
  const std::string path = write_temp_file("long.rom", big);
  bios_load(path.c_str());
  EXPECT_EQ(bios_loaded_wordsum(), 7u);
  EXPECT_EQ(bus_read32(0xBFC00004), 7u);
  std::remove(path.c_str());
}

TEST(BiosLoad, FixesRamSizeAndClearsMemoryEachTime) {
  power_on_machine(true);
  EXPECT_EQ(bus_ram_size(), 0x800000u);
  EXPECT_TRUE(bus_ram_is_8mb());
  bus_write32(0x80000010, 1);
  // With 8 MiB this is a separate location and reads 0. In a 2 MiB machine it would mirror
  // 0x80000010 and read back the 1.
  EXPECT_EQ(bus_read32(0x00200010), 0u);
  bus_write32(0x1F800000, 2);
  power_on_machine(false);
  EXPECT_EQ(bus_ram_size(), 0x200000u);
  EXPECT_EQ(bus_read32(0x80000010), 0u);
  EXPECT_EQ(bus_read32(0x1F800000), 0u);
}

TEST(BiosLoad, ResetsIoRegistersAndInterruptController) {
  power_on_machine();
  bus_write32(0x1F801000, 0x1F000000);
  bus_write32(0x1F801060, 0x00000B88);
  // A raised interrupt and a non-zero mask give the second power-on something to clear.
  irq_raise(2, 0);
  bus_write32(0x1F801074, 0x7FF);
  uint32_t cause = 0x400;
  irq_bind_cause(&cause);
  power_on_machine();
  EXPECT_EQ(bus_read32(0x1F801000), 0u);
  EXPECT_EQ(bus_read32(0x1F801060), 0u);
  EXPECT_EQ(bus_read32(0x1F801070), 0u);
  EXPECT_EQ(bus_read32(0x1F801074), 0u);
}

}  // namespace
