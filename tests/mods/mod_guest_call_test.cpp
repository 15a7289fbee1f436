// Guest calls for mods, run interpreted on a powered machine: the result register, the registers put back,
// and the cycle budget used up or not. Also the instruction-site and dispatch hooks met by a running guest
// program.
#include <gtest/gtest.h>

#include "core/cpu_context.h"
#include "core/machine_fixture.h"
#include "core/mips_encode.h"
#include "core/timing.h"
#include "mod_runtime_support.h"
#include "mods/runtime/mod_host_services.h"

namespace {

using namespace mips;

constexpr uint32_t kFunction = 0x80100000u;
constexpr uint32_t kReturn = 0x80001000u;

class ModGuestCall : public testing::Test {
 protected:
  void SetUp() override {
    modrt_test::ModRuntime::reset();
    power_on_machine();
    cpu_context_init(&ctx);
    cpu_context_bind(&ctx);
    ctx.cop0[COP0_SR] = 0;
  }
  void TearDown() override {
    // The bus and the interrupt controller must not keep pointers into this test's context.
    irq_bind_cause(nullptr);
    bus_bind_status_word(nullptr);
    modrt_test::ModRuntime::reset();
  }
  static void put(uint32_t address, std::initializer_list<uint32_t> words) {
    for (uint32_t w : words) {
      bus_write32(address, w);
      address += 4;
    }
  }
  // v0 = a0 + a1 + a2 + a3 after a loop of `turns` iterations, each reading the interrupt status register (an
  // I/O read brings the clock up to date, so a used-up budget is seen while the function runs).
  static void put_function(int32_t turns) {
    put(kFunction, {lui(at, 0x1F80), addiu(t0, zero, turns), lw(t1, 0x1070, at), addiu(t0, t0, -1),
                    bne(t0, zero, -3), nop(), addu(v0, a0, a1), addu(v0, v0, a2), addu(v0, v0, a3), jr(ra), nop()});
  }
  // Bound to the bus, the interrupt controller and diagnostics, which keep the pointer: it lives for the whole
  // run.
  static CpuContext& bound_context() {
    static CpuContext c;
    return c;
  }
  CpuContext& ctx = bound_context();
};

TEST_F(ModGuestCall, ResultAndRegistersPutBack) {
  put_function(3);
  ctx.gpr[4] = 0xAAAA;
  ctx.gpr[31] = 0x12345678u;
  ctx.hi = 7;
  ctx.pc = 0x80200000u;
  EXPECT_EQ(mod_guest_call(&ctx, kFunction, kReturn, 1, 2, 3, 4), 10u);
  EXPECT_EQ(ctx.gpr[4], 0xAAAAu);
  EXPECT_EQ(ctx.gpr[8], 0u);
  EXPECT_EQ(ctx.gpr[31], 0x12345678u);
  EXPECT_EQ(ctx.hi, 7u);
  EXPECT_EQ(ctx.pc, 0x80200000u);
}

TEST_F(ModGuestCall, BudgetUsedUpOrNot) {
  struct Row {
    int32_t turns;
    uint32_t budget;
    bool exhausted;
  };
  for (const Row& r : {Row{2, 100000, false}, Row{20000, 50, true}}) {
    put_function(r.turns);
    const uint64_t before = timing_now();
    bool exhausted = !r.exhausted;
    uint64_t cycles = 0;
    EXPECT_EQ(mod_guest_call_timed(&ctx, kFunction, kReturn, 1, 2, 3, 4, r.budget, &exhausted, &cycles), 10u);
    EXPECT_EQ(exhausted, r.exhausted) << r.turns << " cycles " << cycles;
    EXPECT_GT(cycles, 0u) << r.turns;
    // Unused budget puts the clock back; a used-up one leaves it advanced.
    EXPECT_EQ(timing_now() == before, !r.exhausted) << r.turns;
    if (r.exhausted) {
      EXPECT_GE(cycles, r.budget);
    }
  }
  put_function(2);
  bool exhausted = true;
  EXPECT_EQ(mod_guest_call_budget(&ctx, kFunction, kReturn, 5, 0, 0, 0, 100000, &exhausted), 5u);
  EXPECT_FALSE(exhausted);
}

}  // namespace
