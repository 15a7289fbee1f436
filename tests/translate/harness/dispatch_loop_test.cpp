// The BIOS dispatch loop over a table of its own: trampolines of both forms stepped over with their cycles,
// the kernel's ROM copy looked up under its RAM key, the return test of a nested dispatch, and a bail.
#include <gtest/gtest.h>

#include <cstring>

#include "fake_runtime.h"
#include "guest/bios_dispatch_loop.h"

namespace {

uint32_t called[4];

void fn_5e0(CpuContext* ctx) {
  ++called[0];
  ctx->pc = 0;  // nothing further to run
}
void fn_548(CpuContext* ctx) {
  ++called[1];
  ctx->pc = 0;
}
// Returns to the expected address with the stack as it found it.
void fn_600(CpuContext* ctx) {
  ++called[2];
  ctx->pc = ctx->gpr[31];
}
// Leaves with pc 0 although the caller expects a return to 0x700: a bail to r31.
void fn_610(CpuContext* ctx) {
  ++called[3];
  ctx->gpr[31] = 0x620;
  ctx->pc = 0;
}
void fn_620(CpuContext* ctx) { ctx->pc = 0x700; }

const BiosFunctionEntry kTable[] = {
    {0x548, 0, fn_548}, {0x5E0, 0, fn_5e0}, {0x600, 0, fn_600}, {0x610, 0, fn_610}, {0x620, 0, fn_620},
};
const BiosDispatchLayout kLayout = {kTable, 5, 0x1FC1E4D4u, 0x46A0u, 0x500u, 0, 0, 0, 0};

void put(uint32_t address, uint32_t word) { std::memcpy(&fake.ram[address], &word, 4); }

class DispatchLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_power_on(std::vector<uint8_t>(0x80000), std::vector<uint8_t>(0x800));
    ctx_ = CpuContext{};
    fake_bind(&ctx_);
    ctx_.gpr[29] = 0x801FFF00u;
    std::memset(called, 0, sizeof called);
    bail_first_count = bail_resolved_count = bail_flattened_count = 0;
  }
  CpuContext ctx_;
};

TEST_F(DispatchLoop, ShortTrampolineIsSteppedOver) {
  put(0xB0, 0x240805E0u);  // ADDIU t0, r0, 0x5E0
  put(0xB4, 0x01000008u);  // JR t0
  put(0xB8, 0);
  put(0xBC, 0);
  gen::bios_dispatch_loop(&ctx_, 0xB0, 0, kLayout);
  EXPECT_EQ(called[0], 1u);
  EXPECT_EQ(ctx_.gpr[8], 0x5E0u);
  EXPECT_EQ(fake.fetches, 3u);
  EXPECT_EQ(cycle_clock.cycle + cycle_clock.batch, 3u);  // three single-cycle steps
}

TEST_F(DispatchLoop, LongTrampolineIsSteppedOver) {
  put(0xA0, 0x3C080000u);  // LUI t0, 0
  put(0xA4, 0x250805E0u);  // ADDIU t0, t0, 0x5E0
  put(0xA8, 0x01000008u);  // JR t0
  put(0xAC, 0);
  gen::bios_dispatch_loop(&ctx_, 0xA0, 0, kLayout);
  EXPECT_EQ(called[0], 1u);
  EXPECT_EQ(ctx_.gpr[8], 0x5E0u);
  EXPECT_EQ(fake.fetches, 4u);
}

TEST_F(DispatchLoop, OtherWordsAtATrampolineGoThroughTheTable) {
  put(0xB0, 0x12345678u);
  gen::bios_dispatch_loop(&ctx_, 0xB0, 0, kLayout);
  EXPECT_EQ(called[0], 0u);
  EXPECT_EQ(fake.fault, "dispatch to an address without code");  // no row, no taker in the runtime
}

TEST_F(DispatchLoop, KernelRomCopyIsLookedUpUnderItsRamKey) {
  gen::bios_dispatch_loop(&ctx_, 0xBFC1E51Cu, 0, kLayout);
  EXPECT_EQ(called[1], 1u);
  EXPECT_EQ(bios_last_static_key, 0x548u);
}

TEST_F(DispatchLoop, UntilReturnsAtTheExpectedAddressWithItsOwnStack) {
  ctx_.gpr[31] = 0x700;
  gen::bios_dispatch_loop(&ctx_, 0x600, 0x700, kLayout);
  EXPECT_EQ(called[2], 1u);
  EXPECT_EQ(ctx_.pc, 0u);
  EXPECT_EQ(bios_dispatch_depth, 0);
}

TEST_F(DispatchLoop, APcOfZeroWithAnotherReturnAddressBails) {
  ctx_.gpr[31] = 0x700;
  gen::bios_dispatch_loop(&ctx_, 0x610, 0x700, kLayout);
  EXPECT_EQ(called[3], 1u);
  EXPECT_EQ(bail_first_count, 1u);
  EXPECT_EQ(bail_flattened_count, 1u);  // the outermost activation continued at r31
  EXPECT_EQ(ctx_.pc, 0u);               // and 0x620 then reached the expected return
  EXPECT_EQ(bail_pending, 0u);
}

}  // namespace
