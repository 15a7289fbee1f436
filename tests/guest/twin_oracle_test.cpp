// Instruction results of the interpreter against qemu-mipsel running the same code as a Linux program.
#include "guest/guest_runner.h"

namespace {

class TwinOracle : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override { power_on_machine(); }
};

TEST_P(TwinOracle, InterpreterMatchesQemu) {
  CpuContext ctx;
  guest_context(ctx);
  const std::vector<uint32_t> ours = run_guest_program(ctx, GetParam());
  const std::vector<uint32_t> theirs = run_twin(GetParam());
  ASSERT_FALSE(theirs.empty()) << "qemu-mipsel produced nothing";
  ASSERT_EQ(ours.size(), theirs.size());
  for (size_t i = 0; i < ours.size(); ++i) EXPECT_EQ(ours[i], theirs[i]) << "word " << i;
}

INSTANTIATE_TEST_SUITE_P(Programs, TwinOracle,
                         testing::Values("alu", "shifts", "muldiv", "loadstore", "branches", "loaddelay", "fall_loop"));

}  // namespace
