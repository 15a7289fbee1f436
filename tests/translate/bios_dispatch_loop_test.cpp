// The BIOS dispatch loop's return rules on a small table of scripted host functions: when a guest call has
// returned (its stack pointer back, or the scratchpad switch), when a deeper recursion reaching the expected
// address runs on, and how a function that ends with `pc` 0 and a foreign r31 starts a bail that nested
// activations hand outwards until one whose expected return matches resolves it.
#include <gtest/gtest.h>

#include <vector>

#include "core/machine_fixture.h"
#include "core/cpu_context.h"
#include "core/guest_dispatch.h"
#include "guest/bios_dispatch_loop.h"
#include "guest/runtime_interface.h"

namespace {

// Run addresses of the scripted functions (plain RAM, above any game text linked into this program).
constexpr uint32_t kF = 0x80100000u;      // the function the test dispatches
constexpr uint32_t kE = 0x80100100u;      // the caller's expected return, which has code of its own
constexpr uint32_t kX = 0x80100200u;      // a foreign return address left in r31
constexpr uint32_t kInner = 0x80100300u;  // the function a nested activation dispatches
constexpr uint32_t kInnerE = 0x80100400u;
constexpr uint32_t kSp = 0x801FFF00u;
constexpr uint32_t kScratchSp = 0x1F8003F0u;

// What the function at kF does this time.
enum class Script {
  ReturnToE,        // pc = E, stack as at entry
  ZeroWithRaE,      // pc = 0, r31 = E
  ZeroWithForeign,  // pc = 0, r31 = X: a bail
  DeeperReachesE,   // pc = E with the stack 16 bytes deeper; E's code pops it and returns to E again
  ScratchSwitch,    // pc = E, r31 = E, stack moved into the scratchpad
  ZeroOnly,         // pc = 0 (for the loop without an expected return)
  Nested,           // dispatches kInner with expected return kInnerE in a nested activation
};

Script g_script = Script::ReturnToE;
std::vector<uint32_t> g_trail;  // run addresses of the functions called, in order
BiosDispatchLayout g_layout{};

void fn_f(CpuContext* ctx) {
  g_trail.push_back(kF);
  switch (g_script) {
    case Script::ReturnToE: ctx->pc = kE; break;
    case Script::ZeroWithRaE: ctx->gpr[31] = kE; ctx->pc = 0; break;
    case Script::ZeroWithForeign: ctx->gpr[31] = kX; ctx->pc = 0; break;
    case Script::DeeperReachesE: ctx->gpr[29] -= 16; ctx->pc = kE; break;
    case Script::ScratchSwitch: ctx->gpr[29] = kScratchSp; ctx->gpr[31] = kE; ctx->pc = kE; break;
    case Script::ZeroOnly: ctx->pc = 0; break;
    case Script::Nested:
      ctx->gpr[31] = kInnerE;
      gen::bios_dispatch_loop(ctx, kInner, kInnerE, g_layout);
      // A bail handed out by the nested activation left its continuation in pc.
      break;
  }
}

// The expected return's own code: pops what DeeperReachesE pushed and returns to E at the entry stack.
void fn_e(CpuContext* ctx) {
  g_trail.push_back(kE);
  ctx->gpr[29] += 16;
  ctx->pc = kE;
}

// The foreign return address: its code returns to E at the entry stack.
void fn_x(CpuContext* ctx) {
  g_trail.push_back(kX);
  ctx->pc = kE;
}

// The nested activation's function ends with pc 0 while r31 names the outer caller's return, not kInnerE.
void fn_inner(CpuContext* ctx) {
  g_trail.push_back(kInner);
  ctx->gpr[31] = kE;
  ctx->pc = 0;
}

const BiosFunctionEntry kTable[] = {
    {kF & 0x1FFFFFFFu, 0, fn_f},
    {kE & 0x1FFFFFFFu, 0, fn_e},
    {kX & 0x1FFFFFFFu, 0, fn_x},
    {kInner & 0x1FFFFFFFu, 0, fn_inner},
};

class BiosDispatchLoop : public testing::Test {
 protected:
  void SetUp() override {
    power_on_machine();
    cpu_context_init(&ctx_);
    cpu_context_bind(&ctx_);
    ctx_.cop0[COP0_SR] = 0;
    g_layout = BiosDispatchLayout{kTable, 4, 0, 0, 0, 0, 0, 0, 0};
    g_trail.clear();
    bios_dispatch_depth = 0;
    bail_pending = 0;
    bail_first_count = bail_resolved_count = bail_flattened_count = 0;
  }
  CpuContext ctx_{};
};

TEST_F(BiosDispatchLoop, ReturnRulesAndBails) {
  struct Case {
    const char* name;
    Script script;
    uint32_t expected;  // 0: the loop without an expected return
    std::vector<uint32_t> trail;
    uint64_t first, resolved, flattened;
  };
  const Case cases[] = {
      {"returns to E at its own stack", Script::ReturnToE, kE, {kF}, 0, 0, 0},
      {"pc 0 with r31 = E", Script::ZeroWithRaE, kE, {kF}, 0, 0, 0},
      {"outermost bail continues at r31", Script::ZeroWithForeign, kE, {kF, kX}, 1, 0, 1},
      {"deeper recursion reaching E runs on", Script::DeeperReachesE, kE, {kF, kE}, 0, 0, 0},
      {"scratchpad stack switch counts as returned", Script::ScratchSwitch, kE, {kF}, 0, 0, 0},
      {"no expected return ends at pc 0", Script::ZeroOnly, 0, {kF}, 0, 0, 0},
      {"nested bail resolved by the outer activation", Script::Nested, kE, {kF, kInner}, 1, 1, 0},
  };
  for (const Case& c : cases) {
    SetUp();
    g_script = c.script;
    ctx_.gpr[29] = kSp;
    ctx_.gpr[31] = c.expected;
    gen::bios_dispatch_loop(&ctx_, kF, c.expected, g_layout);
    EXPECT_EQ(g_trail, c.trail) << c.name;
    EXPECT_EQ(ctx_.pc, 0u) << c.name;
    EXPECT_EQ(bios_dispatch_depth, 0) << c.name;
    EXPECT_EQ(bail_pending, 0u) << c.name;
    EXPECT_EQ(bail_first_count, c.first) << c.name;
    EXPECT_EQ(bail_resolved_count, c.resolved) << c.name;
    EXPECT_EQ(bail_flattened_count, c.flattened) << c.name;
  }
}

// A nested activation that cannot resolve a bail returns at once, one level down, leaving it pending and the
// continuation (the foreign r31) in pc for the activation outside it.
TEST_F(BiosDispatchLoop, NestedActivationHandsTheBailOutwards) {
  bios_dispatch_depth = 1;  // as inside an outer activation
  ctx_.gpr[29] = kSp;
  ctx_.gpr[31] = kInnerE;
  gen::bios_dispatch_loop(&ctx_, kInner, kInnerE, g_layout);
  EXPECT_EQ(g_trail, std::vector<uint32_t>{kInner});
  EXPECT_EQ(bios_dispatch_depth, 1);
  EXPECT_EQ(bail_pending, 1u);
  EXPECT_EQ(ctx_.pc, kE);
  EXPECT_EQ(bail_first_count, 1u);
  EXPECT_EQ(bail_flattened_count, 0u);
  bail_pending = 0;
  bios_dispatch_depth = 0;
}

}  // namespace
