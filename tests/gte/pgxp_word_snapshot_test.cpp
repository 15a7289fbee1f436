// Word snapshots of the precision shadow, written back inside a render-pass checkpoint, and the title's address
// tags.
#include <gtest/gtest.h>

#include <cstring>

#include "gte/address_tags.h"
#include "gte/gte.h"
#include "gte/title_profile.h"
#include "pgxp_test_util.h"

namespace {

constexpr uint32_t kWord = 0x80012340, kValue = 10u | 20u << 16;

void set_shadow(uint32_t address, uint32_t value, int32_t x16) {
  PgxpShadow* m = pgxp_shadow_for_address(address);
  ASSERT_NE(m, nullptr);
  pgxp_reset(*m, value);
  m->x16 = x16;
  m->y16 = 20 << 16;
  m->z = 300;
  m->flags = 0x07;
  m->projection[2] = 5.0f;
}

struct RestoreRow {
  const char* what;
  bool in_checkpoint;
  bool advance_generation;  // between the snapshot and the restore
  uint32_t stored_value;    // what the shadow records at the restore
  bool snapshot_live;  // false: the word's shadow is invalidated before the snapshot
  bool written;
};

TEST_F(PgxpFixture, WordSnapshotsRestoreInsideACheckpointOnly) {
  const RestoreRow rows[] = {
      {"live snapshot in a checkpoint", true, false, kValue, true, true},
      {"outside a checkpoint", false, false, kValue, true, false},
      {"generation moved on", true, true, kValue, true, false},
      {"the word holds another value", true, false, kValue + 1, true, false},
      {"a snapshot that was not live zeroes the shadow", true, false, kValue, false, true},
  };
  for (const RestoreRow& r : rows) {
    SCOPED_TRACE(r.what);
    set_shadow(kWord, kValue, 0x000A8000);
    if (!r.snapshot_live) pgxp_invalidate_word(kWord);
    PgxpWordSnapshot snap{};
    ASSERT_TRUE(pgxp_snapshot_word(kWord, kValue, &snap));
    EXPECT_EQ(snap.live, r.snapshot_live ? 1 : 0);
    EXPECT_EQ(snap.x16, 0x000A8000);
    EXPECT_EQ(snap.projection[2], 5.0f);
    if (r.in_checkpoint) pgxp_checkpoint_begin();
    if (r.advance_generation) pgxp_invalidate_all();
    set_shadow(kWord, r.stored_value, 0x00000000);  // the pass moves the word's shadow
    const PgxpShadow before = *pgxp_shadow_peek(kWord);
    EXPECT_EQ(pgxp_restore_word(snap), r.written);
    const PgxpShadow& now = *pgxp_shadow_peek(kWord);
    if (!r.written) {
      EXPECT_EQ(std::memcmp(&now, &before, sizeof now), 0);
    } else if (r.snapshot_live) {
      EXPECT_TRUE(pgxp_live(now));
      EXPECT_EQ(now.x16, 0x000A8000);
      EXPECT_EQ(now.z, 300);
    } else {
      EXPECT_EQ(now.generation, 0u);
      EXPECT_EQ(now.x16, 0);
      EXPECT_EQ(now.value, 0u);
    }
    if (r.in_checkpoint) {
      pgxp_checkpoint_end();
      // The checkpoint's end undoes the pass, the restore included.
      if (!r.advance_generation) {
        EXPECT_EQ(pgxp_shadow_peek(kWord)->x16, 0x000A8000);
      }
    }
  }
  PgxpWordSnapshot none{};
  EXPECT_FALSE(pgxp_snapshot_word(0x1F800400, 0, &none)) << "an unmapped address";
}

struct TagRow {
  const char* what;
  uint32_t value;
  bool tag;
};

TEST(AddressTags, WindowKindsAndTheSecondTag) {
  const uint32_t base = kGteTitleProfile.tag_base;
  const TagRow rows[] = {
      {"first word of the window", base, true},
      {"last word of the window", base + 0x7FFC, true},
      {"not word-aligned", base + 2, false},
      {"past the window", base + 0x8000, false},
      {"the window's offset in another segment", base & 0x1FFFFFFF, false},
  };
  for (const TagRow& r : rows) {
    SCOPED_TRACE(r.what);
    addr_tag_reset();
    const uint32_t masked = addr_tag_note(r.value);
    EXPECT_EQ(masked, r.value & kGteTitleProfile.tag_mask);
    EXPECT_EQ(masked == base, r.tag);
    EXPECT_EQ(addr_tag_latest(), r.tag ? r.value : 0u);
    EXPECT_EQ(addr_tag_latest2(), 0u) << "the second tag stays apart";
  }
  // The kinds' slots outrank the latest tag: CODE, then GLOW, then BOX_.
  addr_tag_reset();
  addr_tag_note_kind(base + 0x10, gte_fourcc("BOX_"));
  EXPECT_EQ(addr_tag_latest(), base + 0x10);
  addr_tag_note_kind(base + 0x20, gte_fourcc("GLOW"));
  addr_tag_note(base + 0x30);
  addr_tag_note_kind(base + 0x40, gte_fourcc("XXXX"));  // not a kind: the latest tag only
  EXPECT_EQ(addr_tag_latest(), base + 0x20);
  addr_tag_note_kind(base + 0x50, gte_fourcc("CODE"));
  addr_tag_note_kind(base + 0x60, gte_fourcc("GLOW"));
  EXPECT_EQ(addr_tag_latest(), base + 0x50);
  addr_tag_note_kind(base + 2, gte_fourcc("CODE"));  // not a tag: no slot changes
  EXPECT_EQ(addr_tag_latest(), base + 0x50);
  EXPECT_EQ(addr_tag_note2(base + 0x70), base);
  EXPECT_EQ(addr_tag_latest2(), base + 0x70);
  EXPECT_EQ(addr_tag_latest(), base + 0x50);
  addr_tag_reset();
}

}  // namespace
