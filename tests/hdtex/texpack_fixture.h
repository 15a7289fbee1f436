// What the texture-pack layer's tests share: the hash-list fixture's folder and VRAM, the layer pointed at that
// VRAM, and the layer closed again when a test ends.
#pragma once

#include "hashlist_fixture.h"
#include "hdtex/hashlist/hashlist_state.h"
#include "hdtex/texpack/texpack_state.h"
#include "hdtex/vram_tracking.h"

namespace cvpack {

namespace fs = std::filesystem;

class TexpackTest : public cvhash::HashListTest {
 protected:
  void SetUp() override {
    cvhash::HashListTest::SetUp();
    texpack_set_vram(vram_.data());
  }
  void TearDown() override {
    texpack_close();
    texpack_set_vram(nullptr);
    texpack_suppress_dumps(0);
    cvhash::HashListTest::TearDown();
  }
  std::vector<uint16_t> data(uint32_t w, uint32_t h, uint16_t seed) {
    std::vector<uint16_t> d(size_t(w) * h);
    for (size_t i = 0; i < d.size(); ++i) d[i] = uint16_t(seed * 7919 + i * 13 + 1);
    return d;
  }
  uint32_t crc_of(uint32_t w, uint32_t h, uint16_t seed) {
    const auto d = data(w, h, seed);
    return vram_crc32(d.data(), d.size());
  }
  // Puts the data into VRAM and tells the layer, as the GPU does after an upload.
  void upload(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint16_t seed) {
    put(x, y, w, h, data(w, h, seed));
    texpack_track_upload(int32_t(x), int32_t(y), int32_t(w), int32_t(h));
  }
  bool load(const fs::path& dir, int replacements, int dump, std::string* error = nullptr) {
    char message[512] = {};
    const bool ok = texpack_load(dir.string().c_str(), replacements, dump, message, sizeof message);
    if (error != nullptr) *error = message;
    return ok;
  }
  LoadedTexturePack* pack() { return texpack.pack.get(); }
};

}  // namespace cvpack
