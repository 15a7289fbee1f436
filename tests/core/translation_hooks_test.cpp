// The text-translation hooks as guest dispatch and the GPU's upload see them: the slots are asked only while
// translation has raised the flag. The slots here stand in for translation.
#include <gtest/gtest.h>

#include "core/cpu_context.h"
#include "core/game_entry.h"
#include "core/machine_fixture.h"
#include "core/translation_hooks.h"

namespace {

int text_calls = 0, uploads = 0;
uint32_t last_target = 0;

class TranslationHooks : public Machine {
 protected:
  void SetUp() override {
    Machine::SetUp();
    saved_ = translation_slots;
    text_calls = uploads = 0;
    translation_slots = TranslationSlots{
        .text_call = [](CpuContext*, uint32_t target) {
          ++text_calls;
          last_target = target;
        },
        .vram_upload = [](int32_t, int32_t, int32_t, int32_t) { ++uploads; },
    };
  }
  void TearDown() override {
    translation_hooks_on = false;
    translation_slots = saved_;
  }

 private:
  TranslationSlots saved_{};
};

TEST_F(TranslationHooks, FunctionEntriesReachTranslationOnlyWhileItIsOn) {
  CpuContext ctx;
  cpu_context_init(&ctx);
  guest_function_entry_hook(&ctx, 0x80012340u);
  EXPECT_EQ(text_calls, 0);
  translation_hooks_on = true;
  guest_function_entry_hook(&ctx, 0x80012344u);
  EXPECT_EQ(text_calls, 1);
  EXPECT_EQ(last_target, 0x80012344u);
}

TEST_F(TranslationHooks, FinishedUploadsReachTranslationOnlyWhileItIsOn) {
  const uint32_t upload[] = {0xA0000000u, (20u << 16) | 10u, (1u << 16) | 2u, 0x22221111u};
  for (uint32_t w : upload) gpu_gp0_write(w);
  EXPECT_EQ(uploads, 0);
  translation_hooks_on = true;
  for (uint32_t w : upload) gpu_gp0_write(w);
  EXPECT_EQ(uploads, 1);
}

}  // namespace
