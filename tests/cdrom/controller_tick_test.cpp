// The drive's ticks as the event step makes them: a tick that would only count a read's sector delay down (or
// find a command's second response still waiting) counts and leaves, with the same drive as the whole tick
// leaves; and the idle flag the clock reads stands only while the drive is idle, so an event step that takes the
// drive's answer from it keeps the answer asking would give.
#include <cstring>
#include <vector>

#include "cdrom/controller/controller_state.h"
#include "controller_support.h"
#include "core/bus.h"
#include "core/device_clock.h"

namespace {

using namespace cdtest;

using Bytes = std::vector<uint8_t>;

// What a step leaves: the state blob, I_STAT and the drive's next event.
struct Seen {
  Bytes blob;
  uint32_t i_stat;
  uint32_t next;
  bool operator==(const Seen&) const = default;
};

Seen seen() {
  Seen s{Bytes(cdrom_state_size()), irq_ctl.i_stat, cdrom_next_event_cycles(0xFFFFFFFFu)};
  cdrom_state_save(s.blob.data());
  return s;
}

class Ticks : public Drive {
 protected:
  void SetUp() override {
    Drive::SetUp();
    mount(game_cue());
  }
  // A guest that seeks, reads sectors (taking each one's words by DMA, with load acceleration on for a while),
  // plays the audio track with position reports and acknowledges every interrupt (some steps late), in uneven
  // steps (some landing on the drive's events exactly): what every step leaves, ticking with `tick`.
  std::vector<Seen> session(void (*tick)(uint32_t)) {
    mount(game_cue());
    std::vector<Seen> out;
    uint32_t lcg = 12345;
    struct Command {
      uint8_t code;
      std::vector<uint8_t> params;
      int answers, steps;  // wait for this many interrupts and at least this many steps
    };
    const Command script[] = {{0x0E, {0x80}, 1, 0},          {0x02, {0x00, 0x02, 0x16}, 1, 0}, {0x15, {}, 2, 0},
                              {0x06, {}, 8, 0},              {0x09, {}, 2, 0},                 {0x0E, {0x04}, 1, 0},
                              {0x03, {0x02}, 1, 600},        {0x09, {}, 2, 0}};
    for (const Command& cmd : script) {
      select(0);
      for (uint8_t p : cmd.params) w(kData2, p);
      w(kData1, cmd.code);
      int answers = 0, accel_from = 0, irq_age = 0;
      for (int step = 0; step < 4000 && (answers < cmd.answers || step < cmd.steps); ++step) {
        lcg = lcg * 1103515245u + 12345u;
        const uint32_t next = cdrom_next_event_cycles(0xFFFFFFFFu);
        uint32_t n = 1 + (lcg >> 8) % 9000;
        if ((lcg & 3u) == 0 && next != 0 && next < n) n = next;  // land on the event
        // Load acceleration switched on in the middle of the read, while a sector's interrupt waits (so that the
        // read holds for its consumer) and a few ticks have gone by since it was raised, and off again.
        irq_age = irq_seen() ? irq_age + 1 : 0;
        if (cmd.code == 0x06 && accel_from == 0 && step > 40 && irq_age >= 3) {
          cdrom_set_speed_divisor(2);
          accel_from = step;
        }
        if (cmd.code == 0x06 && accel_from != 0 && step == accel_from + 60) cdrom_restore_speed_divisor();
        cycle_clock.cycle += n;
        tick(n);
        playing += cdrom_ctl.cdda_playing ? 1 : 0;
        accelerated += cdrom_ctl.speed_divisor != 1 ? 1 : 0;
        reading += cdrom_ctl.reading ? 1 : 0;
        out.push_back(seen());
        if (!irq_seen() || (lcg >> 20) % 3 != 0) continue;  // the guest takes the interrupt a few steps late
        const uint8_t type = flag();
        ++answers;
        if (type == 1 && cmd.code == 0x06) {
          select(0);
          w(kData3, 0x80);
          for (int i = 0; i < 512; ++i) cdrom_dma_read_word();
          w(kData3, 0x00);
        }
        response();
        ack();
        out.push_back(seen());
      }
    }
    return out;
  }
  int playing = 0, reading = 0, accelerated = 0;  // steps ending with playback / a read / acceleration on
};

TEST_F(Ticks, ACountingTickLeavesWhatTheWholeTickLeaves) {
  const std::vector<Seen> whole = session([](uint32_t n) {
    if (!cdrom_tick_idle()) cdrom_tick_busy(n);
  });
  const std::vector<Seen> ticked = session(cdrom_tick);
  const std::vector<Seen> quiet = session([](uint32_t n) { (void)cdrom_tick_quiet(n); });
  ASSERT_GT(whole.size(), 100u);
  EXPECT_GT(playing, 3 * 300);
  EXPECT_GT(reading, 3 * 100);
  EXPECT_GE(accelerated, 3 * 60);
  ASSERT_EQ(ticked.size(), whole.size());
  ASSERT_EQ(quiet.size(), whole.size());
  for (size_t i = 0; i < whole.size(); ++i) {
    ASSERT_TRUE(ticked[i] == whole[i]) << "step " << i;
    ASSERT_TRUE(quiet[i] == whole[i]) << "step " << i;
  }
}

TEST_F(Ticks, TheIdleFlagStandsOnlyWhileTheDriveIsIdle) {
  static Bytes busy_blob;
  struct Step {
    const char* what;
    void (*run)();
    int idle;  // the flag after the step: 1 set, 0 clear, -1 either (but set only with the drive idle)
  };
  const Step steps[] = {
      {"idle tick", [] { cdrom_tick(100); }, 1},
      {"status poll", [] { r(kStatus); }, 1},
      {"command", [] { command(0x15); }, 0},
      {"ticks to the first answer", [] { run_until_irq(); }, -1},
      {"keep the blob", [] {
         busy_blob.resize(cdrom_state_size());
         cdrom_state_save(busy_blob.data());
       }, -1},
      {"acknowledge", [] { ack(); }, 0},
      {"to the second answer", [] { run_until_irq(); }, -1},
      {"acknowledge it", [] { ack(); }, 0},
      {"idle tick again", [] { cdrom_tick(100); }, 1},
      {"interrupt enable write", [] {
         select(1);
         w(kData2, 0x1F);
       }, 0},
      {"idle tick after it", [] { cdrom_tick(100); }, 1},
      {"state load of a busy drive", [] { ASSERT_TRUE(cdrom_state_load(busy_blob.data(), cdrom_state_size())); }, 0},
      {"its answers", [] {
         run_until_irq();
         ack();
         run_until_irq();
         ack();
         cdrom_tick(100);
       }, 1},
      {"command run directly", [] { cdrom_execute_command(0x01); }, 0},
      {"answer taken", [] {
         run_until_irq();
         ack();
         cdrom_tick(100);
       }, 1},
      {"lid cycle", [] { cdrom_lid_cycle(); }, 0},
      {"lid ticks", [] { advance(1000); }, -1},
      {"reset", [] {
         cdrom_init(nullptr);
         cdrom_tick(100);
       }, 1},
      {"mount", [] { cdrom_init(game_cue().c_str()); }, 0},
  };
  for (const Step& s : steps) {
    s.run();
    if (s.idle >= 0) {
      EXPECT_EQ(clock_cdrom_idle, s.idle) << s.what;
    }
    if (clock_cdrom_idle) {
      EXPECT_TRUE(cdrom_tick_idle()) << s.what;
    }
  }
}

// Event steps through the bus with the drive going from idle to busy and back: wherever the clock holds the
// answers, the drive's is what asking it gives.
TEST_F(Ticks, EventStepsKeepTheDrivesAnswerAsAskingGivesIt) {
  struct Step {
    const char* what;
    uint32_t cycles;
    uint8_t command;  // written (with index 0) before the cycles, 0 for none
  };
  const Step steps[] = {{"idle", 20000, 0},         {"seek", 3000, 0x15},       {"its answers", 60000, 0},
                        {"getstat", 100, 0x01},     {"its answer", 40000, 0},   {"read", 100, 0x06},
                        {"sectors", 2000000, 0},    {"pause", 100, 0x09},       {"paused", 3000000, 0},
                        {"idle again", 70000, 0}};
  int checked = 0, busy = 0;
  for (const Step& s : steps) {
    if (s.command) {
      bus_write8(kStatus, 0);
      bus_write8(kData1, s.command);
    }
    for (uint32_t done = 0; done < s.cycles; done += 997) {
      timing_add_cycles(997);
      (void)bus_read32(0x1F801070u);
      if (irq_ctl.i_stat & 4u) {
        bus_write8(kStatus, 1);
        bus_write8(kData3, 0x07);
        bus_write32(0x1F801070u, ~4u);
      }
      if (!timing_events_known()) continue;
      // Asked the whole way (not from the idle flag) where the devices stand (a quiet read leaves them behind the
      // clock), capped as the deadline is.
      const uint64_t cycle = cycle_clock.cycle, at = cycle_clock.last_processed;
      const uint8_t idle = clock_cdrom_idle;
      cycle_clock.cycle = at;
      clock_cdrom_idle = 0;
      const uint64_t asked = std::min<uint64_t>(cdrom_next_event_cycles(0xFFFFFFFFu), TIMING_DEADLINE_CAP);
      clock_cdrom_idle = idle;
      cycle_clock.cycle = cycle;
      const uint64_t e = cycle_clock.device_event[1];
      const uint64_t known = e == UINT64_MAX ? TIMING_DEADLINE_CAP : std::min<uint64_t>(e - at, TIMING_DEADLINE_CAP);
      EXPECT_EQ(known, asked) << s.what << " +" << done;
      ++checked;
      busy += asked < TIMING_DEADLINE_CAP ? 1 : 0;
    }
  }
  EXPECT_GT(checked, 100);
  EXPECT_GT(busy, 50);
}

}  // namespace
