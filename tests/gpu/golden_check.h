// Pictures pinned by the SHA-256 of their RGB bytes. Beside each hash lies the picture as a PNG (written by the
// present-shot writer), so a reviewer sees what is asserted; the check also makes sure the file still shows
// exactly these pixels, and that Pillow reads it back to the same hash. CV_UPDATE_GOLDENS=1 rewrites the PNGs
// and prints the hashes.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/hash.h"
#include "base/png_writer.h"

inline std::string golden_hex(const uint8_t* d, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) s += {digits[d[i] >> 4], digits[d[i] & 15]};
  return s;
}

// The SHA-256 of a PNG's RGB bytes as Pillow decodes it (empty when Python cannot run).
inline std::string golden_pillow_sha(const std::string& path) {
  const std::string cmd = "/usr/bin/python3 -c \"import sys, hashlib; from PIL import Image; "
                          "print(hashlib.sha256(Image.open(sys.argv[1]).convert('RGB').tobytes()).hexdigest())\" " +
                          path + " 2>/dev/null";
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[128];
    while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
    ::pclose(p);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

inline void golden_check(const std::string& name, const std::vector<uint32_t>& argb, int w, int h,
                         const char* want_sha) {
  std::vector<uint8_t> rgb;
  for (uint32_t p : argb) rgb.insert(rgb.end(), {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)});
  uint8_t digest[32];
  sha256_digest(rgb.data(), rgb.size(), digest);
  const std::string path = std::string(CV_SOURCE_DIR) + "/tests/gpu/golden/" + name + ".png";
  const std::string temp = std::string(CV_BINARY_DIR) + "/" + name + ".png";
  FILE* f = std::fopen(temp.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(write_png_rgb(f, rgb.data(), w, h));
  std::fclose(f);
  const char* update = std::getenv("CV_UPDATE_GOLDENS");
  if (update && update[0] == '1') {
    std::ifstream in(temp, std::ios::binary);
    std::ofstream(path, std::ios::binary) << in.rdbuf();
    std::printf("%s %s\n", name.c_str(), golden_hex(digest, 32).c_str());
  }
  EXPECT_EQ(golden_hex(digest, 32), want_sha) << name;
  std::ifstream a(temp, std::ios::binary), b(path, std::ios::binary);
  const std::string made((std::istreambuf_iterator<char>(a)), {}), kept((std::istreambuf_iterator<char>(b)), {});
  EXPECT_EQ(made, kept) << path << " does not show these pixels";
  EXPECT_EQ(golden_pillow_sha(path), want_sha) << "Pillow reads " << path;
}
