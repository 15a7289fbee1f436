// Texture packs on the default title: a software run to scene 0's checkpoint with a fresh keyed pack and dumping
// on leaves the title's P4 and P8 textures in the pack's "dumps" once the pack is closed, and draws exactly what
// it draws without a pack. Each dump is checked against VRAM at the checkpoint: its name's key (the upload's region,
// the palette range the texture uses, xxhsum's hashes of the texture and of that range) and its pixels (Pillow's
// reading equals a Python model of the texture).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>

#include "demo_run.h"
#include "gpu/gpu_ports.h"
#include "hdtex/keyed_fixture.h"
#include "hdtex/texpack.h"

namespace fs = std::filesystem;

#if defined(CV_HAVE_DEMO)

using namespace demo_e2e;

namespace {

const fs::path kRecorded = fs::path(CV_SOURCE_DIR) / "tests" / "demo" / "checkpoints";

// Where the title's program puts its two palette textures (64 x 64 texels each) and their CLUTs.
struct TitleTexture {
  const char* mode;
  uint32_t bpp, x, vram_width, clut_y, colours;
  const char* region;  // in the dump's name: the upload's size, then the texel origin of what the draws sampled
};
constexpr TitleTexture kTitleTextures[] = {{"P4", 4, 640, 16, 480, 16, "-16x64-0-0-"},
                                           {"P8", 8, 704, 32, 481, 256, "-32x64-0-0-"}};

// One texture of VRAM: its CLUT and its halfwords.
struct TextureWords {
  std::vector<uint16_t> clut, pixels;
};
TextureWords words_of(const TitleTexture& t, const std::vector<uint16_t>& vram) {
  TextureWords w;
  w.clut.assign(vram.begin() + t.clut_y * 1024 + 640, vram.begin() + t.clut_y * 1024 + 640 + t.colours);
  for (uint32_t y = 0; y < 64; ++y) {
    w.pixels.insert(w.pixels.end(), vram.begin() + y * 1024 + t.x, vram.begin() + y * 1024 + t.x + t.vram_width);
  }
  return w;
}

// The texture as the title's "CTEX" blob of its top-left `width` x `height` texels, which dump_model.py reads.
void write_blob(const fs::path& file, const TitleTexture& t, const TextureWords& w, uint32_t width, uint32_t height) {
  std::vector<uint8_t> b = {'C', 'T', 'E', 'X'};
  for (const uint32_t v : {t.bpp, t.colours, width, height, t.vram_width, 0u}) {
    b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)});
  }
  for (const auto* words : {&w.clut, &w.pixels}) {
    for (const uint16_t h : *words) b.insert(b.end(), {uint8_t(h), uint8_t(h >> 8)});
  }
  cvkeyed::write_bytes(file, b.data(), b.size());
}

// The smallest and largest palette index a texture uses.
std::pair<uint32_t, uint32_t> index_range(const TitleTexture& t, const TextureWords& w) {
  uint32_t lo = 255, hi = 0;
  for (const uint16_t h : w.pixels) {
    for (uint32_t i = 0; i < 16 / t.bpp; ++i) {
      const uint32_t index = (h >> (i * t.bpp)) & ((1u << t.bpp) - 1);
      lo = std::min(lo, index);
      hi = std::max(hi, index);
    }
  }
  return {lo, hi};
}

class DemoTexturePacks : public cvkeyed::KeyedTest {};

TEST_F(DemoTexturePacks, SoftwareRunDumpsTheTitlesTextures) {
  if (!cvkeyed::have_pillow()) GTEST_SKIP() << "Pillow is not installed";
  if (!have_xxhsum()) GTEST_SKIP() << "xxhsum (package xxhash) is not installed";
  const fs::path pack = dir_ / "pack";
  fs::create_directories(pack);
  RunOptions o;
  o.checkpoints = 1;
  o.environment = {{"PS1_TREVAND_HD_TEXTURE_ROOT", pack.string()}, {"PS1_TREVAND_HD_DUMP", "1"}};
  std::vector<uint16_t> vram;
  o.on_frame = [&vram](uint64_t frame, const RunResult& so_far) {
    if (frame == checkpoint_frame(so_far, 0)) vram.assign(gpu_vram()->pixels, gpu_vram()->pixels + 1024 * 512);
  };
  testing::internal::CaptureStdout();
  const RunResult r = run_demo(fs::temp_directory_path(), o);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(r.status, 0) << r.tty;
  ASSERT_EQ(r.checkpoints.size(), 1u);
  EXPECT_NE(out.find("hd_active=1 replacements=0 dump=1"), std::string::npos) << out;
  // Closing the pack writes what it holds.
  texpack_close();
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(pack / "dumps")) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), 2u);  // "texupload-P4-..." before "texupload-P8-..."
  ASSERT_EQ(vram.size(), size_t{1024} * 512);
  for (size_t i = 0; i < names.size(); ++i) {
    const TitleTexture& t = kTitleTextures[i];
    const std::string& name = names[i];
    const TextureWords w = words_of(t, vram);
    const auto [lo, hi] = index_range(t, w);
    TextureKey key;
    ASSERT_TRUE(texture_key_parse(name.c_str(), key)) << name;
    EXPECT_EQ(name.rfind(std::string("texupload-") + t.mode + "-", 0), 0u) << name;
    EXPECT_EQ(name.substr(name.size() - 4), ".png") << name;
    EXPECT_NE(name.find(t.region), std::string::npos) << name;
    // A 64-pixel quad over texels 0..63 samples 0..62 at least.
    EXPECT_GE(key.texel_width, 63) << name;
    EXPECT_GE(key.texel_height, 63) << name;
    ASSERT_LE(key.texel_width, 64) << name;
    ASSERT_LE(key.texel_height, 64) << name;
    EXPECT_EQ(key.palette_min, lo) << name;
    EXPECT_EQ(key.palette_max, hi) << name;
    EXPECT_EQ(key.texture_hash, xxhsum(w.pixels)) << name;
    // The palette is hashed from its first entry, as many entries as the range spans.
    EXPECT_EQ(key.palette_hash, xxhsum(std::vector<uint16_t>(w.clut.begin(), w.clut.begin() + (hi - lo + 1)))) << name;
    const fs::path blob = dir_ / (std::string(t.mode) + ".bin"), model = dir_ / (std::string(t.mode) + ".model"),
                   pillow = dir_ / (std::string(t.mode) + ".pillow");
    write_blob(blob, t, w, key.texel_width, key.texel_height);
    ASSERT_EQ(python_file(cvkeyed::kDumpModel, {"model", blob.string(), model.string()}), 0);
    ASSERT_EQ(python_file(cvkeyed::kDumpModel, {"read", (pack / "dumps" / name).string(), pillow.string()}), 0);
    EXPECT_EQ(cvkeyed::read_bytes(pillow), cvkeyed::read_bytes(model)) << name;
  }
  std::string error;
  const std::vector<Recorded> recorded = read_recorded(kRecorded / "values.txt", &error);
  ASSERT_FALSE(recorded.empty()) << error;
  EXPECT_EQ(r.checkpoints[0].vram_sha256, recorded[0].vram_sha256);
}

}  // namespace

#endif
