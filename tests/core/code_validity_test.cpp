// Code-dirty pages, the text guard, the kernel bless, the function-entry hook and the boundary probe.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fatal_report.h"
#include "core/bios_active.h"
#include "core/boundary_probe.h"
#include "core/code_validity.h"
#include "core/cpu_context.h"
#include "core/game_entry.h"
#include "core/machine_fixture.h"

namespace {

// Puts back what the tests change outside the machine, the environment variables and the overlay
// and text bounds, which would otherwise carry over into the next test.
class CodeValidity : public Machine {
 protected:
  void TearDown() override {
    unsetenv("PSX_SHELLWIN_INTERP");
    unsetenv("PSX_FORCE_INTERP");
    // The settings are cached, so they are read again once both variables are gone.
    code_validity_reread_env();
    overlay_region_floor = 0x98000u;
    text_image_lo = 0x10000u;
  }
};

// One bit per 4 KiB page, 32 pages to a word: page 0x5B is bit 27 of word 2.
bool dirty(uint32_t page) { return (code_dirty_word(page / 32) >> (page % 32)) & 1u; }

TEST_F(CodeValidity, CpuStoresDirtyOnlyTheKernelArea) {
  bus_write32(0x80004000u, 1);
  EXPECT_TRUE(dirty(4));
  bus_write32(0x80010000u, 1);
  EXPECT_FALSE(dirty(0x10));
  // The range runs one page past 2 MiB. The last real page is marked, and the map stays at 16
  // words, which is 512 pages.
  code_dirty_mark(0x1FF000u, 0x2000u);
  EXPECT_TRUE(dirty(0x1FF));
  EXPECT_EQ(code_dirty_word_count(), 16u);
}

// The causes are added one at a time: the overlay floor at 0x98000, the window opened by
// PSX_SHELLWIN_INTERP (0x40000 inside, 0x5B000 outside), a dirty page, and an address below
// text_image_lo.
TEST_F(CodeValidity, InterpretationRequired) {
  EXPECT_TRUE(code_interp_required(0x80098000u));
  EXPECT_FALSE(code_interp_required(0x80040000u));
  setenv("PSX_SHELLWIN_INTERP", "1", 1);
  code_validity_reread_env();
  EXPECT_TRUE(code_interp_required(0x80040000u));
  EXPECT_FALSE(code_interp_required(0x8005B000u));
  code_dirty_mark(0x5B000u, 4);
  EXPECT_TRUE(code_interp_required(0x8005B000u));
  text_image_lo = 0x20000u;
  EXPECT_TRUE(code_interp_required(0x80018000u));
  EXPECT_FALSE(code_interp_required(0x80200000u + 0x10000000u)) << "beyond RAM";
  code_dirty_clean_image();
  EXPECT_FALSE(dirty(0x5B));
}

TEST_F(CodeValidity, TextGuard) {
  static uint8_t reference[0x3000];
  for (uint32_t i = 0; i < sizeof reference; ++i) reference[i] = static_cast<uint8_t>(i * 7);
  std::memcpy(bus_ram_base() + 0x10000u, reference, sizeof reference);
  // RAM is filled first, so the guard starts with its three pages, 0x10 to 0x12, equal to the
  // reference.
  text_guard_arm(0x10000u, reference, sizeof reference);
  const uint32_t range[2] = {0x80010000u, 0x3000u};
  EXPECT_TRUE(text_guard_pairs_match(range, 1));
  // Storing the same bytes changes nothing; different bytes flag the page and fail the range.
  uint32_t same;
  std::memcpy(&same, reference + 0x1000, 4);
  bus_write32(0x80011000u, same);
  EXPECT_EQ(text_guard_touched_word(0), 0u);
  bus_write32(0x80011000u, same ^ 1u);
  // Address 0x11000 is page 0x11, which is below 32 and so falls in word 0.
  EXPECT_EQ(text_guard_touched_word(0), 1u << 0x11);
  EXPECT_FALSE(text_guard_pairs_match(range, 1));
  EXPECT_FALSE(text_guard_native_ok(0x11000u));
  EXPECT_EQ(text_guard_mismatch_pages(), 1u);
  // The text layer updates its reference: the latch clears, the modified bit stays.
  uint32_t now = same ^ 1u;
  text_guard_update_image(0x11000u, reinterpret_cast<const uint8_t*>(&now), 4);
  EXPECT_EQ(text_guard_mismatch_word(0), 0u);
  EXPECT_EQ(text_guard_touched_word(0), 1u << 0x11);
  EXPECT_TRUE(text_guard_native_ok(0x11000u));
  // 0x13000 is the first address past the armed 0x3000 bytes. An empty list of pairs counts as no
  // match too.
  const uint32_t outside[2] = {0x80013000u, 0x10u};
  EXPECT_FALSE(text_guard_pairs_match(outside, 1));
  EXPECT_FALSE(text_guard_pairs_match(range, 0));
}

TEST_F(CodeValidity, KernelBless) {
  // ROM bytes 0x100.. copied to RAM 0x500..: a span at 0x500-0x520 with a patch range inside.
  for (uint32_t i = 0; i < 0x40; ++i) bus_rom_base()[0x100 + i] = static_cast<uint8_t>(0xA0 + i);
  std::memcpy(bus_ram_base() + 0x500, bus_rom_base() + 0x100, 0x40);
  // RAM 0x500 to 0x540 corresponds to ROM offset 0x100 onwards, so RAM 0x510 is compared with ROM
  // 0x110, which holds 0xB0.
  ActiveBiosImage img;
  img.active = true;
  img.kbless_ram_lo = 0x500;
  img.kbless_ram_hi = 0x540;
  img.kbless_rom_off = 0x100;
  bios_active_set_image(img);
  static const KernelSpan spans[] = {{0x500, 0x500, 0x520}, {0x520, 0x520, 0x540}};
  static const PatchRange patches[] = {{0x508, 0x50C}};
  kernel_bless_set_tables(spans, 2, patches, 1);
  EXPECT_FALSE(kernel_bless_check(0x504)) << "not a span entry";
  bus_host_write8(0x80000509u, 0xFF);  // inside the patch range
  EXPECT_TRUE(kernel_bless_check(0x500));
  bus_write8(0x80000510u, 0xFF);  // outside it, and the store drops the cached verdict
  EXPECT_FALSE(kernel_bless_check(0x500));
  // The damaged byte at 0x510 lies in the first span only, so the span at 0x520 still passes.
  EXPECT_TRUE(kernel_bless_check(0x520));
  // A patch is matched by its exclusive end, 0x50C, not by its start.
  EXPECT_TRUE(kernel_patch_end_match(0x50C));
  EXPECT_FALSE(kernel_patch_end_match(0x508));
  KernelBlessStats stats;
  kernel_bless_stats(&stats);
  EXPECT_EQ(stats.entries, 2u);
  // The first span passed once before it failed, yet clean is 1: a span counts by its latest
  // verdict.
  EXPECT_EQ(stats.clean, 1u);
  EXPECT_EQ(stats.mismatch, 1u);
  EXPECT_GE(stats.patch_skips, 1u);
  kernel_bless_set_tables(nullptr, 0, nullptr, 0);
}

TEST_F(CodeValidity, FunctionEntryHookAndMilestone) {
  CpuContext ctx;
  cpu_context_init(&ctx);
  fntrace_clear_targets();
  trace_freeze_set(false);
  fntrace_add_target(static_cast<int32_t>(0x80000000u));
  const uint64_t seq = fntrace_sequence();
  guest_function_entry_hook(&ctx, 0x80000000u);  // traced, and freezes the trace
  guest_function_entry_hook(&ctx, 0x80000000u);
  EXPECT_EQ(fntrace_sequence(), seq + 1);
  EXPECT_TRUE(trace_freeze_flag());
  trace_freeze_set(false);

  setenv("CV_TEST_FNTRACE", "0x80012345, all", 1);
  fntrace_clear_targets();
  // The list mixes an address, which fills a slot, with the word all, which sets a flag and fills
  // none. A lone 0 later leaves both empty.
  fntrace_arm_from_env("CV_TEST_FNTRACE");
  EXPECT_EQ(fntrace_armed_count(), 1u);
  EXPECT_EQ(fntrace_armed_get(0), 0x80012345u);
  EXPECT_TRUE(fntrace_all());
  setenv("CV_TEST_FNTRACE", "0", 1);
  fntrace_arm_from_env("CV_TEST_FNTRACE");
  EXPECT_EQ(fntrace_armed_count(), 0u);
  EXPECT_FALSE(fntrace_all());
  unsetenv("CV_TEST_FNTRACE");

  // The milestone: clean image pages, the first 16 RAM bytes cleared.
  bus_write32(0x80000004u, 0x1234u);
  code_dirty_mark(0x20000u, 4);
  game_entry_arm(0x80010000u);
  EXPECT_FALSE(game_entry_reached());
  game_entry_check(&ctx, 0x80020000u);
  EXPECT_FALSE(game_entry_reached());
  // Segment bits are ignored: 0x00010000 matches the entry armed as 0x80010000.
  game_entry_check(&ctx, 0x00010000u);
  EXPECT_TRUE(game_entry_reached());
  EXPECT_EQ(bus_read32(0x80000004u), 0u);
  EXPECT_FALSE(dirty(0x20));
  game_entry_arm(0);
  game_entry_set_reached(false);
}

TEST_F(CodeValidity, BoundaryProbe) {
  xprobe_reset();
  std::string many;
  // Forty decimal addresses are offered, but the watch list stops at 32. The next call shows that
  // hex and semicolons are accepted as well.
  for (int i = 0; i < 40; ++i) many += std::to_string(0x1000 + 4 * i) + ",";
  xprobe_watch_set(many.c_str());
  EXPECT_EQ(xprobe_watch_count(), 32u);
  xprobe_watch_set("0x8001A954; 0x80046264");
  EXPECT_TRUE(xprobe_is_watched(0x0001A954u));
  char report[65536];
  size_t n = xprobe_report_json(report, sizeof report);
  EXPECT_NE(std::string(report, n).find("\"watched\": [\n\n  ]"), std::string::npos);
  CpuContext ctx;
  cpu_context_init(&ctx);
  // With a limit of 3, three crossings pass and the fourth halts.
  xprobe_set_thresholds(3, 0, 0);
  for (int i = 0; i < 3; ++i) xprobe_note_crossing(&ctx, 0x8001A954u, 0x80010000u, 0);
  {
    FatalReportFolder folder;
    EXPECT_FATAL_HALT(folder, xprobe_note_crossing(&ctx, 0x8001A954u, 0x80010000u, 0));
    EXPECT_EQ(folder.reason().rfind("xprobe", 0), 0u) << folder.reason();
  }
  // With 100 as the third value, the seven watched crossings below do not halt despite the limit
  // of 3.
  xprobe_set_thresholds(3, 0, 100);
  // Distinct values show which register comes back: gpr[4] when the last argument is 0, gpr[2]
  // when it is 1.
  ctx.gpr[4] = 0x44u;
  ctx.gpr[2] = 0x22u;
  EXPECT_EQ(xprobe_note_crossing(&ctx, 0x8001A954u, 0x80010000u, 0), 0x44u);
  EXPECT_EQ(xprobe_note_crossing(&ctx, 0x80020000u, 0x80010000u, 1), 0x22u) << "unwatched";
  for (int i = 0; i < 6; ++i) EXPECT_EQ(xprobe_note_crossing(&ctx, 0x8001A954u, 0x80010000u, 1), 0x22u);
  n = xprobe_report_json(report, sizeof report);
  const std::string text(report, n);
  EXPECT_NE(text.find("\"tgt\": \"0x8001A954\""), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 4), "\n  }");
  xprobe_reset();
}

}  // namespace
