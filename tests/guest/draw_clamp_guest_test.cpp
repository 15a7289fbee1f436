// A draw-distance clamp site applied by the interpreter to a guest program.
#include "core/draw_clamp.h"
#include "guest/guest_runner.h"

namespace {

constexpr uint32_t kSiteWord = 0x25090000u;  // addiu t1, t0, 0

// The guest address of the program's clamp site (its word is unique in the image).
uint32_t find_site(uint32_t entry) {
  for (uint32_t a = entry; a < entry + 0x400; a += 4) {
    if (bus_read32(a) == kSiteWord) return a;
  }
  return 0;
}

struct ClampCase {
  const char* what;
  bool enable;
  uint32_t expected_word;
  std::vector<uint32_t> out;
};

class GuestDrawClamp : public testing::TestWithParam<ClampCase> {
 protected:
  void SetUp() override { power_on_machine(); }
  void TearDown() override {
    draw_clamp_sites_set(nullptr, 0);
    draw_clamp_enable(false);
  }
};

TEST_P(GuestDrawClamp, Run) {
  const ClampCase& c = GetParam();
  const uint32_t entry = load_guest_exe(guest_program("draw_clamp"));
  const uint32_t site = find_site(entry);
  ASSERT_NE(site, 0u);
  const DrawClampSite s{site, c.expected_word, 8, 1000};
  draw_clamp_sites_set(&s, 1);
  draw_clamp_enable(c.enable);
  CpuContext ctx;
  guest_context(ctx);
  const std::vector<uint32_t> w = run_guest_program(ctx, "draw_clamp");
  irq_bind_cause(nullptr);
  bus_bind_status_word(nullptr);
  EXPECT_EQ(w, c.out);
}

INSTANTIATE_TEST_SUITE_P(Interpreted, GuestDrawClamp,
                         testing::Values(ClampCase{"clamped", true, kSiteWord, {1000u, 0xFFFFFFF9u}},
                                         ClampCase{"disabled", false, kSiteWord, {5000u, 0xFFFFFFF9u}},
                                         ClampCase{"word differs", true, kSiteWord + 1, {5000u, 0xFFFFFFF9u}}),
                         NameByWhat());

}  // namespace
