/*
 * Sets frame cycles, interrupt registers and host callbacks, then checks vblank counts, the cause
 * word and the time to the next event. Pending and mask bits together decide bit 10 of cause.
 */
#include "core/vblank.h"
#include "core/machine_fixture.h"

#include "core/io_map.h"

namespace {

TEST_F(Machine, OnePaceRaisesEveryWholeFrame) {
  // Two frames and 5 cycles are due: the time left reads 0 instead of wrapping, and a single pace
  // raises twice and carries the 5 over.
  vblank_set_frame_cycles(2 * 564480 + 5);
  EXPECT_EQ(vblank_cycles_left(), 0u);
  vblank_pace();
  EXPECT_EQ(vblank_pacer.paced_raise, 2u);
  EXPECT_EQ(vblank_frame_cycles(), 5u);
  EXPECT_EQ(vblank_cycles_left(), 564480u - 5);
}

TEST_F(Machine, StandardSwitch) {
  EXPECT_FALSE(timing_set_pal(false));
  EXPECT_TRUE(timing_set_pal(true));
  EXPECT_EQ(vblank_pacer.frame_length, 677376u);
  EXPECT_EQ(vblank_pacer.line_cycles, 2157u);
  EXPECT_EQ(vblank_pacer.lines_per_frame, 314u);
  EXPECT_FALSE(timing_set_pal(true));
  EXPECT_TRUE(timing_set_pal(false));
  EXPECT_EQ(vblank_pacer.frame_length, 564480u);
}

TEST_F(Machine, RaiseAndAcknowledgeKeepCauseInStep) {
  uint32_t cause = 0x30;
  irq_bind_cause(&cause);
  irq_raise(2, 0);
  EXPECT_EQ(cause, 0x30u);  // masked
  io_write_imask(0xFFFFFFFF, 0xFFFFFFFFu, 32);
  EXPECT_EQ(irq_ctl.i_mask, 0x7FFu);
  // Bit 2 stayed latched while masked, so opening the mask sets bit 10: 0x30 | 0x400 = 0x430.
  EXPECT_EQ(cause, 0x430u);
  irq_raise(34, 0);  // wraps to bit 2
  io_write_istat(0xFFFFFFFB, 0xFFFFFFFF);
  EXPECT_EQ(irq_ctl.i_stat, 0u);
  EXPECT_EQ(cause, 0x30u);
  // The bound word is a local of this test, so it must be unbound before it goes out of scope.
  irq_bind_cause(nullptr);
}

TEST_F(Machine, AcknowledgeOnlyVblank) {
  irq_ctl.i_stat = 0x005;
  // Zero bits acknowledge, one bits keep: 5 & 0xFFFFFFFE = 4.
  io_write_istat(0xFFFFFFFE, 0xFFFFFFFF);
  EXPECT_EQ(irq_ctl.i_stat, 0x004u);
}

TEST_F(Machine, SampleClockIsSilentWithoutSpuInterruptEnable) {
  core_host = CoreHost{.audio_clock = [] {}};
  EXPECT_EQ(spu_clock_cycles_to_next(), TIMING_NO_EVENT);  // SPUCNT bit 6 is clear
}

int g_audio_calls = 0;
TEST_F(Machine, SampleCallbackRunsFromEveryVblank) {
  g_audio_calls = 0;
  core_host = CoreHost{.audio_clock = [] { ++g_audio_calls; }};
  timing_add_cycles(2 * 564480);
  EXPECT_EQ(g_audio_calls, 2);
  core_host = CoreHost{};
}

TEST_F(Machine, NextInterruptEventFollowsTheMask) {
  EXPECT_EQ(irq_cycles_to_next_event(), TIMING_NO_EVENT);
  io_write_imask(1, 0xFFFFFFFFu, 32);
  EXPECT_EQ(irq_cycles_to_next_event(), 564480u);
}

}  // namespace
