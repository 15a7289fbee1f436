// What the hash-list engine's tests share: a fresh folder per test, PNG files named by CRC pairs (written by our
// PNG writer or by Python), a VRAM array and engines that are destroyed when the test ends.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/png_writer.h"
#include "hdtex/hashlist_engine.h"
#include "keyed_fixture.h"

namespace cvhash {

namespace fs = std::filesystem;

inline std::string pair_name(uint32_t first, uint32_t second) {
  char name[32];
  std::snprintf(name, sizeof name, "%08x-%08x.png", first, second);
  return name;
}

// A solid RGBA PNG of w x h.
inline void write_png(const fs::path& path, uint32_t w, uint32_t h, uint8_t r = 200, uint8_t g = 100,
                      uint8_t b = 50, uint8_t a = 255) {
  fs::create_directories(path.parent_path());
  std::vector<uint8_t> rgba(size_t(w) * h * 4);
  for (size_t i = 0; i < rgba.size(); i += 4) {
    rgba[i] = r, rgba[i + 1] = g, rgba[i + 2] = b, rgba[i + 3] = a;
  }
  FILE* f = std::fopen(path.string().c_str(), "wb");
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(write_png_rgba(f, rgba.data(), w, h));
  std::fclose(f);
}

class HashListTest : public cvkeyed::KeyedTest {
 protected:
  void TearDown() override {
    for (HashListEngine* e : hash_engines_) hashlist_destroy(e);
    cvkeyed::KeyedTest::TearDown();
  }
  HashListEngine* open_hash(const fs::path& root, std::string* error = nullptr) {
    HashListEngine* e = nullptr;
    char message[512] = {};
    const bool ok = hashlist_open(root.string().c_str(), &e, message, sizeof message);
    if (error != nullptr) *error = message;
    if (ok) hash_engines_.push_back(e);
    return ok ? e : nullptr;
  }
  void forget(HashListEngine* e) {
    for (auto it = hash_engines_.begin(); it != hash_engines_.end(); ++it) {
      if (*it == e) {
        hash_engines_.erase(it);
        return;
      }
    }
  }
  // Puts halfwords into VRAM at (x, y) as an upload of w x h would, wrapping at the edges.
  void put(uint32_t x, uint32_t y, uint32_t w, uint32_t h, const std::vector<uint16_t>& data) {
    for (uint32_t j = 0; j < h; ++j) {
      for (uint32_t i = 0; i < w; ++i) vram_[((y + j) & 511) * 1024 + ((x + i) & 1023)] = data[j * w + i];
    }
  }
  std::vector<HashListEngine*> hash_engines_;
};

}  // namespace cvhash
