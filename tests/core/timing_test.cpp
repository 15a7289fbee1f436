#include <algorithm>
#include <array>
#include <vector>

#include "cdrom/controller.h"
#include "core/device_clock.h"
#include "core/irq_delivery.h"
#include "input/sio_port.h"

#include "core/load_delay.h"
#include "core/machine_fixture.h"
#include "core/render_pass_guard.h"
#include "core/trace_rings.h"

namespace {

uint64_t g_vblank_cycles[8];
int g_vblanks = 0;
uint32_t record_vblank_probe(uint32_t, uint32_t) {
  if (g_vblanks < 8) g_vblank_cycles[g_vblanks] = cycle_clock.cycle;
  ++g_vblanks;
  return 0;
}

// The speed multiplier's RAM gate is evaluated at every VBlank: its probe tells us the cycle of each one.
void watch_vblanks() {
  g_vblanks = 0;
  cycle_scale_set_probe(record_vblank_probe);
  cycle_scale_add_condition(0, 4, 0, 0);
}

TEST_F(Machine, ChargeOfZeroChangesNothing) {
  timing_charge(0);
  timing_add_cycles(0);
  EXPECT_EQ(timing_now(), 0u);
  EXPECT_EQ(cycle_clock.last_processed, 0u);
}

TEST_F(Machine, DeadlineZeroFlushesEveryChargeAndRunsEvents) {
  ASSERT_EQ(cycle_clock.deadline, 0u);
  timing_charge(3);
  EXPECT_EQ(cycle_clock.cycle, 3u);
  EXPECT_EQ(cycle_clock.batch, 0u);
  EXPECT_EQ(cycle_clock.last_processed, 3u);
  EXPECT_EQ(cycle_clock.deadline, 3u + TIMING_DEADLINE_CAP);  // nothing due sooner: the cap
}

TEST_F(Machine, BatchStaysBelowThresholdOutsideGeneratedCode) {
  timing_run_events();  // places the deadline 0x4000 ahead
  timing_charge(10);
  timing_charge(20);
  EXPECT_EQ(cycle_clock.batch, 30u);
  EXPECT_EQ(cycle_clock.cycle, 0u);
  EXPECT_EQ(timing_now(), 30u);
  timing_charge(40);  // reaches the 64-cycle threshold: folds
  EXPECT_EQ(cycle_clock.batch, 0u);
  EXPECT_EQ(cycle_clock.cycle, 70u);
}

TEST_F(Machine, InsideGeneratedCodeChargesOnlyBatch) {
  timing_run_events();
  cycle_clock.code_depth = 1;
  for (int i = 0; i < 100000; ++i) timing_charge(1);
  EXPECT_EQ(cycle_clock.cycle, 0u);
  EXPECT_EQ(timing_now(), 100000u);
  cycle_clock.code_depth = 0;
  timing_flush_pending();
  EXPECT_EQ(cycle_clock.cycle, 100000u);
  EXPECT_EQ(cycle_clock.last_processed, 100000u);
}

TEST_F(Machine, BatchOverflowFoldsFirst) {
  timing_run_events();
  cycle_clock.code_depth = 1;
  timing_charge(0xFFFFFFF0u);
  timing_charge(0x20);
  EXPECT_EQ(timing_now(), 0xFFFFFFF0ull + 0x20);
  cycle_clock.code_depth = 0;
}

TEST_F(Machine, VblanksLandOnTheirExactCycleNtscAndPal) {
  for (bool pal : {false, true}) {
    power_on_machine();
    timing_set_pal(pal);
    watch_vblanks();
    const uint64_t frame = pal ? 677376u : 564480u;
    constexpr int kFrames = 5;
    for (int i = 0; i < kFrames; ++i) {
      timing_add_cycles(static_cast<uint32_t>(frame / 3));
      timing_add_cycles(static_cast<uint32_t>(frame - frame / 3));
    }
    ASSERT_EQ(g_vblanks, kFrames) << pal;
    for (int i = 0; i < kFrames; ++i) EXPECT_EQ(g_vblank_cycles[i], frame * (i + 1)) << pal << " frame " << i;
    EXPECT_EQ(vblank_pacer.paced_raise, static_cast<uint64_t>(kFrames));
    EXPECT_EQ(irq_ctl.i_stat & 1u, 1u);
  }
}

TEST_F(Machine, EventIsReachedOnItsExactCycle) {
  // Counter 0 interrupts at its target of 1000 cycles; the deadline lands exactly there.
  bus_write32(0x1F801108, 1000);
  bus_write32(0x1F801104, 0x0010);
  (void)bus_read32(0x1F801070);  // the next I/O access places the deadline on the new event
  EXPECT_EQ(cycle_clock.deadline - cycle_clock.cycle, 1000u);
  timing_add_cycles(999);
  EXPECT_EQ(irq_ctl.i_stat & 0x10u, 0u);
  timing_add_cycles(1);
  EXPECT_EQ(irq_ctl.i_stat & 0x10u, 0x10u);
  EXPECT_EQ(root_counters[0].value, 1000u);
}

TEST_F(Machine, LongAdditionRaisesEveryVblankOnItsCycle) {
  watch_vblanks();
  timing_add_cycles(3 * 564480 + 7);  // one addition, three frames: the step walks event by event
  ASSERT_EQ(g_vblanks, 3);
  EXPECT_EQ(g_vblank_cycles[0], 564480u);
  EXPECT_EQ(g_vblank_cycles[2], 3u * 564480u);
  EXPECT_EQ(vblank_pacer.frame_cycles, 7u);
}

uint64_t g_periodic_now = 0;
TEST_F(Machine, PeriodicCallbackShortensTheDeadline) {
  timing_set_periodic(100, [](uint64_t now, uint32_t) { g_periodic_now = now; });
  timing_run_events();                       // places periodic_next at 100
  EXPECT_EQ(cycle_clock.deadline, 100u);
  timing_add_cycles(100);
  EXPECT_EQ(g_periodic_now, 100u);
  timing_set_periodic(0, nullptr);
}

TEST_F(Machine, ChargesDuringAnEventStepGoStraightIntoTheClock) {
  cycle_clock.events_running = true;
  timing_refresh_charge_path();
  timing_charge(5);
  EXPECT_EQ(cycle_clock.cycle, 5u);
  EXPECT_EQ(cycle_clock.last_processed, 0u);  // no second event step
  cycle_clock.events_running = false;
  timing_refresh_charge_path();
}

TEST_F(Machine, CountedRunResumesEventsWhenSpent) {
  timing_run_events();
  SchedulerSnapshot snap{};
  ASSERT_TRUE(timing_count_begin(&snap, 1000));
  EXPECT_FALSE(timing_count_begin(&snap, 1));  // one run at a time
  timing_add_flushed(600);
  EXPECT_EQ(timing_count_elapsed(), 600u);
  EXPECT_EQ(cycle_clock.last_processed, 0u);  // devices suspended
  timing_add_flushed(0x4000);                 // reaches the run's deadline: budget spent
  EXPECT_FALSE(cycle_clock.budget_active);
  EXPECT_EQ(cycle_clock.deadline, 0u);
  EXPECT_FALSE(timing_count_end(&snap));
  EXPECT_EQ(cycle_clock.cycle, 600u + 0x4000u);  // the clock keeps the time used
}

TEST_F(Machine, CountedRunWithinBudgetRestoresTheClock) {
  SchedulerSnapshot snap{};
  timing_add_cycles(50);
  ASSERT_TRUE(timing_count_begin(&snap, 1000));
  timing_add_flushed(300);
  EXPECT_TRUE(timing_count_end(&snap));
  EXPECT_EQ(cycle_clock.cycle, 50u);
  EXPECT_FALSE(timing_count_end(nullptr));
}

TEST_F(Machine, ConservativeSteppingAdvancesDevicesCycleByCycle) {
  cycle_clock.conservative = true;
  timing_refresh_charge_path();
  bus_write32(0x1F801108, 10);
  bus_write32(0x1F801104, 0x0010);
  timing_charge(10);
  EXPECT_EQ(irq_ctl.i_stat & 0x10u, 0x10u);
  EXPECT_EQ(cycle_clock.last_processed, cycle_clock.cycle);
  cycle_clock.conservative = false;
  timing_refresh_charge_path();
}

// A guest polling I_STAT while counter 0 runs to its target. With `ask_always` every catch-up asks the devices
// for their next event, as a catch-up after a device change must; otherwise a catch-up short of the known next
// event asks none. Returns the deadline after each poll and, last, the cycle at which the interrupt was seen.
std::vector<uint64_t> poll_counter(uint32_t target, uint32_t mode, uint32_t step, bool ask_always, int* quiet) {
  power_on_machine();
  bus_write32(0x1F801108, target);
  bus_write32(0x1F801104, mode);
  std::vector<uint64_t> seen;
  *quiet = 0;
  cycle_clock.code_depth = 1;  // as in generated code: the step's cycles wait in the batch for the read
  for (int i = 0; i < 4000 && !(irq_ctl.i_stat & 0x10u); ++i) {
    timing_charge(step);
    if (ask_always) timing_devices_changed();
    (void)bus_read32(0x1F801070);
    *quiet += timing_events_known() ? 1 : 0;
    seen.push_back(cycle_clock.deadline);
  }
  cycle_clock.code_depth = 0;
  seen.push_back(cycle_clock.cycle);
  return seen;
}

TEST_F(Machine, CatchUpsShortOfTheNextEventPlaceTheSameDeadlinesWithoutAsking) {
  struct Row {
    uint32_t target, mode, step;
  } rows[] = {
      {1000, 0x0010, 7},     // one interrupt at the target, polled in short steps
      {3000, 0x0058, 61},    // reset at the target, repeating
      {0x8000, 0x0210, 97},  // a target beyond the deadline cap
      {2000, 0x0030, 200},   // the target on a poll's own cycle
  };
  for (const Row& r : rows) {
    int quiet_asking = 0, quiet = 0;
    const std::vector<uint64_t> asking = poll_counter(r.target, r.mode, r.step, true, &quiet_asking);
    const std::vector<uint64_t> known = poll_counter(r.target, r.mode, r.step, false, &quiet);
    EXPECT_EQ(known, asking) << r.target;
    EXPECT_GT(quiet, static_cast<int>(known.size()) / 2) << r.target;  // most polls asked no device
  }
}

// Three counters repeating at different periods, run by additions long enough to cross many of their events and
// a vertical blank in one event step (which answers from the devices it asked before and asks again only those an
// advance moved), and cycle by cycle: after every addition each counter reads the same and has raised as often,
// and every vertical blank lands on the same cycle. With `held`, an exception runs across the first frame's end:
// its VBlank waits for the exception's end, and the steps on the way go on from counter event to counter event.
std::vector<uint64_t> run_repeating_counters(bool conservative, bool held = false) {
  power_on_machine();
  cycle_clock.conservative = conservative;
  timing_refresh_charge_path();
  const uint32_t setup[3][2] = {{97, 0x0058}, {211, 0x0058}, {50, 0x0258}};  // reset at target, repeat; #2 by 8
  for (uint32_t n = 0; n < 3; ++n) {
    bus_write32(0x1F801108 + 16 * n, setup[n][0]);
    bus_write32(0x1F801104 + 16 * n, setup[n][1]);
  }
  uint64_t before[3] = {};  // the raise counts survive a power-on
  for (uint32_t n = 0; n < 3; ++n) timer_state(n, nullptr, nullptr, nullptr, &before[n]);
  watch_vblanks();
  const uint64_t events_before = event_ring_total();
  std::vector<uint64_t> seen;
  for (int i = 0; i < 40; ++i) {
    if (held && (i == 17 || i == 23)) irq_in_exception_set(irq_delivery, i == 17);
    timing_add_cycles(30011);
    for (uint32_t n = 0; n < 3; ++n) {
      uint32_t value = 0;
      uint64_t raised = 0;
      timer_state(n, &value, nullptr, nullptr, &raised);
      seen.push_back(value);
      seen.push_back(raised - before[n]);
    }
    seen.push_back(irq_ctl.i_stat);
    bus_write32(0x1F801070, 0);
  }
  // Each counter interrupt's own cycle, as the device event ring holds it, ahead of the rest.
  std::vector<uint64_t> fired;
  for (uint64_t seq = events_before; seq < event_ring_total(); ++seq) {
    EventRingRecord r{};
    if (event_ring_get(seq, &r) && r.kind == 10 && r.detail >= 24 && r.detail <= 26) fired.push_back(r.cycle);
  }
  seen.insert(seen.begin(), fired.begin(), fired.end());
  seen.push_back(static_cast<uint64_t>(g_vblanks));
  for (int n = 0; n < g_vblanks && n < 8; ++n) seen.push_back(g_vblank_cycles[n]);
  cycle_clock.conservative = false;
  timing_refresh_charge_path();
  return seen;
}

TEST_F(Machine, EventStepsCrossingManyEventsRaiseEachOnItsCycle) {
  const std::vector<uint64_t> stepped = run_repeating_counters(true);
  const std::vector<uint64_t> known = run_repeating_counters(false);
  EXPECT_EQ(known, stepped);
  ASSERT_EQ(known[known.size() - 3], 2u);  // two vertical blanks on the way
  EXPECT_GE(known[known.size() - 9], 40u * 30011 / 98 - 1);  // counter 0 raised at every target on the way
  const std::vector<uint64_t> held_stepped = run_repeating_counters(true, true);
  const std::vector<uint64_t> held_known = run_repeating_counters(false, true);
  EXPECT_EQ(held_known, held_stepped);
  ASSERT_EQ(held_known[held_known.size() - 3], 2u);
  EXPECT_EQ(held_known[held_known.size() - 2], 23u * 30011);  // the first VBlank waited for the exception's end
}

// The read holds as the fields they stand for give them (the device answers' and the bound's bits have no other
// field).
uint32_t holds_from_fields() {
  const CycleClock& c = cycle_clock;
  return (c.charge_slow != 0 ? TIMING_HOLD_CHARGE : 0u) | (c.budget_active ? TIMING_HOLD_BUDGET : 0u) |
         (c.poll_deadline != 0 ? TIMING_HOLD_POLL : 0u) | (render_pass_active ? TIMING_HOLD_PASS : 0u) |
         (mmio_wait_cached <= 0 ? TIMING_HOLD_WAIT : 0u);
}

TEST_F(Machine, ReadHoldsFollowEveryChangeOfTheirFields) {
  static SchedulerSnapshot snap;
  struct Step {
    const char* what;
    void (*run)();
  } steps[] = {
      {"power on", [] {}},
      {"wait switch read", [] { (void)mmio_wait_enabled(); }},
      {"budgeted run begins", [] { ASSERT_TRUE(timing_budget_begin(&snap, 1000, nullptr)); }},
      {"budgeted run ends", [] { timing_budget_end(&snap); }},
      {"counted run begins", [] { ASSERT_TRUE(timing_count_begin(&snap, 50)); }},
      {"counted run spent", [] { timing_add_cycles(0x5000); }},
      {"counted run ends", [] { (void)timing_count_end(&snap); }},
      {"render pass begins", [] { render_pass_set_active(true); }},
      {"render pass ends", [] { render_pass_set_active(false); }},
      {"conservative stepping", [] {
         cycle_clock.conservative = true;
         timing_refresh_charge_path();
       }},
      {"plain stepping", [] {
         cycle_clock.conservative = false;
         timing_refresh_charge_path();
       }},
      {"switches read again", [] { load_delay_reread_env(); }},
      {"event step", [] { timing_add_cycles(700); }},
      {"register read", [] { (void)bus_read32(0x1F801070); }},
      {"wait switch read again", [] { (void)mmio_wait_enabled(); }},
  };
  for (const Step& s : steps) {
    s.run();
    EXPECT_EQ(cycle_clock.read_holds & ~(TIMING_HOLD_EVENTS | TIMING_HOLD_BOUND), holds_from_fields()) << s.what;
  }
  EXPECT_FALSE(cycle_clock.budget_active);
  EXPECT_FALSE(render_pass_active);
}

TEST_F(Machine, RegisterWriteThatStartsADeviceIsAskedAtOnce) {
  timing_add_cycles(100);
  (void)bus_read32(0x1F801070);
  ASSERT_TRUE(timing_events_known());
  bus_write32(0x1F801108, 50);
  bus_write32(0x1F801104, 0x0010);
  EXPECT_EQ(cycle_clock.deadline - cycle_clock.cycle, 50u);  // the write's own catch-up placed the new event
  timing_add_cycles(49);
  EXPECT_EQ(irq_ctl.i_stat & 0x10u, 0u);
  timing_add_cycles(1);
  EXPECT_EQ(irq_ctl.i_stat & 0x10u, 0x10u);
}

// A register write asks again only the devices whose next event it may move, and places the deadline on the
// answers: after each write below every known answer equals what a full question of the devices gives there, and
// the deadline lies on the nearest. A write that leaves out a device it moves fails its row.
struct WriteCase {
  const char* what;
  void (*setup)();
  void (*write)();
};

class AnswersAfterAWrite : public testing::TestWithParam<WriteCase> {};

TEST_P(AnswersAfterAWrite, StandAsAFullQuestionGivesThem) {
  const WriteCase& w = GetParam();
  power_on_machine();
  core_host = CoreHost{.audio_clock = [] {}};
  cdrom_init(nullptr);
  sio_reset();
  w.setup();
  timing_add_cycles(100);
  (void)bus_read32(0x1F801074);  // a register access with the devices caught up: the answers are known
  ASSERT_TRUE(timing_events_known()) << w.what;
  w.write();
  const CycleClock& c = cycle_clock;
  ASSERT_EQ(c.last_processed, c.cycle) << w.what;
  EXPECT_TRUE(timing_events_known()) << w.what << ": the write kept no answers";
  const std::array<uint64_t, 6> known{c.device_event[0], c.device_event[1], c.device_event[2],
                                      c.device_event[3], c.device_event[4], c.device_event[5]};
  uint32_t left[6];
  clock_events_left(left);
  uint64_t nearest = UINT64_MAX;
  for (uint32_t i = 0; i < 6; ++i) {
    const uint64_t asked = left[i] == TIMING_NO_EVENT ? UINT64_MAX : c.cycle + left[i];
    EXPECT_EQ(known[i], asked) << w.what << ": device " << i;
    nearest = std::min(nearest, asked);
  }
  const uint64_t distance = nearest == UINT64_MAX ? TIMING_DEADLINE_CAP
                                                  : std::clamp<uint64_t>(nearest - c.cycle, 1, TIMING_DEADLINE_CAP);
  EXPECT_EQ(c.deadline, c.cycle + distance) << w.what;
  core_host = CoreHost{};
}

void no_setup() {}

INSTANTIATE_TEST_SUITE_P(
    Table, AnswersAfterAWrite,
    testing::Values(
        WriteCase{"root counter target", [] { bus_write32(0x1F801104, 0x0010); },
                  [] { bus_write32(0x1F801108, 700); }},
        WriteCase{"root counter mode", [] { bus_write32(0x1F801118, 900); },
                  [] { bus_write32(0x1F801114, 0x0010); }},
        WriteCase{"root counter value, byte-wide", [] { bus_write32(0x1F801124, 0x0020); },
                  [] { bus_write8(0x1F801121, 0xFF); }},
        WriteCase{"DMA block to the SPU", [] { bus_write32(0x1F8010F0, 0x00080000); },
                  [] {
                    bus_write32(0x1F8010C0, 0x00001000);
                    bus_write32(0x1F8010C4, 0x00040010);
                    bus_write32(0x1F8010C8, 0x01000201);
                  }},
        WriteCase{"drive command", no_setup,
                  [] {
                    bus_write8(0x1F801800, 0);
                    bus_write8(0x1F801801, 0x01);
                  }},
        WriteCase{"controller port byte", [] { bus_write16(0x1F80104A, 0x0003); },
                  [] { bus_write8(0x1F801040, 0x01); }},
        WriteCase{"SPU control starts the sample clock", no_setup, [] { bus_write16(0x1F801DAA, 0x8040); }},
        WriteCase{"GPU to PAL", no_setup, [] { bus_write32(0x1F801814, 0x08000008); }},
        WriteCase{"interrupt acknowledge and mask", no_setup,
                  [] {
                    bus_write32(0x1F801070, 0);
                    bus_write16(0x1F801074, 0x0001);
                  }},
        WriteCase{"memory control", no_setup, [] { bus_write32(0x1F801010, 0x0013243F); }}),
    NameByWhat());

}  // namespace
