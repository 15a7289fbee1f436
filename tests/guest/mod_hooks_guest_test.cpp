// Mod hooks met by a guest program run in the interpreter: an instruction-site hook that changes a register
// before its instruction, one whose expected word differs (it never runs), and dispatch hooks on the call to
// a helper: an observer that only looks, and a filter that makes the helper return at once with its own
// result.
#include <string>
#include <vector>

#include "guest/guest_runner.h"
#include "mods/mod_hook_registry.h"
#include "mods/mod_hook_tables.h"
#include "mods/mod_plan.h"
#include "mods/mod_runtime.h"
#include "mods/mods_faces.h"

namespace {

constexpr uint32_t kSiteWord = 0x25090123u;    // addiu t1, t0, 0x123
constexpr uint32_t kHelperWord = 0x24030001u;  // addiu v1, zero, 1: the helper's delay slot

uint32_t find_word(uint32_t entry, uint32_t word) {
  for (uint32_t a = entry; a < entry + 0x400; a += 4) {
    if (bus_read32(a) == word) return a;
  }
  return 0;
}

std::vector<std::string> g_seen;

struct HookCase {
  const char* what;
  uint32_t site_word;  // expected word of the site hook (0: none)
  int dispatch;        // 0 none, 1 observer, 2 filter
  std::vector<uint32_t> out;
  std::vector<std::string> seen;
};

class GuestModHooks : public testing::TestWithParam<HookCase> {
 protected:
  void SetUp() override {
    mods_install_faces();  // the interpreter and dispatch reach the hook tables through core's slots
    power_on_machine();
    registry_clear();
    mod_hook_tables_clear();
    g_seen.clear();
  }
  void TearDown() override {
    registry_clear();
    mod_hook_tables_clear();
  }
};

TEST_P(GuestModHooks, Run) {
  const HookCase& c = GetParam();
  const uint32_t entry = load_guest_exe(guest_program("mod_hooks"));
  const uint32_t site = find_word(entry, kSiteWord);
  const uint32_t helper = find_word(entry, kHelperWord) - 4;
  ASSERT_NE(site, 0u);
  if (c.site_word != 0) {
    ASSERT_TRUE(registry_add_site_hook("guest.site", site, c.site_word, [](CpuContext* ctx, uint32_t) {
      ctx->gpr[8] += 0x1000;  // t0
      g_seen.push_back("site");
    }));
  }
  if (c.dispatch == 1) {
    ASSERT_TRUE(registry_add_dispatch_observer("guest.call", helper, [](CpuContext*, uint32_t) {
      g_seen.push_back("observer");
    }));
  } else if (c.dispatch == 2) {
    ASSERT_TRUE(registry_add_dispatch_filter("guest.call", helper, [](CpuContext* ctx, uint32_t) {
      g_seen.push_back("filter");
      ctx->gpr[3] = 42;  // v1
      return 1;
    }));
  }
  std::vector<CorvalineV4::ModPlanPlugin> mods(2);
  mods[0].plugin_id = "guest.site";
  mods[1].plugin_id = "guest.call";
  mod_hook_tables_build(mods);
  CpuContext ctx;
  guest_context(ctx);
  const std::vector<uint32_t> w = run_guest_program(ctx, "mod_hooks");
  irq_bind_cause(nullptr);
  bus_bind_status_word(nullptr);
  EXPECT_EQ(w, c.out);
  EXPECT_EQ(g_seen, c.seen);
}

INSTANTIATE_TEST_SUITE_P(
    Interpreted, GuestModHooks,
    testing::Values(HookCase{"no hooks", 0, 0, {0x128u, 0x12Au, 1u}, {}},
                    HookCase{"site", kSiteWord, 0, {0x1128u, 0x112Au, 1u}, {"site", "site"}},
                    HookCase{"site word differs", kSiteWord + 1, 0, {0x128u, 0x12Au, 1u}, {}},
                    HookCase{"observer", 0, 1, {0x128u, 0x12Au, 1u}, {"observer"}},
                    HookCase{"filter", 0, 2, {0x128u, 0x12Au, 42u}, {"filter"}}),
    NameByWhat());

}  // namespace
