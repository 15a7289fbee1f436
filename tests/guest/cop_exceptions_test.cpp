// Words the CPU traps on, run by the interpreter: what the guest's exception handler saw for each (CAUSE's BD,
// CE and ExcCode, and EPC relative to the word), one row per word. The translated run of the kernel-mode
// program is compared with this one by tests/translate.
#include "guest/guest_runner.h"

namespace {

struct TrapRow {
  const char* word;
  uint32_t cause;  // BD | CE | ExcCode << 2; 0 when nothing was raised
  uint32_t epc;    // EPC minus the row's address
};

constexpr uint32_t kRi = 0x0Au << 2;
constexpr uint32_t kCpu = 0x0Bu << 2;

void expect_rows(const std::vector<uint32_t>& w, std::initializer_list<TrapRow> rows) {
  ASSERT_EQ(w.size(), 2 * rows.size());
  size_t i = 0;
  for (const TrapRow& r : rows) {
    EXPECT_EQ(w[i], r.cause) << r.word;
    EXPECT_EQ(w[i + 1], r.epc) << r.word;
    i += 2;
  }
}

class GuestTraps : public testing::Test {
 protected:
  void SetUp() override { power_on_machine(); }
};

TEST_F(GuestTraps, KernelModeWords) {
  CpuContext ctx;
  guest_context(ctx);
  expect_rows(run_guest_program(ctx, "cop_exceptions"),
              {
                  {"LWC0", kCpu, 0},
                  {"SWC0", kCpu, 0},
                  {"COP1 with CU1 clear", 0x10000000u | kCpu, 0},
                  {"COP1 with CU1 set", 0, 0},
                  {"LWC3 with CU3 clear", 0x30000000u | kCpu, 0},
                  {"LWC3 with CU3 set", 0, 0},
                  {"SWC1 with CU1 clear", 0x10000000u | kCpu, 0},
                  {"primary opcode 3Fh", kRi, 0},
                  {"SPECIAL function 3Fh", kRi, 0},
                  {"TLBR", kRi, 0},
                  {"CFC0", kRi, 0},
                  {"MFC0 $0", kRi, 0},
                  {"SWC0 in a delay slot", 0x80000000u | kCpu, 0},
              });
}

TEST_F(GuestTraps, UserModeCop0) {
  CpuContext ctx;
  guest_context(ctx);
  expect_rows(run_guest_program(ctx, "cop0_user"),
              {
                  {"MFC0 $12 in user mode", kCpu, 0},
                  {"TLBR in user mode", kCpu, 0},
                  {"RFE in user mode", kCpu, 0},
                  {"MFC0 $16 in user mode, then MFC0 $12", kCpu, 4},
                  {"MFC0 $12 in user mode with CU0 set", 0, 0},
              });
}

TEST_F(GuestTraps, Cop0ConditionBranch) {
  CpuContext ctx;
  guest_context(ctx);
  expect_rows(run_guest_program(ctx, "bc0"), {{"BC0F", kCpu, 0}});
}

}  // namespace
