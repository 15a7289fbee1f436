// The default title's own textures for the engines' tests: its P4 and P8 assets, made by its asset tool and texconv
// at test time, where its program uploads them, and the draws its scenes make of them.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "hashlist_fixture.h"

namespace cvtitle {

namespace fs = std::filesystem;

// A "CTEX" texture blob: its header, CLUT and halfwords.
struct Blob {
  uint32_t bpp = 0, colours = 0, width = 0, height = 0, vram_width = 0;
  std::vector<uint16_t> clut, pixels;
};

inline bool read_blob(const fs::path& path, Blob& b) {
  const std::vector<uint8_t> d = cvkeyed::read_bytes(path);
  if (d.size() < 16 || std::memcmp(d.data(), "CTEX", 4) != 0) return false;
  auto u16 = [&](size_t at) { return uint32_t(d[at] | d[at + 1] << 8); };
  b.bpp = u16(4);
  b.colours = u16(6);
  b.width = u16(8);
  b.height = u16(10);
  b.vram_width = u16(12);
  const size_t need = 16 + size_t{b.colours} * 2 + size_t{b.vram_width} * b.height * 2;
  if (d.size() < need) return false;
  for (uint32_t i = 0; i < b.colours; ++i) b.clut.push_back(uint16_t(u16(16 + i * 2)));
  for (size_t i = 0; i < size_t{b.vram_width} * b.height; ++i) {
    b.pixels.push_back(uint16_t(u16(16 + b.colours * 2 + i * 2)));
  }
  return true;
}

class TitleTexturesTest : public cvhash::HashListTest {
 protected:
  void SetUp() override {
    cvhash::HashListTest::SetUp();
#if !defined(CV_DEMO_ASSETS_EXE) || !defined(CV_TEXCONV_EXE)
    GTEST_SKIP() << "this build makes no title assets";
#else
    if (!cvkeyed::have_pillow()) GTEST_SKIP() << "Pillow is not installed";
    const fs::path assets = dir_ / "assets";
    std::string cmd = cvkeyed::shell_quote(CV_DEMO_ASSETS_EXE) + " " + cvkeyed::shell_quote(assets.string()) +
                      " 1 >/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    for (int depth : {4, 8}) {
      const std::string d = std::to_string(depth);
      cmd = cvkeyed::shell_quote(CV_TEXCONV_EXE) + " --bpp " + d + " " +
            cvkeyed::shell_quote((assets / ("tex" + d + ".ppm")).string()) + " " +
            cvkeyed::shell_quote((dir_ / ("tex" + d + ".bin")).string());
      ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    ASSERT_TRUE(read_blob(dir_ / "tex4.bin", tex4_));
    ASSERT_TRUE(read_blob(dir_ / "tex8.bin", tex8_));
    ASSERT_EQ(tex4_.colours, 16u);
    ASSERT_EQ(tex8_.colours, 256u);
    ASSERT_EQ(tex4_.width, 64u);
    ASSERT_EQ(tex8_.width, 64u);
#endif
  }

  // One upload of the title's program: where, and what.
  struct TitleUpload {
    uint32_t x, y, width, height;
    const std::vector<uint16_t>* data;
  };
  // In the program's order: the CLUTs first, then the textures.
  std::vector<TitleUpload> title_uploads() const {
    return {{640, 480, 16, 1, &tex4_.clut},
            {640, 0, tex4_.vram_width, tex4_.height, &tex4_.pixels},
            {640, 481, 256, 1, &tex8_.clut},
            {704, 0, tex8_.vram_width, tex8_.height, &tex8_.pixels}};
  }
  // The scenes' textured draws, with the texture window applied to the windowed quad (mask 0x1E on both axes:
  // the texture repeats every 16 texels) and the sprite's page from the draw mode.
  std::vector<TextureDrawKey> title_draws() {
    return {draw(640, 0, TEXTURE_MODE_P4, 0, 63, 0, 63, 640, 480), draw(704, 0, TEXTURE_MODE_P8, 0, 63, 0, 63, 640, 481),
            draw(640, 0, TEXTURE_MODE_P4, 0, 15, 0, 15, 640, 480), draw(704, 0, TEXTURE_MODE_P8, 8, 55, 8, 47, 640, 481)};
  }
  // The smallest and largest palette index a texture uses.
  static std::pair<uint32_t, uint32_t> index_range(const Blob& b) {
    uint32_t lo = 255, hi = 0;
    const uint32_t per = 16 / b.bpp;
    for (uint16_t hw : b.pixels)
      for (uint32_t t = 0; t < per; ++t) {
        const uint32_t i = (hw >> (t * b.bpp)) & ((1u << b.bpp) - 1);
        lo = std::min(lo, i);
        hi = std::max(hi, i);
      }
    return {lo, hi};
  }

  Blob tex4_, tex8_;
};

}  // namespace cvtitle
