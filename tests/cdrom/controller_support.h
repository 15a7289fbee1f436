// Register-level scripts against the drive: a powered-on machine, the drive reset with or without a test
// disc, and a clock that advances exactly to each event the drive asks for.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/machine_fixture.h"
#include "cdrom/controller.h"
#include "cdrom_fixtures.h"
#include "core/irq.h"
#include "core/timing.h"

namespace cdtest {

constexpr uint32_t kStatus = 0x1F801800u, kData1 = 0x1F801801u, kData2 = 0x1F801802u, kData3 = 0x1F801803u;

inline uint64_t now() { return timing_now(); }

// The scheduler never looks further ahead than this, so CD audio (which asks for no event) still advances.
constexpr uint32_t kMaxStep = 0x4000;

// Advances the clock by n cycles, stopping at every event the drive reports so events land exactly.
inline void advance(uint64_t n) {
  while (n > 0) {
    uint32_t d = cdrom_next_event_cycles(0xFFFFFFFFu);
    if (d == 0) {
      cdrom_tick(0);
      d = cdrom_next_event_cycles(0xFFFFFFFFu);
      if (d == 0) d = 1;
    }
    const uint64_t s = std::min<uint64_t>({n, d, kMaxStep});
    cycle_clock.cycle += s;
    cdrom_tick(static_cast<uint32_t>(s));
    n -= s;
  }
}

inline bool irq_seen() { return (irq_ctl.i_stat & 4u) != 0; }
inline void clear_irq_line() { irq_ctl.i_stat &= ~4u; }

// Advances until IRQ 2 is raised (or `limit` cycles pass); returns the cycles taken, or ~0 on timeout.
inline uint64_t run_until_irq(uint64_t limit = 200000000ull) {
  const uint64_t start = now();
  while (!irq_seen()) {
    if (now() - start >= limit) return ~0ull;
    uint32_t d = cdrom_next_event_cycles(0xFFFFFFFFu);
    if (d == 0) {
      cdrom_tick(0);
      if (irq_seen()) break;
      d = cdrom_next_event_cycles(0xFFFFFFFFu);
      if (d == 0) d = 1;
    }
    const uint64_t s = std::min<uint64_t>({limit - (now() - start), d, kMaxStep});
    cycle_clock.cycle += s;
    cdrom_tick(static_cast<uint32_t>(s));
  }
  return now() - start;
}

inline void w(uint32_t a, uint8_t v) { cdrom_write_register(a, v); }
inline uint8_t r(uint32_t a) { return cdrom_read_register(a); }
inline void select(uint8_t index) { w(kStatus, index); }

inline void command(uint8_t cmd, std::initializer_list<uint8_t> params = {}) {
  select(0);
  for (uint8_t p : params) w(kData2, p);
  w(kData1, cmd);
}
inline uint8_t flag() {
  select(1);
  return r(kData3) & 7;
}
inline void ack(uint8_t bits = 0x07) {
  select(1);
  w(kData3, bits);
  clear_irq_line();
}
inline std::vector<uint8_t> response() {
  std::vector<uint8_t> v;
  while (r(kStatus) & 0x20) v.push_back(r(kData1));
  return v;
}
// Waits for the next interrupt, returns its type and response, acknowledges it.
struct Answer {
  uint8_t type;
  std::vector<uint8_t> bytes;
  uint64_t cycles;
};
inline Answer next_answer(uint64_t limit = 200000000ull) {
  Answer a{};
  a.cycles = run_until_irq(limit);
  a.type = flag();
  a.bytes = response();
  ack();
  return a;
}

// A consumer that polls the flag register and acknowledges at once: advances to the first cycle at which
// the flag is set; returns the cycles taken (or ~0 after `limit`). The flag and response stay for the caller.
inline uint64_t poll_until_flag(uint64_t limit = 200000000ull) {
  const uint64_t start = now();
  while (flag() == 0) {
    if (now() - start >= limit) return ~0ull;
    uint32_t d = cdrom_next_event_cycles(0xFFFFFFFFu);
    if (d == 0) d = 1;
    const uint64_t s = std::min<uint64_t>({limit - (now() - start), d, kMaxStep});
    cycle_clock.cycle += s;
    cdrom_tick(static_cast<uint32_t>(s));
  }
  return now() - start;
}

inline std::string game_cue() { return fixture("game.cue"); }

// A powered-on machine and a drive reset with the test disc (or none).
class Drive : public testing::Test {
 protected:
  void SetUp() override {
    power_on_machine();
    irq_ctl.i_mask = 0xFFFFFFFFu & 0x7FFu;
    cdrom_shutdown();
    cdrom_set_default_speed_divisor(1);
    cdrom_set_instant_rate(32);
    cdrom_set_region_string("SCEA");
  }
  void TearDown() override { cdrom_shutdown(); }
  void mount(const std::string& path) { cdrom_init(path.c_str()); }
};

}  // namespace cdtest
