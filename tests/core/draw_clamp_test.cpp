/*
 * Checks two lookups that must treat the same physical address alike in different segments: a
 * table of draw-distance limits keyed by address and instruction word, and a log of jumps whose
 * target is known only under another segment. Both keep their state between calls, so the clamp
 * fixture empties its table after each test and the alias tests reset the log before they count.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/draw_clamp.h"
#include "core/segment_alias.h"

namespace {

class DrawClamp : public testing::Test {
 protected:
  void TearDown() override {
    draw_clamp_sites_set(nullptr, 0);
    draw_clamp_enable(false);
  }
};

TEST_F(DrawClamp, KeepsFirst256InConfigurationOrderThenSorts) {
  std::vector<DrawClampSite> sites;
  // Addresses fall as i rises, so configuration order is the reverse of address order. Sorting
  // before the cut would drop the entry for i = 0, which has the highest address.
  for (uint32_t i = 0; i < 300; ++i) sites.push_back(DrawClampSite{0x80050000u - 4 * i, 0x24020000u + i, 2, 100});
  testing::internal::CaptureStderr();
  EXPECT_EQ(draw_clamp_sites_set(sites.data(), 300), 256);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "corvaline: [[draw_distance.clamp]] lists 300 sites; keeping the first 256\n");
  EXPECT_NE(draw_clamp_find(0x80050000u, 0x24020000u), nullptr);
  EXPECT_NE(draw_clamp_find(0x00050000u - 4 * 255, 0x24020000u + 255), nullptr);  // any segment
  EXPECT_EQ(draw_clamp_find(0x80050000u - 4 * 256, 0x24020000u + 256), nullptr);  // cut
}

TEST_F(DrawClamp, WordMustMatch) {
  const DrawClampSite s{0x80040000u, 0x8C820010u, 4, 5000};
  draw_clamp_sites_set(&s, 1);
  EXPECT_EQ(draw_clamp_find(0xA0040000u, 0x8C820014u), nullptr);
  const DrawClampSite* found = draw_clamp_find(0xA0040000u, 0x8C820010u);
  ASSERT_NE(found, nullptr);
  // The stored address has lost its segment bits, which is why a site given at 0x80040000 is found
  // through 0xA0040000.
  EXPECT_EQ(found->address, 0x00040000u);
}

TEST_F(DrawClamp, EffectiveNeedsSitesAndEnable) {
  draw_clamp_enable(true);
  EXPECT_TRUE(draw_clamp_enabled());
  EXPECT_FALSE(draw_clamp_effective());
  const DrawClampSite s{0x80040000u, 1, 4, 5};
  draw_clamp_sites_set(&s, 1);
  EXPECT_TRUE(draw_clamp_effective());
  // A count of 0 empties the table even with a valid pointer, while the enable flag stays on.
  draw_clamp_sites_set(&s, 0);
  EXPECT_FALSE(draw_clamp_effective());
}

TEST_F(DrawClamp, ApplyClampsSigned) {
  const DrawClampSite sites[] = {{0x80040000u, 1, 4, 5000}, {0x80040004u, 2, 0, -5}};
  draw_clamp_sites_set(sites, 2);
  struct Case {
    uint32_t value, expected;
  } cases[] = {{6000, 5000}, {5000, 5000}, {4999, 4999}, {0xFFFFFFFFu, 0xFFFFFFFFu}, {0x80000000u, 0x80000000u}};
  for (const Case& c : cases) {
    uint32_t gpr[32] = {};
    gpr[4] = c.value;
    draw_clamp_apply(gpr, 0x80040000u, 1);
    EXPECT_EQ(gpr[4], c.expected) << c.value;
  }
  uint32_t gpr[32] = {};
  draw_clamp_apply(gpr, 0x80040004u, 2);  // a site on r0 leaves r0 at 0
  EXPECT_EQ(gpr[0], 0u);
}

bool known_entry(uint32_t address) { return address == 0x80046264u || address == 0x1FC00100u; }

TEST(SegmentAlias, LogsGameTargetUnderItsKnownSegment) {
  segment_miss_reset();
  // An address already known as given returns 0 and adds no record, so the total below is 1.
  EXPECT_EQ(segment_alias_note(0x80046264u, known_entry, 1, 2, 3), 0u);
  EXPECT_EQ(segment_alias_note(0x00046264u, known_entry, 0x80011111u, 0x801FFF00u, 7), 0x80046264u);
  EXPECT_EQ(segment_miss_total(), 1u);
  const SegmentMissRecord& r = segment_miss_entry(0);
  EXPECT_EQ(r.pc, 0x00046264u);
  EXPECT_EQ(r.home, 0x80046264u);
  EXPECT_EQ(r.kind, 0u);
  EXPECT_EQ(r.r31, 0x80011111u);
  EXPECT_EQ(segment_alias_find(0xBFC00100u, known_entry), 0x1FC00100u);
  EXPECT_EQ(segment_alias_find(0x00050000u, known_entry), 0u);
  EXPECT_STREQ(segment_name(1), "bios");
  EXPECT_STREQ(segment_name(0), "game");
}

TEST(SegmentAlias, TopOrdersByCountThenPc) {
  segment_miss_reset();
  for (int i = 0; i < 3; ++i) segment_miss_note(0x300, 0x80000300u, 0, 0, 0, 0);
  for (int i = 0; i < 2; ++i) segment_miss_note(0x200, 0x80000200u, 0, 0, 0, 1);
  for (int i = 0; i < 2; ++i) segment_miss_note(0x100, 0x80000100u, 0, 0, 0, 0);
  segment_miss_note(0, 0x80000000u, 0, 0, 0, 0);  // ring only
  EXPECT_EQ(segment_miss_unique(), 3u);
  EXPECT_EQ(segment_miss_total(), 8u);
  uint32_t pc[4], home[4], kind[4];
  uint64_t count[4];
  // Four are requested but three returned, as the note with pc 0 adds to the total (3 + 2 + 2 + 1
  // = 8) and not to the ranking.
  ASSERT_EQ(segment_miss_top(4, pc, home, count, kind), 3u);
  EXPECT_EQ(pc[0], 0x300u);
  EXPECT_EQ(count[0], 3u);
  // Both remaining entries have count 2, so the lower pc goes first although it was noted later.
  EXPECT_EQ(pc[1], 0x100u);
  EXPECT_EQ(pc[2], 0x200u);
  EXPECT_EQ(kind[2], 1u);
  segment_miss_reset();
}

}  // namespace
