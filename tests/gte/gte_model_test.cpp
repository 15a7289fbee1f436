/*
 * Compares GTE commands with an independent Python model on 6000 pseudo-random register files.
 * Each case records the instruction and all 64 registers, runs the command and keeps the registers
 * it leaves. The records then go to the script in one binary file, and its text output, one line
 * per case, is checked word by word.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "gte_test_util.h"

namespace {

// Undefined functions end the process, so a code added here must be one the GTE implements.
constexpr uint32_t kCodes[] = {0x01, 0x06, 0x0C, 0x10, 0x11, 0x12, 0x13, 0x14, 0x16, 0x1B, 0x1C,
                               0x1E, 0x20, 0x28, 0x29, 0x2A, 0x2D, 0x2E, 0x30, 0x3D, 0x3E, 0x3F};

struct Rng {
  uint64_t x;
  uint32_t next() {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    // The high half is returned because the low bits of such a generator repeat with short
    // periods.
    return static_cast<uint32_t>(x >> 32);
  }
  // Values of every magnitude, so that both plain results and saturations occur.
  uint32_t word() {
    const uint32_t v = next();
    // The arithmetic shift by 0 to 31 keeps the sign: 0x80000000 shifted by 31 becomes -1.
    return static_cast<uint32_t>(static_cast<int32_t>(v) >> (next() % 32));
  }
  uint32_t pair() { return (word() & 0xFFFF) | word() << 16; }
};

TEST(GteModel, RandomRegisterFilesMatchThePythonModel) {
  Rng rng{2026};
  const int kCases = 6000;
  std::vector<uint32_t> records;
  std::vector<std::vector<uint32_t>> results;
  for (int n = 0; n < kCases; ++n) {
    GteFixture g;
    // Writing register 15 pushes the screen FIFO, so it gets the current newest entry and not an
    // unrelated value.
    for (uint32_t i = 0; i < 32; ++i) g.set_d(i, i == 15 ? g.d(14) : (i < 6 || (i >= 12 && i <= 14)) ? rng.pair() : rng.word());
    for (uint32_t i = 0; i < 31; ++i) g.set_c(i, (i < 5 || (i >= 8 && i <= 12) || (i >= 16 && i <= 20)) ? rng.pair() : rng.word());
    // The mask clears the low six bits, so the random fields cannot alter the function code.
    const uint32_t instr = kCodes[rng.next() % std::size(kCodes)] | (rng.next() & 0x01FFFFC0u);
    records.push_back(instr);
    // Inputs are read back after loading, so side effects of register writes are part of the
    // record.
    for (uint32_t i = 0; i < 32; ++i) records.push_back(g.ctx.gte_data[i]);
    for (uint32_t i = 0; i < 32; ++i) records.push_back(g.ctx.gte_ctrl[i]);
    g.run(instr);
    std::vector<uint32_t> after(g.ctx.gte_data, g.ctx.gte_data + 32);
    after.insert(after.end(), g.ctx.gte_ctrl, g.ctx.gte_ctrl + 32);
    results.push_back(after);
  }
  const std::string base = std::string(CV_BINARY_DIR) + "/gte_model_" + std::to_string(getpid());
  {
    // The inner scope closes the file before the script reads it.
    std::ofstream f(base + ".bin", std::ios::binary);
    f.write(reinterpret_cast<const char*>(records.data()), static_cast<std::streamsize>(records.size() * 4));
  }
  const std::string cmd = "/usr/bin/python3 " + std::string(CV_SOURCE_DIR) + "/tests/gte/gte_model.py " + base +
                          ".bin > " + base + ".txt";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::ifstream in(base + ".txt");
  std::string line;
  int n = 0, mismatches = 0;
  while (std::getline(in, line) && n < kCases) {
    std::istringstream ls(line);
    for (uint32_t r = 0; r < 64; ++r) {
      uint32_t want = 0;
      ls >> std::hex >> want;
      // Every mismatch is counted, but only the first ten are printed.
      if (want != results[n][r] && mismatches++ < 10)
        ADD_FAILURE() << "case " << n << " instr " << std::hex << records[n * 65] << " "
                      << (r < 32 ? "data " : "ctrl ") << std::dec << (r % 32) << ": got " << std::hex
                      << results[n][r] << " want " << want;
    }
    ++n;
  }
  EXPECT_EQ(n, kCases);
  EXPECT_EQ(mismatches, 0);
  std::remove((base + ".bin").c_str());
  std::remove((base + ".txt").c_str());
}

}  // namespace
