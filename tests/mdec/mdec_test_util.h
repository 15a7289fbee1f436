// Drives the MDEC through its ports and compares with the numpy reference model.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "mdec/mdec.h"
#include "mdec/mdec_stream.h"

// Feeds the same halfwords to the MDEC, through its two ports, and to an external Python model,
// and hands back the bytes of both for a test to compare. Tables have to be sent before a decode
// command that depends on them, since the decode call sends none. The model gets its tables with
// each call instead, so a test passes the same ones to both sides.
constexpr uint32_t kData = 0x1F801820, kCtrl = 0x1F801824;

inline void mdec_send_tables(const uint8_t luma[64], const uint8_t chroma[64], const int16_t scale[64]) {
  mdec_write(kData, 0x40000001);
  // Four bytes go into one word, lowest index in the low byte. The top byte is cast first because
  // shifting an int of 128 or more by 24 would run into the sign bit.
  for (int i = 0; i < 64; i += 4) mdec_write(kData, luma[i] | luma[i + 1] << 8 | luma[i + 2] << 16 | static_cast<uint32_t>(luma[i + 3]) << 24);
  for (int i = 0; i < 64; i += 4)
    mdec_write(kData, chroma[i] | chroma[i + 1] << 8 | chroma[i + 2] << 16 | static_cast<uint32_t>(chroma[i + 3]) << 24);
  mdec_write(kData, 0x60000000);
  // The inner uint16_t cast stops sign extension: -0x18F9 becomes 0xE707, not 0xFFFFE707, which
  // would overwrite the upper halfword.
  for (int i = 0; i < 64; i += 2)
    mdec_write(kData, static_cast<uint16_t>(scale[i]) | static_cast<uint32_t>(static_cast<uint16_t>(scale[i + 1])) << 16);
}

// Sends a decode command of the halfwords (padded to whole words) and reads every output word through DMA
// channel 1 (16-pixel rows for colour output).
inline std::vector<uint8_t> mdec_run_decode(const std::vector<uint16_t>& halfwords, uint32_t flags) {
  const uint32_t words = static_cast<uint32_t>((halfwords.size() + 1) / 2);
  mdec_write(kData, 0x20000000u | flags | words);
  for (uint32_t i = 0; i < words; ++i) {
    // An odd count, say 3 halfwords in 2 words, is filled up with the end-of-block code.
    const uint32_t lo = halfwords[2 * i], hi = 2 * i + 1 < halfwords.size() ? halfwords[2 * i + 1] : 0xFE00;
    mdec_write(kData, lo | hi << 16);
  }
  std::vector<uint8_t> out;
  while (mdec_dma_out_ready()) {
    const uint32_t w = mdec_dma_read_word();
    for (int b = 0; b < 4; ++b) out.push_back(static_cast<uint8_t>(w >> (8 * b)));
  }
  return out;
}

struct OracleResult {
  std::vector<uint8_t> bytes;
  int macroblocks = -1, stop = -1, pos = -1;
  double maxdev = 1e9;
};

inline OracleResult mdec_oracle(const std::vector<uint16_t>& halfwords, uint32_t depth, bool is_signed, bool bit15,
                                const uint8_t luma[64], const uint8_t chroma[64], const int16_t scale[64]) {
  const std::string base = std::string(CV_BINARY_DIR) + "/mdec_oracle_" + std::to_string(getpid());
  std::vector<uint16_t> padded = halfwords;
  if (padded.size() & 1) padded.push_back(0xFE00);
  {
    // The enclosing block closes the stream, so the input is flushed to disk before Python opens
    // it.
    std::ofstream f(base + ".in", std::ios::binary);
    const uint32_t head[4] = {depth, is_signed ? 1u : 0u, bit15 ? 1u : 0u, static_cast<uint32_t>(padded.size())};
    f.write(reinterpret_cast<const char*>(head), sizeof head);
    f.write(reinterpret_cast<const char*>(luma), 64);
    f.write(reinterpret_cast<const char*>(chroma), 64);
    f.write(reinterpret_cast<const char*>(scale), 128);
    f.write(reinterpret_cast<const char*>(padded.data()), static_cast<std::streamsize>(padded.size() * 2));
  }
  const std::string cmd = "/usr/bin/python3 " + std::string(CV_SOURCE_DIR) + "/tests/mdec/mdec_oracle.py " + base +
                          ".in " + base + ".out > " + base + ".txt";
  OracleResult r;
  if (std::system(cmd.c_str()) != 0) {
    ADD_FAILURE() << "oracle failed: " << cmd;
    return r;
  }
  std::ifstream o(base + ".out", std::ios::binary);
  r.bytes.assign(std::istreambuf_iterator<char>(o), {});
  std::ifstream t(base + ".txt");
  std::string w;
  // Each number follows a label word, which is read into w and dropped.
  t >> w >> r.macroblocks >> w >> r.stop >> w >> r.pos >> w >> r.maxdev;
  std::remove((base + ".in").c_str());
  std::remove((base + ".out").c_str());
  std::remove((base + ".txt").c_str());
  return r;
}
