// The mod runtime's face before the mods' start-up fills it: with the counts and flags raised, every entry point
// still reaches a slot that leaves the guest alone (no call replaced, no trigger, no region, no callback).
#include <gtest/gtest.h>

#include "core/cpu_context.h"
#include "core/mod_hooks.h"

namespace {

TEST(ModHooks, UnfilledSlotsLeaveTheGuestAlone) {
  CpuContext ctx{};
  ctx.pc = 0x80010000u;
  ctx.gpr[31] = 0x80001000u;
  mod_fn_entry_hooks_active = mod_site_hooks_active = mod_dispatch_hooks_active = 1;
  mod_trigger_pending = true;
  mod_region_count = 1;
  EXPECT_EQ(mod_hook_function_entry(&ctx, 0x80010000u), 0);
  mod_hook_instruction_site(&ctx, 0x80010000u, 0x24020001u);
  EXPECT_EQ(mod_hook_dispatch(&ctx, 0x80010000u), 0);
  mod_plan_apply_at_trigger(0x80010000u);
  mod_run_frame_callbacks();
  const uint32_t packet[9] = {0x34000000u};
  EXPECT_EQ(mod_region_texture_tag(0x80010000u, packet, 9), 0u);
  float depths[3] = {}, positions[6] = {};
  EXPECT_FALSE(mod_region_hd_params(0x80010000u, depths, positions));
  EXPECT_EQ(ctx.pc, 0x80010000u);
  EXPECT_EQ(ctx.gpr[31], 0x80001000u);
  EXPECT_TRUE(mod_trigger_pending);
  mod_fn_entry_hooks_active = mod_site_hooks_active = mod_dispatch_hooks_active = 0;
  mod_trigger_pending = false;
  mod_region_count = 0;
}

}  // namespace
