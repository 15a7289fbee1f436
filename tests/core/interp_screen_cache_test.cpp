// The interpreter's screen-code verdicts: the guest code around an instruction is read once per code
// generation, and again once a store changes that code.
#include "core/interp_widescreen.h"
#include "gpu/widescreen.h"
#include "gpu/widescreen_handover.h"
#include "machine_fixture.h"

namespace {

constexpr uint32_t kSltiWidth = 0x29090140u;    // slti t1, t0, 320
constexpr uint32_t kSltiuHeight = 0x2D0A00E0u;  // sltiu t2, t0, 224
constexpr uint32_t kBltz = 0x05000001u;         // bltz t0, +1

class ScreenCache : public Machine {
 protected:
  void SetUp() override {
    Machine::SetUp();
    interp_screen_caches_clear();
    for (uint32_t a = 0x20000; a < 0x21000; a += 4) bus_write32(0x80000000u | a, 0);
  }
  void TearDown() override { ws_handover_reset(); }
};

TEST_F(ScreenCache, VerdictIsReadOncePerCodeGeneration) {
  bus_write32(0x80020100u, kSltiWidth);
  bus_write32(0x80020180u, kSltiuHeight);
  const uint64_t reads = interp_screen_window_reads();
  EXPECT_TRUE(interp_screen_imms_cached(0x80020100u, kSltiWidth));
  EXPECT_TRUE(interp_screen_imms_cached(0x80020100u, kSltiWidth));
  EXPECT_TRUE(interp_screen_imms_cached(0x00020100u, kSltiWidth)) << "the physical address keys the cache";
  EXPECT_EQ(interp_screen_window_reads() - reads, 1u);
  // A store into the window takes the height test away: the verdict is read again.
  bus_write32(0x80020180u, 0);
  EXPECT_FALSE(interp_screen_imms_cached(0x80020100u, kSltiWidth));
  EXPECT_EQ(interp_screen_window_reads() - reads, 2u);
  EXPECT_FALSE(interp_screen_imms_cached(0x80020100u, kSltiWidth));
  EXPECT_EQ(interp_screen_window_reads() - reads, 2u);
  // A store outside the window leaves the verdict alone.
  bus_write32(0x80020800u, 1);
  EXPECT_FALSE(interp_screen_imms_cached(0x80020100u, kSltiWidth));
  EXPECT_EQ(interp_screen_window_reads() - reads, 2u);
}

TEST_F(ScreenCache, ScreenXStoreNeedsTheBranchBeforeAWidthTest) {
  bus_write32(0x80020100u, kBltz);
  bus_write32(0x80020104u, kSltiWidth);
  bus_write32(0x80020200u, kSltiuHeight);
  EXPECT_TRUE(interp_screen_store_cached(0x80020100u, kBltz));
  EXPECT_FALSE(interp_screen_store_cached(0x80020104u, kSltiWidth));
  EXPECT_FALSE(interp_screen_imms_cached(0x1F800000u, kSltiWidth)) << "outside RAM: no window";
}

TEST_F(ScreenCache, WindowIsClippedToRam) {
  bus_write32(0x80000000u, kSltiWidth);
  bus_write32(0x80000010u, kSltiuHeight);
  EXPECT_TRUE(interp_screen_imms_cached(0x80000000u, kSltiWidth));
  bus_write32(0x801FFFF0u, kSltiWidth);
  bus_write32(0x801FFFFCu, kSltiuHeight);
  EXPECT_TRUE(interp_screen_imms_cached(0x801FFFF0u, kSltiWidth));
}

}  // namespace
