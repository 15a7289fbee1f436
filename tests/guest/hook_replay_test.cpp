// A run of register-only instructions replays its precision-geometry hooks out of line from the registers it
// starts from: every instruction's result and hook operands must be the ones generated code passes after that
// instruction, chained through the run (later instructions read earlier results).
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "guest/generated_steps.h"

namespace {

struct Expect {
  uint32_t v, a, b, dest;
};

// The instruction's effect and hook operands, written out per form.
Expect expected(const uint32_t* r, uint32_t w) {
  const uint32_t op = w >> 26, rs = (w >> 21) & 31, rt = (w >> 16) & 31, rd = (w >> 11) & 31, sa = (w >> 6) & 31;
  const uint32_t s = r[rs], t = r[rt], imm = w & 0xFFFF;
  const uint32_t se = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(imm)));
  if (op == 0) {
    switch (w & 63) {
      case 0x00: return {t << sa, t, sa, rd};
      case 0x02: return {t >> sa, t, sa, rd};
      case 0x03: return {static_cast<uint32_t>(static_cast<int32_t>(t) >> sa), t, sa, rd};
      case 0x04: return {t << (s & 31), t, s, rd};
      case 0x06: return {t >> (s & 31), t, s, rd};
      case 0x07: return {static_cast<uint32_t>(static_cast<int32_t>(t) >> (s & 31)), t, s, rd};
      case 0x20: case 0x21: return {s + t, s, t, rd};
      case 0x22: case 0x23: return {s - t, s, t, rd};
      case 0x24: return {s & t, s, t, rd};
      case 0x25: return {s | t, s, t, rd};
      case 0x26: return {s ^ t, s, t, rd};
      case 0x27: return {~(s | t), s, t, rd};
      case 0x2A: return {static_cast<int32_t>(s) < static_cast<int32_t>(t) ? 1u : 0u, s, t, rd};
      default: return {s < t ? 1u : 0u, s, t, rd};  // 0x2B
    }
  }
  switch (op) {
    case 0x08: case 0x09: return {s + se, s, se, rt};
    case 0x0A: return {static_cast<int32_t>(s) < static_cast<int32_t>(se) ? 1u : 0u, s, se, rt};
    case 0x0B: return {s < se ? 1u : 0u, s, se, rt};
    case 0x0C: return {s & imm, s, imm, rt};
    case 0x0D: return {s | imm, s, imm, rt};
    case 0x0E: return {s ^ imm, s, imm, rt};
    default: return {imm << 16, 0, 0, rt};  // LUI
  }
}

TEST(HookReplay, RunOperandsMatchEachInstructionsHook) {
  const uint32_t functs[] = {0x00, 0x02, 0x03, 0x04, 0x06, 0x07, 0x20, 0x21, 0x22, 0x23,
                             0x24, 0x25, 0x26, 0x27, 0x2A, 0x2B};
  std::mt19937 rng(31);
  for (int trial = 0; trial < 2000; ++trial) {
    uint32_t regs[32], ref[32];
    for (uint32_t& x : regs) x = rng() % 4 == 0 ? rng() % 64 : rng();
    regs[0] = 0;
    std::memcpy(ref, regs, sizeof ref);
    for (int i = 0; i < 8; ++i) {
      // Registers 1-7 so that the run's instructions read each other's results.
      const uint32_t rs = rng() % 8, rt = rng() % 8, rd = rng() % 8;
      uint32_t w;
      if (rng() % 2 == 0) {
        w = (rs << 21) | (rt << 16) | (rd << 11) | ((rng() % 32) << 6) | functs[rng() % 16];
      } else {
        w = ((8 + rng() % 8) << 26) | (rs << 21) | (rt << 16) | (rng() & 0xFFFF);
      }
      const Expect e = expected(ref, w);
      if (e.dest != 0) ref[e.dest] = e.v;
      uint32_t a = 0, b = 0;
      const uint32_t v = gen::alu_hook_operands(regs, w, a, b);
      ASSERT_EQ(v, e.v) << std::hex << "word " << w;
      ASSERT_EQ(a, e.a) << std::hex << "word " << w;
      ASSERT_EQ(b, e.b) << std::hex << "word " << w;
      ASSERT_EQ(std::memcmp(regs, ref, sizeof ref), 0) << std::hex << "word " << w;
    }
  }
}

}  // namespace
