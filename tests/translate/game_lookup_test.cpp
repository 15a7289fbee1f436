// The game unit's lookups over the boot program's translated unit: entries and resume points, the KSEG0-only
// rule, the image's page range, and the guard: an intact entry until the guest overwrites a word of its
// function, and nothing native while the text guard is not armed.
#include <gtest/gtest.h>

#include <cstring>

#include "core/machine_fixture.h"
#include "core/code_validity.h"
#include "core/psx_exe.h"
#include "guest/game_tables.h"

namespace {

class GameUnitLookups : public testing::Test {
 protected:
  void SetUp() override {
    power_on_machine();
    std::string message;
    ASSERT_TRUE(psx_exe_load_file(CV_BOOT_EXE, image_, message)) << message;
    load_ = psx_exe_header_word(image_, PSX_EXE_OFF_LOAD);
    std::memcpy(bus_ram_base() + (load_ & 0x1FFFFFu), image_.data.data(), image_.data.size());
    code_dirty_mark(load_ & 0x1FFFFFu, static_cast<uint32_t>(image_.data.size()));
    // The first call in main: its return point is a resume point, its delay slot is not.
    for (uint32_t a = load_; a < load_ + 0x100; a += 4) {
      if ((bus_read32(a) >> 26) == 3) {
        jal_ = a;
        break;
      }
    }
  }
  void arm() {
    reference_ = image_.data;
    text_guard_arm(load_ & 0x1FFFFFu, reference_.data(), static_cast<uint32_t>(reference_.size()));
  }
  PsxExeImage image_;
  std::vector<uint8_t> reference_;
  uint32_t load_ = 0, jal_ = 0;
};

TEST_F(GameUnitLookups, EntriesAndResumePoints) {
  ASSERT_EQ(load_, 0x80010000u);
  ASSERT_NE(jal_, 0u);
  struct Case {
    uint32_t address;
    bool entry;
  } cases[] = {
      {0x80010000u, true},   // main
      {jal_ + 8, true},      // the return point of its first call
      {jal_ + 4, false},     // that call's delay slot
      {0x00010000u, false},  // the same word through KUSEG
      {0xA0010000u, false},  // and through KSEG1
      {0x80010002u, false},  // unaligned
      {0x8000FFFCu, false},  // below the image
  };
  for (const Case& c : cases) EXPECT_EQ(game_is_entry(c.address), c.entry) << std::hex << c.address;
}

TEST_F(GameUnitLookups, ImageContainsItsPagesInEverySegment) {
  EXPECT_TRUE(game_image_contains(0x80010000u));
  EXPECT_TRUE(game_image_contains(0x00010000u));
  EXPECT_TRUE(game_image_contains(0xA0010004u));
  EXPECT_FALSE(game_image_contains(0x8000F800u));
  EXPECT_FALSE(game_image_contains(0x80100000u));
}

TEST_F(GameUnitLookups, IntactOnlyWhileArmedAndUnchanged) {
  EXPECT_FALSE(game_entry_intact(0x80010000u));  // no guard armed: nothing runs natively
  arm();
  EXPECT_TRUE(game_entry_intact(0x80010000u));
  EXPECT_TRUE(game_entry_intact(jal_ + 8));
  EXPECT_TRUE(game_entry_intact_handoff(0x80010000u));
  EXPECT_FALSE(game_entry_intact(jal_ + 4));
  bus_write32(jal_ + 4, 0x24020001u);  // the guest rewrites a word of main
  EXPECT_FALSE(game_entry_intact(0x80010000u));
  EXPECT_FALSE(game_entry_intact(jal_ + 8));
  EXPECT_FALSE(game_entry_intact_handoff(0x80010000u));
  EXPECT_EQ(game_dispatch_static(nullptr, 0x80010000u), 0);
}

}  // namespace
