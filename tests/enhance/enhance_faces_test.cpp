// What start-up's install leaves behind core's faces: the pass runner's rules, its store sandbox and translation's
// hooks, with no pass running and translation off until a table is loaded.
#include <gtest/gtest.h>

#include "core/render_pass_guard.h"
#include "core/translation_hooks.h"
#include "enhance/pass_planning.h"
#include "enhance/render_pass.h"
#include "enhance/translation.h"

namespace {

TEST(EnhanceFaces, TheGuardsSlotsAreThePassRunners) {
  EXPECT_EQ(render_pass_slots.device_read, &pass_runner_device_read);
  EXPECT_EQ(render_pass_slots.guest_store, &pass_runner_store);
  EXPECT_FALSE(render_pass_active);
}

TEST(EnhanceFaces, ReadsGoOnAndStoresGoThroughTheSandbox) {
  uint8_t ram[16] = {};
  const PassStoreRequest request{ram, sizeof ram, nullptr, 0, false, nullptr};
  EXPECT_TRUE(pass_guard_device_read(0x1F801810u, 4));
  EXPECT_EQ(pass_guest_store(request, 0x80000004u, 0x12345678u, 4), kPassStoreHandled);
  EXPECT_EQ(ram[4], 0x78);
  EXPECT_EQ(ram[7], 0x12);
  EXPECT_EQ(pass_guest_store(request, 0x1F801C00u, 1, 2), kPassStoreSpu) << "refused by class";
}

TEST(EnhanceFaces, TheTranslationHooksAreTranslationsAndStayOff) {
  EXPECT_EQ(translation_slots.text_call, &xlate_text_call);
  EXPECT_EQ(translation_slots.vram_upload, &xlate_vram_upload);
  EXPECT_FALSE(translation_hooks_on);
  xlate_init("/nonexistent", "en");
  EXPECT_FALSE(translation_hooks_on) << "no folder: nothing to apply, and capture is off";
}

}  // namespace
