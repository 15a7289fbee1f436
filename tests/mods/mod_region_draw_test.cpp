// Shaded textured triangles read from a mod memory region: a nonzero texture tag leaves them to a renderer that
// draws from texture banks, so the software path draws nothing; tag 0, or a packet outside every region, draws
// as any other triangle.
#include <gtest/gtest.h>

#include "gpu/gpu_recording_backend.h"
#include "mods/mod_memory.h"
#include "mods/mod_runtime.h"
#include "mods/runtime/mod_regions.h"

namespace {

class ModRegionDraw : public gpu_test::Gpu {
 protected:
  void TearDown() override {
    mod_regions_clear();
    gpu_test::Gpu::TearDown();
  }
  // Writes the packet at `at` and sends it word by word with its source address, as the DMA walk does.
  static void send_from(uint32_t at, const uint32_t (&words)[9]) {
    for (uint32_t i = 0; i < 9; ++i) mod_write32(at + 4 * i, words[i]);
    for (uint32_t i = 0; i < 9; ++i) {
      gpu_set_gp0_source(at + 4 * i);
      gpu_gp0_write(mod_read32(at + 4 * i));
    }
  }
};

TEST_F(ModRegionDraw, TaggedTrianglesAreLeftToTheBankRenderer) {
  const uint32_t region = mod_region_alloc(128, 4);
  ASSERT_NE(region, 0u);
  // 0x34: shaded textured triangle; the top bytes of words 3 and 6 carry the tag (0x0207 here).
  const uint32_t tagged[9] = {0x34102030u, 0x00100010u, 0x00000000u, 0x07405060u, 0x00100040u,
                              0x00000020u, 0x02708090u, 0x00400010u, 0x00002000u};
  uint32_t plain[9];
  std::copy(std::begin(tagged), std::end(tagged), plain);
  plain[3] &= 0x00FFFFFFu;
  plain[6] &= 0x00FFFFFFu;
  const std::string drawn =
      "tex_shaded_tri(16,16,0,0,0x102030,64,16,32,0,0x405060,16,64,0,32,0x708090,0,0,0x000,0)";
  struct Row {
    const char* what;
    uint32_t at;
    const uint32_t* words;
    bool draws;
  };
  const Row rows[] = {{"tagged in a region", region, tagged, false},
                      {"tag 0 in a region", region, plain, true},
                      {"tagged outside every region", 0x80010000u, tagged, true}};
  for (const Row& r : rows) {
    gpu_test::calls.clear();
    uint32_t words[9];
    std::copy(r.words, r.words + 9, words);
    send_from(r.at, words);
    EXPECT_EQ(gpu_test::calls, r.draws ? std::vector<std::string>{drawn} : std::vector<std::string>{}) << r.what;
  }
}

}  // namespace
