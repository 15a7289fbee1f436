// Our open BIOS, translated and linked into this program, boots a built disc through the drive: Init, GetStat,
// Setloc, ReadN and DMA channel 3 by polling, SYSTEM.CNF, the PS-X EXE from ISO9660, run to its end. With an
// empty drive or a disc without SYSTEM.CNF it stops with "no exe" as before.
#ifdef CV_BOOT_DISCS
#include <cstring>

#include "bundled_bios.h"
#include "controller_support.h"
#include "core/cpu_context.h"
#include "core/guest_dispatch.h"
#include "core/code_validity.h"
#include "core/guest_exceptions.h"
#include "guest/bios_backend.h"
#include "guest/runtime_interface.h"

namespace {

uint32_t word(uint32_t address) { return bus_read32(address); }

class DiscBoot : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(power_on_bundled_bios());  // the booted program runs interpreted
    cpu_context_init(&ctx_);
    cpu_context_bind(&ctx_);
    cdrom_shutdown();
  }
  void TearDown() override { cdrom_shutdown(); }
  void boot(const char* disc) {
    if (disc) cdrom_init((std::string(CV_BOOT_DISCS) + "/" + disc).c_str());
    ctx_.pc = 0xBFC00000u;
    sched_run(&ctx_);
  }
  CpuContext ctx_{};
};

class DiscBootImages : public DiscBoot, public testing::WithParamInterface<const char*> {};

TEST_P(DiscBootImages, BootsTheProgramThatSystemCnfNames) {
  boot(GetParam());
  EXPECT_EQ(sched_state.escape_code, static_cast<uint32_t>(SCHED_ESCAPE_END));
  EXPECT_EQ(word(0x8000E604u), 2u);  // program running
  EXPECT_EQ(word(0x80100000u), 0xC0DEu);
  EXPECT_EQ(word(0x80100004u), 0x801FFFF0u);  // the header's stack
  // The whole payload arrived.
  const std::vector<uint8_t> exe = read_file_bytes(CV_BOOT_PROBE_EXE);
  ASSERT_GT(exe.size(), 0x800u);
  uint32_t t_addr = 0, t_size = 0, pc = 0;
  std::memcpy(&pc, exe.data() + 16, 4);
  std::memcpy(&t_addr, exe.data() + 24, 4);
  std::memcpy(&t_size, exe.data() + 28, 4);
  ASSERT_GT(t_size, 2048u * 3);
  EXPECT_EQ(word(0x8000E614u), pc);
  std::vector<uint8_t> ram(t_size);
  for (uint32_t i = 0; i < t_size; i += 4) {
    const uint32_t v = word(t_addr + i);
    std::memcpy(ram.data() + i, &v, 4);
  }
  EXPECT_EQ(0, std::memcmp(ram.data(), exe.data() + 0x800, t_size));
  EXPECT_EQ(word(0x80100008u), 1000u ^ 0x5A5A0000u);
  // The drive was left paused with its interrupt acknowledged.
  EXPECT_EQ(cdrom_read_register(0x1F801800u) & 0x80, 0);
}

INSTANTIATE_TEST_SUITE_P(Images, DiscBootImages, testing::Values("boot.cue", "boot.chd", "boot.bin"));

TEST_F(DiscBoot, EmptyDriveKeepsTheNoExeStop) {
  boot(nullptr);
  EXPECT_EQ(sched_state.escape_code, static_cast<uint32_t>(SCHED_ESCAPE_END));
  EXPECT_EQ(word(0x8000E604u), 4u);
  EXPECT_EQ(word(0x80100000u), 0u);
}

TEST_F(DiscBoot, DiscWithoutSystemCnfKeepsTheNoExeStop) {
  boot("nocnf.cue");
  EXPECT_EQ(sched_state.escape_code, static_cast<uint32_t>(SCHED_ESCAPE_END));
  EXPECT_EQ(word(0x8000E604u), 4u);
  EXPECT_EQ(word(0x80100000u), 0u);
}

TEST_F(DiscBoot, AStagedProgramStillWinsOverTheDisc) {
  const std::vector<uint8_t> exe = read_file_bytes(CV_BOOT_PROBE_EXE);
  std::memcpy(bus_ram_base() + 0x180000, exe.data(), exe.size());
  boot(nullptr);
  EXPECT_EQ(word(0x8000E604u), 2u);
  EXPECT_EQ(word(0x80100000u), 0xC0DEu);
}

}  // namespace
#endif
