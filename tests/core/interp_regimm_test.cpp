// REGIMM branches as the interpreter runs them, one table for the single-step path and the decoded-block
// path: every rt value is a branch on rt bit 0, and only rt 0x10 and 0x11 write the link.
#include <gtest/gtest.h>

#include "core/cpu_context.h"
#include "core/interpreter.h"
#include "core/machine_fixture.h"
#include "core/mips_encode.h"

namespace {

constexpr uint32_t kPc = 0x80010000u;
constexpr uint32_t kTarget = kPc + 4 + 4 * 4;
constexpr uint32_t kRaBefore = 0x12345678u;

struct RegimmCase {
  uint32_t rt;
  int32_t value;  // in a0, the compared register
  bool taken;
  bool link;
};

const RegimmCase kCases[] = {
    {0x00, -1, true, false}, {0x00, 0, false, false}, {0x01, 0, true, false},  {0x01, -5, false, false},
    {0x02, -1, true, false}, {0x03, 7, true, false},  {0x0E, 3, false, false}, {0x0F, -3, false, false},
    {0x10, -1, true, true},  {0x10, 1, false, true},  {0x11, 1, true, true},   {0x11, -1, false, true},
    {0x12, -1, true, false}, {0x13, 0, true, false},  {0x18, 2, false, false}, {0x1F, 2, true, false},
};

class InterpRegimm : public testing::Test {
 protected:
  void SetUp() override {
    power_on_machine();
    cpu_context_init(&ctx);
    cpu_context_bind(&ctx);
    ctx.cop0[COP0_SR] = 0;
  }
  void place(const RegimmCase& c) {
    bus_write32(kPc, (1u << 26) | (mips::a0 << 21) | (c.rt << 16) | 4u);
    bus_write32(kPc + 4, mips::addiu(mips::v0, mips::zero, 1));  // the delay slot
    interp_block_cache_flush();
    ctx.gpr[mips::a0] = static_cast<uint32_t>(c.value);
    ctx.gpr[mips::ra] = kRaBefore;
    ctx.gpr[mips::v0] = 0;
    ctx.pc = 0;
  }
  void check(const RegimmCase& c, uint32_t continuation) {
    EXPECT_EQ(continuation, c.taken ? kTarget : kPc + 8);
    EXPECT_EQ(ctx.gpr[mips::ra], c.link ? kPc + 8 : kRaBefore);
    EXPECT_EQ(ctx.gpr[mips::v0], 1u);  // the delay slot ran
  }
  CpuContext ctx{};
};

TEST_F(InterpRegimm, SingleStep) {
  for (const RegimmCase& c : kCases) {
    SCOPED_TRACE(testing::Message() << "rt 0x" << std::hex << c.rt << " a0 " << std::dec << c.value);
    place(c);
    uint32_t next = 0;
    ASSERT_EQ(interp_execute(&ctx, kPc, bus_read32(kPc), &next), 1);
    check(c, ctx.pc);
  }
}

TEST_F(InterpRegimm, DecodedBlock) {
  for (const RegimmCase& c : kCases) {
    if (c.link) continue;  // the block path leaves links to the single step
    SCOPED_TRACE(testing::Message() << "rt 0x" << std::hex << c.rt << " a0 " << std::dec << c.value);
    place(c);
    uint32_t next = 0, executed = 0;
    ASSERT_EQ(interp_run_block(&ctx, kPc, 2, &next, &executed), 1);  // a transfer: pc holds where to go
    EXPECT_EQ(executed, 2u);
    check(c, ctx.pc);
  }
}

}  // namespace
