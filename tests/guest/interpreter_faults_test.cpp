// Behaviour only the console has (no Linux twin): trapping arithmetic that wraps, division by zero, address
// errors entering the exception vector, system calls, RFE, MTC0 to CAUSE, kernel-area load delays.
#include "guest/guest_runner.h"

namespace {

class GuestFaults : public testing::Test {
 protected:
  void SetUp() override { power_on_machine(); }
};

TEST_F(GuestFaults, ConsoleOnlyResults) {
  CpuContext ctx;
  guest_context(ctx);
  const std::vector<uint32_t> w = run_guest_program(ctx, "faults");
  const std::vector<uint32_t> expected = {
      0x80000000u, 0x80000000u, 0x7FFFFFFFu,                  // ADD, ADDI, SUB wrap
      0xFFFFFFFFu, 7u, 1u, 0xFFFFFFF9u, 0xFFFFFFFFu, 0xFFFFFFF9u,  // x/0: DIV +, DIV -, DIVU
      0x80000000u, 0u,                                        // 0x80000000 / -1
      0x10u, 0u, 0x80100001u, 0u,                             // LW odd: AdEL
      0x14u, 0u, 0x80100002u, 0u,                             // SW misaligned: AdES
      0x14u, 0u, 0x80100003u, 0u,                             // SH odd: AdES
      0x10u, 0u, 0x80010002u, 0u,                             // JR misaligned: AdEL at the jump
      0x80000010u, 0u, 0x80100005u, 0u,                       // LH in a delay slot: BD, EPC = branch
      1u, 0x400u, 0x401u, 0u,                                 // SYSCALL 1 and 2
      0x80000020u, 0u, 0x80100005u, 0u,                       // SYSCALL 5 through the vector
      0x1000003Fu,                                            // RFE
      0x80000320u,                                            // MTC0 CAUSE: bits 8 and 9 only
  };
  ASSERT_EQ(w.size(), expected.size());
  for (size_t i = 0; i < w.size(); ++i) EXPECT_EQ(w[i], expected[i]) << "word " << i;
}

TEST_F(GuestFaults, KernelAreaLoadsArriveOneInstructionLate) {
  CpuContext ctx;
  guest_context(ctx);
  const std::vector<uint32_t> w = run_guest_program(ctx, "kernel_delay");
  const std::vector<uint32_t> expected = {1u, 0x12345678u, 0xCCDD5678u, 9u, 0xFFFFFF80u};
  ASSERT_EQ(w.size(), expected.size());
  for (size_t i = 0; i < w.size(); ++i) EXPECT_EQ(w[i], expected[i]) << "word " << i;
}

}  // namespace
