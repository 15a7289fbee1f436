/*
 * Turns the self-check's environment variables into a clamped configuration and draws random
 * button words from a seeded xorshift chain. The chain's whole state sits in g_mash, so the same
 * seed, rate and sequence of frames give the same words. The generator does not read the
 * configuration: its seed and rate arrive through rbcheck_mash_reset.
 */
#include "savestate/rollback_config.h"

#include <cstdlib>

#include "savestate/rollback_check.h"

namespace {

// The value of `name` as an unsigned decimal, or `fallback` when it is missing, empty or not a number.
uint32_t env_number(const char* name, uint32_t fallback) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  char* end = nullptr;
  const unsigned long long n = std::strtoull(v, &end, 10);
  // Only text with no leading number falls back: "abc" does, while "12abc" gives 12.
  if (end == v) return fallback;
  return n > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(n);
}

uint32_t clamp(uint32_t v, uint32_t lo, uint32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// Bit masks of the button word pressed by the masher, in table order; start (0x0008) is added apart.
constexpr uint16_t kMashButtons[12] = {0x0010, 0x0040, 0x0080, 0x0020, 0x1000, 0x2000,
                                       0x4000, 0x8000, 0x0400, 0x0800, 0x0100, 0x0200};

struct Mash {
  uint32_t seed = 1;
  uint32_t rate = 75;
  uint16_t word = 0xFFFF;
  // Frames that still repeat the word before a new draw.
  uint32_t hold = 0;
  int64_t last_frame = -1;
  uint32_t edges = 0;
};
Mash g_mash;

}  // namespace

bool rbcheck_config_enabled() {
  const char* v = std::getenv("PSX_RB_SELFCHECK");
  return v && *v && *v != '0';
}

RbcheckConfig rbcheck_config_read() {
  RbcheckConfig c;
  c.interval = clamp(env_number("PSX_RB_SELFCHECK_INTERVAL", c.interval), 120, 1000000);
  c.span = clamp(env_number("PSX_RB_SELFCHECK_SPAN", c.span), 4, RBCHECK_SPAN_MAX);
  c.fault = env_number("PSX_RB_SELFCHECK_FAULT", 0) != 0;
  c.prime = clamp(env_number("PSX_RB_SELFCHECK_PRIME", c.prime), 0, 4);
  c.mash = env_number("PSX_RB_SELFCHECK_MASH", 0) != 0;
  c.rate = clamp(env_number("PSX_RB_SELFCHECK_MASH_RATE", c.rate), 1, 100);
  c.seed = env_number("PSX_RB_SELFCHECK_MASH_SEED", c.seed);
  if (c.seed == 0) c.seed = 1;
  return c;
}

uint32_t rbcheck_xorshift(uint32_t x) {
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  return x == 0 ? 0xA5A5A5A5u : x;
}

void rbcheck_mash_reset(uint32_t seed, uint32_t rate) { g_mash = Mash{seed == 0 ? 1u : seed, rate, 0xFFFF, 0, -1, 0}; }

uint32_t rbcheck_mash_edges() { return g_mash.edges; }

uint16_t rbcheck_mash_step(uint64_t frame) {
  Mash& m = g_mash;
  // Asking again for the same frame must not advance the chain or use up a held frame.
  if (static_cast<int64_t>(frame) == m.last_frame) return m.word;
  m.last_frame = static_cast<int64_t>(frame);
  if (m.hold > 0) {
    --m.hold;
    return m.word;
  }
  const uint16_t before = m.word;
  const uint32_t d = rbcheck_xorshift(m.seed);
  if (d % 100 < m.rate) {
    const uint32_t s = rbcheck_xorshift(d);
    const uint32_t extra = s % 3;
    uint32_t l = rbcheck_xorshift(s);
    // Draws may repeat a button, so the OR yields one to three distinct ones.
    uint16_t mask = kMashButtons[l % 12];
    for (uint32_t i = 0; i < extra; ++i) {
      l = rbcheck_xorshift(l);
      mask |= kMashButtons[l % 12];
    }
    const uint32_t o = rbcheck_xorshift(l);
    if (o % 100 < 8) mask |= 0x0008;
    // A pressed button is a 0 bit: mask 0x0050 gives 0xFFAF, and 0xFFFF is nothing pressed.
    m.word = static_cast<uint16_t>(~mask);
    m.seed = rbcheck_xorshift(o);
    // The drawing frame comes on top of the hold, so a press lasts 2 to 4 frames and a release 1
    // to 3.
    m.hold = m.seed % 3 + 1;
  } else {
    const uint32_t s = rbcheck_xorshift(d);
    m.word = 0xFFFF;
    m.seed = s;
    m.hold = s % 3;
  }
  if (m.word != before) ++m.edges;
  return m.word;
}
