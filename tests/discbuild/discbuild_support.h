// Helpers of the disc builder's tests: running a program, test signals, SNR, whole files.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "wav_file.h"

namespace discbuild_test {

// Runs a shell command; returns its exit status and fills `output` with its standard output.
inline int run(const std::string& command, std::string* output = nullptr) {
  FILE* p = popen(command.c_str(), "r");
  if (!p) return -1;
  char buf[4096];
  size_t n;
  std::string out;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
  const int status = pclose(p);
  if (output) *output = out;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string quote(const std::string& s) { return "'" + s + "'"; }

inline std::vector<uint8_t> read_bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// A music-like test signal: two tones per side, a slow sweep and a decaying click every quarter second.
inline WavData test_signal(uint32_t rate, uint16_t channels, double seconds) {
  WavData w;
  w.rate = rate;
  w.channels = channels;
  const size_t frames = size_t(rate * seconds);
  uint32_t noise = 12345;
  for (size_t i = 0; i < frames; ++i) {
    const double t = double(i) / rate;
    for (uint16_t c = 0; c < channels; ++c) {
      const double f = c ? 330.0 : 220.0;
      double v = 9000 * std::sin(2 * M_PI * f * t) + 4000 * std::sin(2 * M_PI * (3.01 * f) * t) +
                 3000 * std::sin(2 * M_PI * (100 + 400 * t) * t);
      const double since = std::fmod(t, 0.25);
      noise = noise * 1103515245u + 12345u;
      v += 6000 * std::exp(-since * 60) * (double(int32_t(noise >> 16) & 0x7FFF) / 16384.0 - 1.0);
      w.samples.push_back(int16_t(std::lround(v)));
    }
  }
  return w;
}

// Signal-to-noise ratio in dB of `got` against `ref` over their common length.
inline double snr_db(const std::vector<int16_t>& ref, const std::vector<int16_t>& got) {
  const size_t n = ref.size() < got.size() ? ref.size() : got.size();
  double s = 0, e = 0;
  for (size_t i = 0; i < n; ++i) {
    s += double(ref[i]) * ref[i];
    const double d = double(ref[i]) - got[i];
    e += d * d;
  }
  return e == 0 ? 200.0 : 10 * std::log10(s / e);
}

inline std::vector<int16_t> read_s16(const std::string& path) {
  const std::vector<uint8_t> b = read_bytes(path);
  std::vector<int16_t> out(b.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) out[i] = int16_t(b[2 * i] | b[2 * i + 1] << 8);
  return out;
}

}  // namespace discbuild_test
