// The screen FIFO's shadows against the GTE itself and the Python model of it: random vertices, rotations,
// translations, offsets and projection distances through RTPS and RTPT with tracking on.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "gte_test_util.h"
#include "pgxp_test_util.h"

namespace {

// A 64-bit linear congruential generator that relies on unsigned wrap-around. The upper 32 bits
// are returned because the low bits of such a generator repeat after short periods. The fixed
// seeds make a failing case number reproducible.
struct Rng {
  uint64_t x;
  uint32_t next() {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(x >> 32);
  }
  // Values of every magnitude, so that both plain results and saturations occur.
  uint32_t word() { return static_cast<uint32_t>(static_cast<int32_t>(next()) >> (next() % 32)); }
  uint32_t pair() { return (word() & 0xFFFF) | word() << 16; }
};

// The registers lie as data 0 to 31, then control 32 to 63, the order in which the model's output
// line is read, so the two can be compared as one array.
struct Shadowed {
  uint32_t regs[64];
  PgxpShadow fifo[3];  // SXY0..SXY2 after the command
  bool live[3];
};

using PgxpGteAgreement = PgxpFixture;

TEST_F(PgxpGteAgreement, ProjectedShadowsMatchTheRegistersAndThePythonModel) {
  Rng rng{917};
  constexpr int kCases = 3000;
  // Holds 65 words per case: the instruction, 32 data registers and 32 control registers, all
  // taken before the command runs. records[n * 65] is therefore the instruction of case n.
  std::vector<uint32_t> records;
  std::vector<Shadowed> got;
  for (int n = 0; n < kCases; ++n) {
    const bool triple = rng.next() & 1;
    const uint32_t instr = (triple ? kRTPT : kRTPS) | (rng.next() & 1) << 10;  // lm either way
    GteFixture g;
    for (uint32_t i = 0; i < 6; ++i) g.set_d(i, rng.pair());
    for (uint32_t i = 0; i < 5; ++i) g.set_c(i, rng.pair());
    for (uint32_t i = 5; i < 8; ++i) g.set_c(i, rng.word());
    for (uint32_t i = 24; i < 29; ++i) g.set_c(i, rng.word());
    // Copied before the run, so that the tracked and the untracked command start from identical
    // registers.
    GteFixture untracked = g;
    records.push_back(instr);
    for (uint32_t i = 0; i < 32; ++i) records.push_back(g.ctx.gte_data[i]);
    for (uint32_t i = 0; i < 32; ++i) records.push_back(g.ctx.gte_ctrl[i]);
    g.run(instr);
    Shadowed s{};
    std::copy(g.ctx.gte_data, g.ctx.gte_data + 32, s.regs);
    std::copy(g.ctx.gte_ctrl, g.ctx.gte_ctrl + 32, s.regs + 32);
    // The shadows have to be read before tracking is switched off below, because switching it on
    // again advances the generation and retires them.
    for (uint32_t i = 0; i < 3; ++i) ASSERT_TRUE(pgxp_shadow_query(2, 12 + i, &s.live[i], &s.fifo[i]));
    got.push_back(s);
    // Tracking changes no register and no flag.
    pgxp_set_enabled(false);
    untracked.run(instr);
    ASSERT_TRUE(pgxp_set_enabled(true));
    for (uint32_t i = 0; i < 32; ++i) {
      ASSERT_EQ(untracked.ctx.gte_data[i], s.regs[i]) << "case " << n << " data " << i;
      ASSERT_EQ(untracked.ctx.gte_ctrl[i], s.regs[32 + i]) << "case " << n << " ctrl " << i;
    }
  }
  const std::string base = std::string(CV_BINARY_DIR) + "/pgxp_gte_model_" + std::to_string(getpid());
  {
    // The block closes and so flushes the stream before the script opens the file.
    std::ofstream f(base + ".bin", std::ios::binary);
    f.write(reinterpret_cast<const char*>(records.data()), static_cast<std::streamsize>(records.size() * 4));
  }
  const std::string cmd = "/usr/bin/python3 " + std::string(CV_SOURCE_DIR) + "/tests/gte/gte_model.py " + base +
                          ".bin --projections > " + base + ".txt";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::ifstream in(base + ".txt");
  std::string line;
  int n = 0, failures = 0, positions = 0, unsaturated = 0;
  // Counts each failure but prints only the first 12; the total is checked after the loop.
  auto fail = [&](const std::string& what) {
    if (failures++ < 12) {
      ADD_FAILURE() << "case " << n << " (" << std::hex << records[n * 65] << std::dec << "): " << what;
    }
  };
  while (std::getline(in, line) && n < kCases) {
    std::istringstream ls(line);
    uint32_t regs[64];
    // A line holds 64 hexadecimal registers, then decimal x, y pairs in 16.16, one pair for each
    // projected vertex.
    for (uint32_t& r : regs) ls >> std::hex >> r;
    ls >> std::dec;
    std::vector<int64_t> xy;
    for (int64_t v; ls >> v;) xy.push_back(v);
    const Shadowed& s = got[n];
    if (!std::equal(regs, regs + 64, s.regs)) fail("registers differ from the model");
    const int vertices = static_cast<int>(xy.size() / 2);
    if (vertices != ((records[n * 65] & 0x3F) == 0x30 ? 3 : 1)) fail("model projected " + std::to_string(vertices));
    // The command's vertices are the newest FIFO entries, the last one in SXY2.
    for (int v = 0; v < vertices; ++v) {
      // RTPS has one vertex and uses slot 3 - 1 + 0 = 2; RTPT fills slots 0, 1 and 2. The depth
      // FIFO has four entries, so SXY0 pairs with SZ1, register 17.
      const int slot = 3 - vertices + v;
      const PgxpShadow& sh = s.fifo[slot];
      const uint32_t sxy = s.regs[12 + slot];
      const uint16_t sz = static_cast<uint16_t>(s.regs[17 + slot]);
      if (!s.live[slot]) {
        fail("SXY" + std::to_string(slot) + " shadow not live");
        continue;
      }
      if (sh.flags != (sz != 0 ? 0x07 : 0x03)) fail("flags " + std::to_string(sh.flags));
      // The shadow's depth is compared as a 16-bit pattern, so depths above 0x7FFF agree too.
      if (static_cast<uint16_t>(sh.z) != sz) fail("z " + std::to_string(sh.z));
      if (sh.value != sxy) fail("recorded word");
      // The shadow keeps positions within 4096 pixels either side.
      const int64_t x = xy[2 * v], y = xy[2 * v + 1];
      // In 16.16, 4096 is 0x10000000. A position of 5000, 0x13880000, is held at 0x0FFFFFFF.
      const auto held = [](int64_t p) { return p < -0x10000000 ? -0x10000000 : p > 0x0FFFFFFF ? 0x0FFFFFFF : p; };
      if (sh.x16 != held(x) || sh.y16 != held(y)) {
        fail("x16, y16 " + std::to_string(sh.x16) + ", " + std::to_string(sh.y16) + " model " + std::to_string(x) +
             ", " + std::to_string(y));
      }
      ++positions;
      const int32_t sx = static_cast<int16_t>(sxy), sy = static_cast<int16_t>(sxy >> 16);
      // SX and SY saturate to -1024..1023 but the shadow goes on: at 1500 pixels SX reads 1023
      // while x16 >> 16 is 1500. The whole parts can be compared only inside that range.
      if (x >> 16 >= -0x400 && x >> 16 <= 0x3FF) {
        ++unsaturated;
        if (sh.x16 >> 16 != sx) fail("x16 >> 16 is not SX");
      }
      if (y >> 16 >= -0x400 && y >> 16 <= 0x3FF && sh.y16 >> 16 != sy) fail("y16 >> 16 is not SY");
    }
    ++n;
  }
  EXPECT_EQ(n, kCases);
  EXPECT_EQ(failures, 0);
  // One vertex per case would give at most kCases positions, so passing this shows that RTPT's
  // further vertices were compared as well.
  EXPECT_GT(positions, kCases);
  EXPECT_GT(unsaturated, kCases / 10) << "too few positions on screen to judge";
  std::remove((base + ".bin").c_str());
  std::remove((base + ".txt").c_str());
}

}  // namespace

namespace {

// CPU-mode MVMVA over IR inputs whose precise values are whole (equal to the registers): every value it keeps
// lies in [MACi, MACi + 1), whatever the matrix, translation and saturation.
TEST_F(PgxpGteAgreement, CpuModeMvmvaOnWholeInputsKeepsValuesWhoseFloorIsMac) {
  ASSERT_TRUE(pgxp_set_cpu_mode(true));
  Rng rng{4242};
  int kept = 0;
  for (int n = 0; n < 4000; ++n) {
    const uint32_t cv = (rng.next() & 1) ? 0 : 3;
    const uint32_t instr = 0x12u | 1u << 19 | 3u << 15 | cv << 13 | (rng.next() & 1) << 10;  // RT · IR (+ TR)
    GteFixture g;
    for (uint32_t i = 0; i < 5; ++i) g.set_c(i, rng.pair());
    for (uint32_t i = 5; i < 8; ++i) g.set_c(i, rng.word());
    for (uint32_t i = 9; i < 12; ++i) g.set_d(i, rng.word() & 0xFFFF);
    const uint32_t gen = pgxp_generation();
    for (uint32_t i = 0; i < 3; ++i) {
      const uint32_t ir = g.d(9 + i);
      // Pairs the signed register value with its raw word and the current generation; a value with
      // an older generation would not count as live.
      pgxp.data_value[9 + i] = PgxpValue{static_cast<double>(static_cast<int32_t>(ir)), ir, gen};
    }
    g.run(instr);
    for (uint32_t i = 0; i < 3; ++i) {
      const PgxpValue& v = pgxp.data_value[25 + i];
      // A row may lose its value, which is allowed; the count checked at the end keeps the test
      // from passing with nothing compared.
      if (!pgxp_value_live(v)) continue;
      ++kept;
      const int32_t mac = static_cast<int32_t>(g.d(25 + i));
      ASSERT_EQ(v.integer, g.d(25 + i)) << "case " << n << " MAC" << i + 1;
      // MAC is the sum shifted right by 12, which rounds down: 5000 / 4096 = 1.22 gives 1, and
      // -5000 / 4096 = -1.22 gives -2. The precise value thus lies at or above MAC and less than 1
      // beyond it.
      ASSERT_GE(v.value, mac) << "case " << n << " MAC" << i + 1;
      ASSERT_LT(v.value, mac + 1.0) << "case " << n << " MAC" << i + 1;
    }
  }
  EXPECT_GT(kept, 4000) << "too few values kept to judge";
}

}  // namespace
