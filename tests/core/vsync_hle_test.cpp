/*
 * Calls the native replica of a guest VSync routine and checks that it either does the routine's
 * whole work or declines and leaves the call to generated code. The fixture registers the routine
 * with four guest variables and fills them with a layout the replica accepts; tests then spoil one
 * condition at a time. Registration and counters are global, hence the reset on both sides of a
 * test.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/vsync_hle.h"
#include "guest_handler_fixture.h"

namespace {

constexpr uint32_t kFunc = 0x80030000u;
constexpr uint32_t kCounter = 0x80090100u, kGpuPtr = 0x80090104u, kTimerPtr = 0x80090108u,
                   kTimerCache = 0x8009010Cu;

class VsyncHle : public GuestMachine {
 protected:
  void SetUp() override {
    GuestMachine::SetUp();
    vsync_hle_reset();
    vsync_hle_register(kFunc, kCounter, kGpuPtr, kTimerPtr, kTimerCache);
    bus_write32(kCounter, 42);
    bus_write32(kGpuPtr, 0x1F801814u);
    bus_write32(kTimerPtr, 0x1F801110u);
    bus_write32(kTimerCache, 0x55);
    // The first argument selects the mode: -1 is handled, while 0 makes the replica decline.
    ctx.gpr[4] = 0xFFFFFFFFu;
    ctx.gpr[29] = 0x801FFF00u;
    ctx.gpr[31] = 0x80012344u;
    ctx.gpr[16] = 0x1616;
    ctx.gpr[17] = 0x1717;
  }
  void TearDown() override {
    vsync_hle_reset();
    GuestMachine::TearDown();
  }
  std::string stats() {
    char buffer[1024];
    vsync_hle_stats_json(buffer, sizeof buffer);
    return buffer;
  }
};

TEST_F(VsyncHle, ReplicaReturnsCounterAndKeepsSavedRegisters) {
  const uint64_t before = timing_now();
  ASSERT_TRUE(vsync_hle_try_skip(&ctx, kFunc));
  EXPECT_EQ(ctx.gpr[2], 42u);
  EXPECT_EQ(ctx.pc, 0x80012344u);
  EXPECT_EQ(ctx.gpr[29], 0x801FFF00u);
  EXPECT_EQ(ctx.gpr[16], 0x1616u);
  EXPECT_EQ(ctx.gpr[17], 0x1717u);
  EXPECT_EQ(ctx.gpr[31], 0x80012344u);
  // A 32-byte frame with the return address at offset 24: 0x801FFF00 - 32 + 24 = 0x801FFEF8.
  EXPECT_EQ(bus_read32(0x801FFF00u - 32 + 24), 0x80012344u);  // the stack frame the routine writes
  EXPECT_GT(timing_now() - before, 20u);                       // instructions, loads and fetches cost time
  EXPECT_NE(stats().find("\"handled\":1"), std::string::npos);
}

TEST_F(VsyncHle, FallsBackToGeneratedCode) {
  // Not counted as a call, since the address is not the registered one; hence "calls" is 2 after
  // three attempts.
  EXPECT_FALSE(vsync_hle_try_skip(&ctx, kFunc + 4));  // another address
  ctx.gpr[4] = 0;
  EXPECT_FALSE(vsync_hle_try_skip(&ctx, kFunc));
  ctx.gpr[4] = 0xFFFFFFFFu;
  bus_write32(kTimerPtr, 0x1F801100u);
  EXPECT_FALSE(vsync_hle_try_skip(&ctx, kFunc));
  const std::string s = stats();
  EXPECT_NE(s.find("\"calls\":2,\"handled\":0,\"fallback_mode\":1,\"fallback_diagnostic\":0,\"fallback_layout\":1"),
            std::string::npos)
      << s;
}

TEST_F(VsyncHle, NoHorizonSkipWithoutCdLoading) {
  vsync_hle_horizon_any(true);
  const uint64_t before = timing_now();
  ASSERT_TRUE(vsync_hle_try_skip(&ctx, kFunc));
  EXPECT_LT(timing_now() - before, 200u);
  // Starting at 1 shows that the zeros below were written by vsync_hle_totals.
  uint64_t hits = 1, cycles = 1;
  vsync_hle_totals(&hits, &cycles);
  EXPECT_EQ(hits, 0u);
  EXPECT_EQ(cycles, 0u);
}

TEST_F(VsyncHle, SiteListsDedupeAndCap) {
  // Sixty distinct addresses meet a limit of 48. The extra list is counted apart, and its repeated
  // address counts once.
  for (uint32_t i = 0; i < 60; ++i) vsync_hle_add_site(0x80010000u + 4 * i);
  vsync_hle_add_site(0x80010000u);
  vsync_hle_add_site(0);
  vsync_hle_add_extra_site(0x80020000u);
  vsync_hle_add_extra_site(0x80020000u);
  const std::string s = stats();
  EXPECT_NE(s.find("\"horizon_sites\":48,"), std::string::npos) << s;
  EXPECT_NE(s.find("\"extra_horizon_sites\":1,"), std::string::npos) << s;
}

}  // namespace
