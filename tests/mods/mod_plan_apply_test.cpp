// Plan application: RAM patches at the trigger and after a restore, each behind its expected bytes, and disc
// patches and overlay ranges in the sectors the drive reads through the CD-ROM's disc access.
#include <gtest/gtest.h>

#include <cstring>

#include "cdrom/disc_access.h"
#include "core/bus.h"
#include "core/code_validity.h"
#include "mod_runtime_support.h"
#include "mods/mod_disc.h"
#include "mods/mod_plan_apply.h"
#include "plan_pipeline_support.h"

namespace {

using namespace modrt_test;
using pipeline_test::fixture;

// Serves as the plan's fingerprint, which the log messages print in full.
const std::string kName(64, 'c');

// sparse_writes stays empty here, so the whole replacement is written; the sparse test fills it in
// afterwards.
ModPlanPatch ram_patch(uint32_t address, std::vector<uint8_t> expected, std::vector<uint8_t> replacement) {
  ModPlanPatch p;
  p.target = kModTargetMainExe;
  p.address = address;
  p.expected = std::move(expected);
  p.replacement = std::move(replacement);
  return p;
}

void put(uint32_t address, const std::vector<uint8_t>& bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) bus_host_write8(address + uint32_t(i), bytes[i]);
}

std::vector<uint8_t> get(uint32_t address, size_t n) {
  std::vector<uint8_t> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = uint8_t(bus_read8(address + uint32_t(i)));
  return out;
}

// Installs a finished plan directly, without resolving packages. The mask drops the segment bits
// of the entry, so 0x80010000 and 0xA0010000 both become 0x00010000. trigger_pc is assigned last,
// so it holds whatever the install left there.
void install(std::vector<ModPlanPatch> patches, uint32_t entry_pc = 0x80010000, std::vector<ModPlanOverlay> ov = {}) {
  ModPlan plan;
  plan.ok = true;
  plan.fingerprint = kName;
  plan.patches = std::move(patches);
  plan.overlays = std::move(ov);
  mod_runtime_install_for_test(std::move(plan), ModPackageManager{}, true);
  mod_runtime_state().trigger_pc = entry_pc & 0x1FFFFFFFu;
}

// Reads one bit of the dirty map, which has a bit per 4 KiB page in 32-bit words. For 0x80102000
// the offset is 0x102000 and the page 258, which is bit 2 of word 8.
bool page_dirty(uint32_t address) {
  const uint32_t page = (address & 0x7FFFFF) >> 12;
  return (code_dirty[page / 32] >> (page % 32) & 1u) != 0;
}

class PlanApply : public ModRuntime {};

// The entry is given in two other segments while execution arrives at 0x80010000, so the match has
// to ignore the segment bits.
TEST_F(PlanApply, TriggerAtTheEntryInAnySegment) {
  for (uint32_t entry : {0x00010000u, 0xA0010000u}) {
    reset();
    put(0x80010100, {1, 2, 3, 4});
    install({ram_patch(0x80010100, {1, 2, 3, 4}, {9, 8, 7, 6})}, entry);
    // One instruction past the entry: it must neither patch nor use up the trigger.
    mod_plan_apply_at_trigger(0x80010004);
    EXPECT_EQ(get(0x80010100, 4), (std::vector<uint8_t>{1, 2, 3, 4}));
    testing::internal::CaptureStdout();
    mod_plan_apply_at_trigger(0x80010000);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "corvaline: applied mod plan " + kName + "\n");
    EXPECT_EQ(get(0x80010100, 4), (std::vector<uint8_t>{9, 8, 7, 6}));
    EXPECT_FALSE(mod_trigger_pending);
    // Handled once: putting the old bytes back stays unpatched at the next entry.
    put(0x80010100, {1, 2, 3, 4});
    mod_plan_apply_at_trigger(0x80010000);
    EXPECT_EQ(get(0x80010100, 4), (std::vector<uint8_t>{1, 2, 3, 4}));
  }
}

// The first patch matches and the second differs at its third byte, 0x80020010 + 2, which is the
// address in the message. The first range must stay stock too, so every guard has to be checked
// before anything is written.
TEST_F(PlanApply, ThirdByteMismatchWritesNothing) {
  put(0x80020000, {1, 2});
  put(0x80020010, {5, 6, 0x77, 8});
  install({ram_patch(0x80020000, {1, 2}, {0xA, 0xB}), ram_patch(0x80020010, {5, 6, 7, 8}, {0xC, 0xD, 0xE, 0xF})});
  testing::internal::CaptureStderr();
  mod_plan_apply_at_trigger(0x80010000);
  EXPECT_EQ(
      testing::internal::GetCapturedStderr(),
      "corvaline: mod plan " + kName + " rejected at 0x80020012 (expected-byte guard failed; booting unmodified)\n");
  EXPECT_EQ(get(0x80020000, 2), (std::vector<uint8_t>{1, 2}));
  EXPECT_EQ(get(0x80020010, 4), (std::vector<uint8_t>{5, 6, 0x77, 8}));
  // A rejection uses up the trigger just as an application does.
  EXPECT_FALSE(mod_trigger_pending);
}

// An empty plan passes the trigger silently. A plan with only disc patches has nothing to write to
// RAM here, but is still reported as applied.
TEST_F(PlanApply, NoPatchesAndDiscOnlyPlans) {
  install({});
  testing::internal::CaptureStdout();
  mod_plan_apply_at_trigger(0x80010000);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ModPlanPatch disc;
  disc.target = kModTargetDiscUser;
  disc.expected = {0};
  disc.replacement = {1};
  install({disc});
  testing::internal::CaptureStdout();
  mod_plan_apply_at_trigger(0x80010000);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "corvaline: applied mod plan " + kName + "\n");
}

TEST_F(PlanApply, SparseFieldsWriteAndDirtyOnlyTheirRanges) {
  const uint32_t base = 0x80100000;
  // 0x3000 bytes are three 4 KiB pages. The sparse fields touch the first and the third, so the
  // middle one shows whether the whole range was marked.
  std::vector<uint8_t> expected(0x3000, 0);
  ModPlanPatch p = ram_patch(base, expected, std::vector<uint8_t>(0x3000, 0xFF));
  // Offsets count from the patch's address. Once this list is filled it decides what is written,
  // and the FF bytes of the full replacement must not reach RAM.
  p.sparse_writes = {{0x10, {1, 2}}, {0x2004, {3}}};
  // Comes right before the write, so that pages dirtied earlier do not count.
  code_validity_reset();
  mod_patch_write(p);
  // The read starts one byte before the field and ends one after it, so a write that spills over
  // either edge would show.
  EXPECT_EQ(get(base + 0x0F, 4), (std::vector<uint8_t>{0, 1, 2, 0}));
  EXPECT_EQ(get(base + 0x2003, 3), (std::vector<uint8_t>{0, 3, 0}));
  EXPECT_TRUE(page_dirty(base));
  EXPECT_FALSE(page_dirty(base + 0x1000));
  EXPECT_TRUE(page_dirty(base + 0x2000));
}

// Before the trigger, a restore accepts stock or already patched bytes and refuses others. Once
// the trigger has applied the plan, the restored bytes no longer matter: 4, 4 becomes 9, 9. After
// a rejection at the trigger the guard still holds, and the same 4, 4 is left alone.
TEST_F(PlanApply, RestoreRows) {
  struct Row {
    const char* name;
    std::vector<uint8_t> ram_before_trigger;  // empty: no trigger before the restore
    std::vector<uint8_t> ram_at_restore;
    // In this mode the restore neither writes nor reports, even though the stock bytes would pass
    // the guard.
    bool own_view;
    std::vector<uint8_t> ram_after;
    std::string out, err;
  } rows[] = {
      {"before the trigger, RAM already patched",
       {},
       {9, 9},
       false,
       {9, 9},
       "corvaline: reapplied mod plan " + kName + " after savestate restore\n",
       ""},
      {"before the trigger, stock RAM",
       {},
       {1, 2},
       false,
       {9, 9},
       "corvaline: reapplied mod plan " + kName + " after savestate restore\n",
       ""},
      {"before the trigger, other bytes",
       {},
       {1, 5},
       false,
       {1, 5},
       "",
       "corvaline: mod plan " + kName +
           " rejected after savestate restore at 0x80030001 (expected-byte guard failed)\n"},
      {"after the trigger applied it",
       {1, 2},
       {4, 4},
       false,
       {9, 9},
       "corvaline: reapplied mod plan " + kName + " after savestate restore\n",
       ""},
      {"after a rejection at the trigger",
       {0, 0},
       {4, 4},
       false,
       {4, 4},
       "",
       "corvaline: mod plan " + kName +
           " rejected after savestate restore at 0x80030000 (expected-byte guard failed)\n"},
      {"own-view mode", {}, {1, 2}, true, {1, 2}, "", ""},
  };
  for (const Row& r : rows) {
    reset();
    install({ram_patch(0x80030000, {1, 2}, {9, 9})});
    if (!r.ram_before_trigger.empty()) {
      put(0x80030000, r.ram_before_trigger);
      testing::internal::CaptureStdout();
      testing::internal::CaptureStderr();
      mod_plan_apply_at_trigger(0x80010000);
      // The text is dropped, but the captures have to end here: Google Test allows one capture per
      // stream at a time, and new ones start below.
      testing::internal::GetCapturedStdout();
      testing::internal::GetCapturedStderr();
    }
    // Stands for the memory a savestate brings back, replacing whatever the trigger left there.
    put(0x80030000, r.ram_at_restore);
    mod_own_view_mode = r.own_view;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    mod_plan_reapply_after_restore();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), r.out) << r.name;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), r.err) << r.name;
    EXPECT_EQ(get(0x80030000, 2), r.ram_after) << r.name;
    // A global flag, cleared so that it does not reach the next row or test.
    mod_own_view_mode = false;
  }
}

// Sectors read through the CD-ROM's disc access with the plan armed.
class DiscPlan : public ModRuntime {
 protected:
  void SetUp() override {
    ModRuntime::SetUp();
    disc_ = cdrom_disc_open(fixture("game.cue").c_str());
    mode1_ = cdrom_disc_open(fixture("mode1.cue").c_str());
    ASSERT_NE(disc_, nullptr);
    ASSERT_NE(mode1_, nullptr);
  }
  // The discs are closed before the base class takes the runtime down, the reverse of the order in
  // SetUp.
  void TearDown() override {
    cdrom_disc_close(disc_);
    cdrom_disc_close(mode1_);
    ModRuntime::TearDown();
  }
  std::vector<uint8_t> raw(CdromDisc* d, int32_t lba) {
    std::vector<uint8_t> b(2352);
    EXPECT_EQ(cdrom_disc_read_raw(d, lba, b.data(), 2352), 1);
    return b;
  }
  std::vector<uint8_t> user(CdromDisc* d, int32_t lba) {
    std::vector<uint8_t> b(2048);
    EXPECT_EQ(cdrom_disc_read_user(d, lba, b.data(), 2048), 1);
    return b;
  }
  // offset is a byte position on the whole disc, counted in 2048-byte sectors for a user target
  // and 2352-byte sectors for a raw one. 16 * 2048 + 100 is thus byte 100 of the user data of
  // sector 16. The stock bytes serve as the guard.
  ModPlanPatch sector_patch(ModPatchTarget target, uint64_t offset, const std::vector<uint8_t>& stock) {
    ModPlanPatch p;
    p.target = target;
    p.address = offset;
    p.expected = stock;
    p.replacement.assign(stock.size(), 0xAB);
    return p;
  }
  CdromDisc* disc_ = nullptr;
  CdromDisc* mode1_ = nullptr;
};

// In a Mode 2 Form 1 sector the user data follows 12 sync, 4 header and 8 subheader bytes, so user
// byte 100 is raw byte 24 + 100 = 124.
TEST_F(DiscPlan, Form1UserPatchLandsAtRawByte124) {
  // Read before the plan is armed, since later reads of this sector come back patched.
  const std::vector<uint8_t> stock_raw = raw(disc_, 16);
  const std::vector<uint8_t> stock4(stock_raw.begin() + 124, stock_raw.begin() + 128);
  install({sector_patch(kModTargetDiscUser, 16 * 2048 + 100, stock4)});
  mod_disc_plan_arm();
  std::vector<uint8_t> r = raw(disc_, 16);
  EXPECT_EQ(std::vector<uint8_t>(r.begin() + 124, r.begin() + 128), std::vector<uint8_t>(4, 0xAB));
  // Only the bytes before the patch are compared; nothing is claimed about those after it.
  EXPECT_EQ(std::memcmp(r.data(), stock_raw.data(), 124), 0);
  std::vector<uint8_t> u = user(disc_, 16);
  EXPECT_EQ(std::vector<uint8_t>(u.begin() + 100, u.begin() + 104), std::vector<uint8_t>(4, 0xAB));
}

// Mode 1 user data starts at raw byte 16, so the user patch would land at 116. A raw read of such
// a sector applies the raw patch at 30 and leaves 116 as it was.
TEST_F(DiscPlan, Mode1RawReadTakesOnlyRawRecords) {
  const std::vector<uint8_t> stock = raw(mode1_, 16);
  const std::vector<uint8_t> at30(stock.begin() + 30, stock.begin() + 32);
  const std::vector<uint8_t> at116(stock.begin() + 116, stock.begin() + 118);
  install({sector_patch(kModTargetDiscRaw, 16 * 2352 + 30, at30),
           sector_patch(kModTargetDiscUser, 16 * 2048 + 100, at116)});
  mod_disc_plan_arm();
  const std::vector<uint8_t> r = raw(mode1_, 16);
  EXPECT_EQ(r[30], 0xAB);
  EXPECT_EQ(r[116], stock[116]);
}

TEST_F(DiscPlan, OverlayAcrossASectorStart) {
  const std::vector<uint8_t> stock = raw(disc_, 21);
  ModPlanOverlay o;
  o.target = kModTargetDiscRaw;
  // Starts 100 bytes before sector 21, at 49292, so the 200-byte payload is split evenly over
  // sectors 20 and 21. Reading only sector 21 means entering the payload at its byte 100.
  o.offset = 21 * 2352 - 100;
  o.payload.assign(200, 0x5C);
  install({}, 0x80010000, {o});
  mod_disc_plan_arm();
  const std::vector<uint8_t> r = raw(disc_, 21);
  EXPECT_EQ(std::vector<uint8_t>(r.begin(), r.begin() + 100), std::vector<uint8_t>(100, 0x5C));
  EXPECT_EQ(std::memcmp(r.data() + 100, stock.data() + 100, 2352 - 100), 0);
}

// The order of reads matters: sector 16 is patched first, sector 17 then trips its guard, and
// sector 16 is read again to show that the whole disc plan is off and the patched copy is not
// kept.
TEST_F(DiscPlan, GuardTripLeavesEveryLaterSectorAsRead) {
  const std::vector<uint8_t> s16 = user(disc_, 16), s17 = user(disc_, 17);
  // Flipping one bit of the real byte makes the guard fail whatever the fixture holds there.
  std::vector<uint8_t> wrong = {uint8_t(s17[8] ^ 1)};
  install({sector_patch(kModTargetDiscUser, 16 * 2048 + 4, {s16[4]}),
           sector_patch(kModTargetDiscUser, 17 * 2048 + 8, wrong)},
          0x80010000);
  mod_disc_plan_arm();
  EXPECT_EQ(user(disc_, 16)[4], 0xAB);
  testing::internal::CaptureStderr();
  EXPECT_EQ(user(disc_, 17), s17);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "corvaline: disc mod plan " + kName +
                " rejected at LBA 17+8 (expected-byte guard failed; disc overlay "
                "disabled)\n");
  EXPECT_EQ(user(disc_, 16), s16);
}

}  // namespace
