/*
 * Checks the high-level replacements for the BIOS event calls by running them on a small event
 * table in guest RAM. The fixture publishes the table's address and byte size in low memory,
 * installs the kernel hook, and then passes calls in through CPU registers as a guest would. Tests
 * judge a call by the result register, the table fields it changed and the cycles it added to the
 * clock. The rest covers the log of unhandled calls, the one-time shell skip and the conditions
 * under which the hook is installed at all.
 */
#include <gtest/gtest.h>

#include "core/bios_active.h"
#include "core/bios_hle.h"
#include "guest_handler_fixture.h"

namespace {

constexpr uint32_t kTable = 0x80002000u;
constexpr uint32_t kEntries = 4;
constexpr uint32_t kRet = 0xBFC0D8F0u;

class BiosHle : public GuestMachine {
 protected:
  void SetUp() override {
    GuestMachine::SetUp();
    ActiveBiosImage image;
    image.active = true;
    image.deliver_event_ret = kRet;
    image.shell_entry_phys = 0x30000;
    bios_active_set_image(image);
    // This has to come after the image is set: with no active image, configure leaves the hook
    // uninstalled, as ConfigureNeedsAnchors shows.
    bios_hle_configure(true, true);
    // The uncached 0xA0000000 segment reaches the same RAM as 0x80000000. The next word is the
    // table's size in bytes, 4 * 28 = 112, not its entry count.
    bus_write32(0xA0000120u, kTable);
    bus_write32(0xA0000124u, kEntries * 28);
    for (uint32_t i = 0; i < kEntries * 7; ++i) bus_write32(kTable + 4 * i, 0);
  }
  // The image and the hook are global state, so leaving them set would carry over into the next
  // test.
  void TearDown() override {
    bios_active_clear();
    bios_hle_configure(false, false);
    GuestMachine::TearDown();
  }
  uint32_t field(uint32_t index, uint32_t offset) { return bus_read32(kTable + 28 * index + offset); }
  // Fills five of the entry's seven words. Status 0 means free, 0x1000 disabled, 0x2000 enabled
  // and 0x4000 ready.
  void set_entry(uint32_t index, uint32_t cls, uint32_t status, uint32_t spec, uint32_t mode, uint32_t func) {
    const uint32_t e = kTable + 28 * index;
    bus_write32(e, cls);
    bus_write32(e + 4, status);
    bus_write32(e + 8, spec);
    bus_write32(e + 12, mode);
    bus_write32(e + 16, func);
  }
  // A B0 call with function number fn; returns whether it was handled, leaving v0 in ctx.
  bool b0(uint32_t fn, uint32_t a0 = 0, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0) {
    // Register 9 carries the function number, 4 to 7 the arguments and 31 the return address. The
    // last differs from kRet so that a test can tell whether the caller's value was restored.
    ctx.gpr[9] = fn;
    ctx.gpr[4] = a0;
    ctx.gpr[5] = a1;
    ctx.gpr[6] = a2;
    ctx.gpr[7] = a3;
    ctx.gpr[31] = 0x80011000u;
    return bios_hle_kernel_hook(&ctx, 0xB0);
  }
};

TEST_F(BiosHle, OpenEventTakesFirstFreeEntry) {
  set_entry(0, 1, 0x2000, 0, 0, 0);
  set_entry(1, 1, 0x1000, 0, 0, 0);
  const uint64_t before = timing_now();
  ASSERT_TRUE(b0(0x08, 0xF0000009u, 0x20, 0x2000, 0));
  // The handle is 0xF1000000 plus the entry's index, here 2. The new event starts out disabled
  // (0x1000) and needs an enable call before it can be delivered.
  EXPECT_EQ(ctx.gpr[2], 0xF1000002u);
  EXPECT_EQ(field(2, 0), 0xF0000009u);
  EXPECT_EQ(field(2, 4), 0x1000u);
  EXPECT_EQ(field(2, 8), 0x20u);
  EXPECT_EQ(field(2, 12), 0x2000u);
  // The cost is 6 for each entry examined plus 40. Entries 0, 1 and 2 are looked at, giving 58; a
  // full table of four costs 64.
  EXPECT_EQ(timing_now() - before, 6u * 3 + 40);
}

TEST_F(BiosHle, OpenEventOnFullTable) {
  for (uint32_t i = 0; i < kEntries; ++i) set_entry(i, 1, 0x1000, 0, 0, 0);
  const uint64_t before = timing_now();
  ASSERT_TRUE(b0(0x08, 1, 2, 3, 4));
  EXPECT_EQ(ctx.gpr[2], 0xFFFFFFFFu);
  EXPECT_EQ(timing_now() - before, 6u * kEntries + 40);
}

struct StatusCase {
  const char* what;
  uint32_t fn;
  uint32_t status_before;
  uint32_t status_after;
  uint32_t v0;
  uint32_t cost;
};

class EventStatus : public BiosHle, public testing::WithParamInterface<StatusCase> {};

TEST_P(EventStatus, Table) {
  const StatusCase& c = GetParam();
  // Entry 1 is used rather than 0, so code that ignored the index in the handle would change the
  // wrong entry and fail.
  set_entry(1, 7, c.status_before, 0, 0, 0);
  const uint64_t before = timing_now();
  ASSERT_TRUE(b0(c.fn, 0xF1000001u));
  EXPECT_EQ(ctx.gpr[2], c.v0);
  EXPECT_EQ(field(1, 4), c.status_after);
  EXPECT_EQ(timing_now() - before, c.cost);
}

// Testing a ready event returns 1 and puts it back to enabled, so one delivery is seen once.
// Enabling or disabling a free entry still returns 1 but must leave its status at 0.
INSTANTIATE_TEST_SUITE_P(BiosHle, EventStatus,
                         testing::Values(StatusCase{"close", 0x09, 0x2000, 0, 1, 36},
                                         StatusCase{"test ready", 0x0B, 0x4000, 0x2000, 1, 40},
                                         StatusCase{"test enabled", 0x0B, 0x2000, 0x2000, 0, 40},
                                         StatusCase{"enable disabled", 0x0C, 0x1000, 0x2000, 1, 40},
                                         StatusCase{"enable free", 0x0C, 0, 0, 1, 40},
                                         StatusCase{"disable enabled", 0x0D, 0x2000, 0x1000, 1, 40},
                                         StatusCase{"disable free", 0x0D, 0, 0, 1, 40}),
                         NameByWhat());

// Delivery goes to enabled entries whose class and spec both match. Mode 0x2000 marks the entry
// ready; mode 0x1000 calls its handler and leaves the status enabled.
TEST_F(BiosHle, DeliverEventSetsReadyOrCallsHandler) {
  set_entry(0, 0xF0000003u, 0x2000, 0x10, 0x2000, 0);
  set_entry(1, 0xF0000003u, 0x2000, 0x10, 0x1000, 0x80040000u);
  set_entry(2, 0xF0000003u, 0x1000, 0x10, 0x2000, 0);  // disabled: untouched
  set_entry(3, 0xF0000004u, 0x2000, 0x10, 0x2000, 0);  // other class
  uint32_t called = 0, ra_seen = 0, mode_seen = 0;
  guest_script() = [&](CpuContext* c, uint32_t a) {
    called = a;
    ra_seen = c->gpr[31];
    mode_seen = dispatch_exec_mode;
  };
  const uint64_t before = timing_now();
  ASSERT_TRUE(b0(0x07, 0xF0000003u, 0x10));
  EXPECT_EQ(ctx.gpr[2], 0u);
  EXPECT_EQ(field(0, 4), 0x4000u);
  EXPECT_EQ(field(1, 4), 0x2000u);
  EXPECT_EQ(field(2, 4), 0x1000u);
  EXPECT_EQ(field(3, 4), 0x2000u);
  EXPECT_EQ(called, 0x80040000u);
  // The handler runs with the BIOS's own return address in register 31, and the caller's value
  // must be back afterwards.
  EXPECT_EQ(ra_seen, kRet);
  EXPECT_EQ(mode_seen, 3u);
  EXPECT_EQ(ctx.gpr[31], 0x80011000u);
  EXPECT_EQ(timing_now() - before, 12u * kEntries + 36);
}

TEST_F(BiosHle, UnhandledCallsAreRecordedAndRepeatsFold) {
  const uint64_t start = hle_call_ring_count();
  EXPECT_FALSE(b0(0x0A, 5));
  EXPECT_FALSE(b0(0x0A, 5));
  // Two identical calls in a row share one record with a repeat count. Entries are looked up by
  // running number, so start + 1 doesn't exist yet.
  EXPECT_EQ(hle_call_ring_count(), start + 1);
  const HleCallRecord* r = hle_call_ring_entry(start);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->repeat, 2u);
  EXPECT_EQ(r->route, 0);
  EXPECT_EQ(r->vec, 0xB0u);
  EXPECT_EQ(r->fn, 0x0Au);
  EXPECT_EQ(hle_call_ring_entry(start + 1), nullptr);
}

TEST_F(BiosHle, TableSizeLimits) {
  // 27 bytes is one short of a single entry, and 0x1C01C is 28 * 4097. Both make the hook decline
  // the call.
  for (uint32_t size : {27u, 0x1C01Cu}) {
    bus_write32(0xA0000124u, size);
    EXPECT_FALSE(b0(0x0B, 0)) << size;
  }
  bus_write32(0xA0000124u, 28);
  EXPECT_TRUE(b0(0x0B, 0));
  bus_write32(0xA0000120u, 0);
  EXPECT_FALSE(b0(0x0B, 0));
}

TEST_F(BiosHle, ShellSkippedOnceBeforeGameStarts) {
  EXPECT_TRUE(bios_shell_skip_pending());
  EXPECT_TRUE(bios_hle_kernel_hook(&ctx, 0x30000));
  EXPECT_FALSE(bios_hle_kernel_hook(&ctx, 0x30000));
  // Configuring again rearms the skip that was just used up. Without this, the refusal below would
  // prove nothing about the game having started.
  bios_hle_configure(true, true);
  game_entry_set_reached(true);
  EXPECT_FALSE(bios_hle_kernel_hook(&ctx, 0x30000));
  EXPECT_FALSE(bios_shell_skip_pending());
}

TEST_F(BiosHle, ConfigureNeedsAnchors) {
  EXPECT_EQ(hle_override_callback, &bios_hle_kernel_hook);  // installed by the fixture's configure
  bios_hle_configure(false, false);
  EXPECT_EQ(hle_override_callback, nullptr);
  bios_hle_configure(false, true);
  EXPECT_EQ(hle_override_callback, &bios_hle_kernel_hook);
  bios_active_clear();
  bios_hle_configure(true, true);
  EXPECT_FALSE(bios_hle_kernel_calls());
  EXPECT_FALSE(bios_shell_skip_enabled());
  EXPECT_STREQ(bios_backend_label(), "LLE (recompiled BIOS)");
  EXPECT_EQ(hle_override_callback, nullptr);
  EXPECT_FALSE(b0(0x0B, 0));
}

TEST(BiosHlePolicy, Table) {
  BiosHlePolicyOut out;
  // Each feature ends up on, unavailable, or simply off with both flags clear. The last two cases
  // differ only in their final two inputs, which separates an unavailable skip from one that is
  // merely off.
  bios_hle_policy(&out, BiosHlePolicyIn{true, false, false, true, true, true});
  EXPECT_TRUE(out.tier_on && out.skip_on && !out.tier_unavailable && !out.skip_unavailable);
  bios_hle_policy(&out, BiosHlePolicyIn{true, true, false, false, true, true});
  EXPECT_TRUE(!out.tier_on && out.tier_unavailable && !out.skip_on && !out.skip_unavailable);
  bios_hle_policy(&out, BiosHlePolicyIn{false, false, true, true, false, true});
  EXPECT_TRUE(!out.tier_on && !out.tier_unavailable && !out.skip_on && out.skip_unavailable);
  bios_hle_policy(&out, BiosHlePolicyIn{false, false, true, true, true, false});
  EXPECT_TRUE(!out.skip_on && !out.skip_unavailable);
}

}  // namespace
