#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "core/io_map.h"
#include "core/guest_threads.h"
#include "guest_handler_fixture.h"

namespace {

constexpr uint32_t kPcb = 0x80000200u;
constexpr uint32_t kTcbs = 0x80001000u;
constexpr uint32_t kA = kTcbs, kB = kTcbs + TCB_SIZE;
constexpr uint32_t kEntryA = 0x80010000u, kEntryB = 0x80020000u;

// Two threads in RAM: A runs (current), B waits at its entry with its own registers.
class GuestThreads : public GuestMachine {
 protected:
  void SetUp() override {
    GuestMachine::SetUp();
    unsetenv("PSX_HLE_SCHEDULER");
    sched_reread_env();
    bus_write32(0x108, kPcb);
    bus_write32(0x110, kTcbs);
    bus_write32(0x114, 2 * TCB_SIZE);
    bus_write32(kPcb, kA);
    for (uint32_t t : {kA, kB}) {
      bus_write32(t, TCB_IN_USE);
      for (uint32_t r = 1; r < 32; ++r) bus_write32(t + 8 + 4 * r, (t == kA ? 0xA000u : 0xB000u) + r);
      bus_write32(t + 0x8C, t == kA ? 0xA1 : 0xB1);
      bus_write32(t + 0x90, t == kA ? 0xA2 : 0xB2);
      bus_write32(t + 0x94, 0x404);  // interrupts on once popped
      bus_write32(t + 0x98, 0);
      bus_write32(t + 0x88, t == kA ? kEntryA : kEntryB);
    }
    sched_state = SchedState{};
  }
  void TearDown() override {
    sched_set_hle_default(true);
    sched_reread_env();
    GuestMachine::TearDown();
  }

  void change_thread(CpuContext* c, uint32_t target, uint32_t ra) {
    c->gpr[4] = 3;
    c->gpr[5] = target;
    c->gpr[31] = ra;
    cpu_syscall(c);
  }
};

TEST_F(GuestThreads, SaveAndRestoreFollowTheTcbLayout) {
  for (uint32_t r = 1; r < 32; ++r) ctx.gpr[r] = 0x100 + r;
  ctx.hi = 7;
  ctx.lo = 8;
  ctx.cop0[COP0_SR] = 0x401;
  ctx.cop0[COP0_CAUSE] = 0x20;
  bus_write32(kB + 8 + 4 * 26, 0x5555);
  save_context_to_tcb(&ctx, kB, 0x80030000u);
  EXPECT_EQ(bus_read32(kB + 8 + 4 * 26), 0x5555u);  // k0 is never saved
  EXPECT_EQ(bus_read32(kB + 8 + 4 * 1), 0x101u);
  EXPECT_EQ(bus_read32(kB + 8 + 4 * 31), 0x11Fu);
  EXPECT_EQ(bus_read32(kB + 0x88), 0x80030000u);
  EXPECT_EQ(bus_read32(kB + 0x8C), 7u);
  EXPECT_EQ(bus_read32(kB + 0x90), 8u);
  EXPECT_EQ(bus_read32(kB + 0x94), 0x404u);  // the interrupt-enable stack pushed
  EXPECT_EQ(bus_read32(kB + 0x98), 0x20u);
  CpuContext other{};
  cpu_context_init(&other);
  const uint32_t resume = restore_context_from_tcb(&other, kB);
  EXPECT_EQ(resume, 0x80030000u);
  EXPECT_EQ(other.gpr[26], 0x80030000u);
  EXPECT_EQ(other.gpr[5], 0x105u);
  EXPECT_EQ(other.cop0[COP0_SR], 0x401u);
  uint64_t total = 0;
  const ContextIoRecord* ring = context_io_ring(&total);
  ASSERT_GE(total, 2u);
  EXPECT_EQ(ring[(total - 2) % CONTEXT_IO_RING].kind, 0u);
  EXPECT_EQ(ring[(total - 1) % CONTEXT_IO_RING].kind, 1u);
}

TEST_F(GuestThreads, CriticalSections) {
  ctx.cop0[COP0_SR] = 0x401;
  ctx.gpr[4] = 1;
  EXPECT_EQ(cpu_syscall(&ctx), 0);
  EXPECT_EQ(ctx.gpr[2], 1u);
  EXPECT_EQ(ctx.cop0[COP0_SR] & 1u, 0u);
  ctx.cop0[COP0_SR] = 0;
  ctx.gpr[4] = 2;
  EXPECT_EQ(cpu_syscall(&ctx), 0);
  EXPECT_EQ(ctx.cop0[COP0_SR], 0x401u);
  EXPECT_EQ(syscall_outcome, 3u);
}

TEST_F(GuestThreads, ChangeThreadToItselfReturnsAtOnceUnderBothStrategies) {
  for (bool hle : {true, false}) {
    sched_set_hle_default(hle);
    sched_reread_env();
    ctx.pc = 0x1234;
    ctx.gpr[4] = 3;
    ctx.gpr[5] = kA;
    EXPECT_EQ(cpu_syscall(&ctx), 0);
    EXPECT_EQ(ctx.pc, 0u);
  }
}

// The TCB scheduler: the switch unwinds to the top-level loop, which runs B; when B's dispatch returns the
// loop switches back to A, which resumes at its return address.
TEST_F(GuestThreads, HleChangeThreadSwitchesThroughTopLevel) {
  sched_set_hle_default(true);
  std::vector<uint32_t> ran;
  uint32_t b_r5 = 0, b_hi = 0, a_r7 = 0;
  guest_script() = [&](CpuContext* c, uint32_t a) {
    ran.push_back(a);
    if (a == kEntryA) {
      c->gpr[7] = 0x77;
      change_thread(c, kB, 0x80010100u);
      ADD_FAILURE() << "a thread switch returned";
    } else if (a == kEntryB) {
      b_r5 = c->gpr[5];
      b_hi = c->hi;
      c->pc = 0;
    } else if (a == 0x80010100u) {
      a_r7 = c->gpr[7];
      c->pc = 0;
    }
  };
  sched_run(&ctx);
  ASSERT_EQ(ran.size(), 3u);
  EXPECT_EQ(ran[0], kEntryA);
  EXPECT_EQ(ran[1], kEntryB);
  EXPECT_EQ(ran[2], 0x80010100u);
  EXPECT_EQ(b_r5, 0xB005u);
  EXPECT_EQ(b_hi, 0xB1u);
  EXPECT_EQ(a_r7, 0x77u);  // A's registers came back from its TCB
  EXPECT_EQ(bus_read32(kA + 0x88), 0x80010100u);
  EXPECT_EQ(bus_read32(kPcb), kA);
}

// A thread closed while another ran is not switched back to when that other thread's dispatch returns: the
// run ends instead of resuming a freed block.
TEST_F(GuestThreads, HleDoesNotSwitchBackToAClosedThread) {
  sched_set_hle_default(true);
  std::vector<uint32_t> ran;
  guest_script() = [&](CpuContext* c, uint32_t a) {
    ran.push_back(a);
    if (a == kEntryA) {
      change_thread(c, kB, 0x80010100u);
    } else if (a == kEntryB) {
      bus_write32(kA, 0x1000);  // A is closed
      c->pc = 0;
    }
  };
  sched_run(&ctx);
  ASSERT_EQ(ran.size(), 2u);
  EXPECT_EQ(ran[1], kEntryB);
  EXPECT_EQ(sched_state.escape_code, static_cast<uint32_t>(SCHED_ESCAPE_END));
  EXPECT_EQ(sched_state.return_to_tcb, 0u);
  EXPECT_EQ(bus_read32(kPcb), kB);
}

// The fiber scheduler: B runs on its own fiber and switches back; A continues after its SYSCALL.
TEST_F(GuestThreads, FiberChangeThreadRunsTargetOnItsOwnFiber) {
  sched_set_hle_default(false);
  uint32_t b_r5 = 0, b_current = 0;
  int b_runs = 0;
  guest_script() = [&](CpuContext* c, uint32_t a) {
    if (a != kEntryB) return;
    ++b_runs;
    b_r5 = c->gpr[5];
    b_current = sched_current_tcb(c);
    change_thread(c, kA, 0x80020100u);
    ADD_FAILURE() << "thread B resumed unexpectedly";
  };
  for (uint32_t r = 1; r < 32; ++r) ctx.gpr[r] = 0xC00 + r;
  change_thread(&ctx, kB, 0x80010100u);
  EXPECT_EQ(syscall_outcome, 2u);
  EXPECT_EQ(ctx.pc, 0u);
  EXPECT_EQ(b_runs, 1);
  EXPECT_EQ(b_r5, 0xB005u);
  EXPECT_EQ(b_current, kB);
  EXPECT_EQ(bus_read32(kPcb), kA);
  EXPECT_EQ(ctx.gpr[9], 0xC09u);  // A's own registers, restored from its TCB
  EXPECT_EQ(bus_read32(kA + 0x88), 0x80010100u);
  EXPECT_EQ(bus_read32(kB + 0x88), 0x80020100u);
}

TEST_F(GuestThreads, TargetNotInUseReloadsCurrentThread) {
  bus_write32(kB, TCB_FREE);
  ctx.gpr[4] = 3;
  ctx.gpr[5] = kB;
  EXPECT_EQ(cpu_syscall(&ctx), 1);
  EXPECT_EQ(ctx.pc, kEntryA);
  EXPECT_EQ(ctx.gpr[26], 0xA01Au);  // the whole register file, k0 included
}

TEST_F(GuestThreads, StrategyFromEnvironment) {
  setenv("PSX_HLE_SCHEDULER", "0", 1);
  sched_reread_env();
  EXPECT_FALSE(sched_hle_enabled());
  EXPECT_STREQ(sched_strategy_name(), "LLE (host fibers)");
  setenv("PSX_HLE_SCHEDULER", "", 1);
  sched_set_hle_default(true);
  sched_reread_env();
  EXPECT_TRUE(sched_hle_enabled());
  unsetenv("PSX_HLE_SCHEDULER");
}

TEST(GuestThreadsDeath, SentinelResumeIsFatal) {
  EXPECT_DEATH(
      {
        if (chdir(testing::TempDir().c_str()) != 0) std::abort();  // the crash note lands there
        power_on_machine();
        CpuContext c{};
        cpu_context_init(&c);
        save_context_to_tcb(&c, 0x80001000u, GUEST_EXCEPTION_RETURN);
      },
      "");
}

}  // namespace

namespace {

// A handler that makes thread B current (as the kernel's scheduler would) and returns.
void handler_switching_to_b(CpuContext* c) {
  bus_write32(kPcb, kB);
  io_write_istat(~1u, 0xFFFFu);
  guest_rfe_return(c);
}

TEST_F(GuestThreads, SwitchMadeByHandlerRunsAtTopLevel) {
  sched_set_hle_default(true);
  std::vector<uint32_t> ran;
  guest_script() = [&](CpuContext* c, uint32_t a) {
    ran.push_back(a);
    if (a == 0x80000C80u) {
      handler_switching_to_b(c);
    } else if (a == kEntryA) {
      c->cop0[COP0_SR] = 0x401;
      io_write_imask(1, 0xFFFFFFFFu, 32);
      irq_raise(0, 0);
      irq_check(c, 0x80010040u);
      ADD_FAILURE() << "the interrupted thread continued";
    } else {
      c->pc = 0;
    }
  };
  sched_run(&ctx);
  ASSERT_EQ(ran.size(), 3u);
  EXPECT_EQ(ran[1], 0x80000C80u);
  EXPECT_EQ(ran[2], kEntryB);
  EXPECT_FALSE(irq_in_exception());
}

TEST_F(GuestThreads, SwitchInsideNestedDispatchIsDeferredToNextBoundary) {
  sched_set_hle_default(true);
  std::vector<uint32_t> ran;
  uint32_t pc_after = 0, current_after = 0;
  guest_script() = [&](CpuContext* c, uint32_t a) {
    ran.push_back(a);
    if (a == 0x80000C80u) {
      handler_switching_to_b(c);
    } else if (a == kEntryA) {
      ++bios_dispatch_depth;  // inside a nested dispatch: the switch must wait
      c->cop0[COP0_SR] = 0x401;
      io_write_imask(1, 0xFFFFFFFFu, 32);
      irq_raise(0, 0);
      irq_check(c, 0x80010040u);
      pc_after = c->pc;
      current_after = sched_current_tcb(c);
      --bios_dispatch_depth;
      irq_check(c, 0x80010080u);  // the next boundary carries the switch out
      ADD_FAILURE() << "the deferred switch was not carried out";
    } else {
      c->pc = 0;
    }
  };
  sched_run(&ctx);
  EXPECT_EQ(pc_after, 0x80010040u);
  EXPECT_EQ(current_after, kA);
  ASSERT_EQ(ran.size(), 3u);
  EXPECT_EQ(ran[2], kEntryB);
  EXPECT_EQ(bus_read32(kA + 0x88), 0x80010080u);  // A resumes where the boundary was
  EXPECT_EQ(irq_delivery.deferred_switch, 0);
}

}  // namespace
