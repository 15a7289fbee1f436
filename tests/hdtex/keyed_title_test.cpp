// The title's own textures: its P4 and P8 assets (made by its asset tool and texconv) uploaded where its program
// puts them, drawn as its scenes draw them (quads, the windowed quad, the sprite) and then overwritten. Each texture
// leaves one dump whose name's hashes are xxhsum's and whose pixels are a Python model's; the dumps, made into a
// WebP and a JPEG replacement, then replace the same draws.
#include <cstring>

#include "hdtex/keyed/keyed_state.h"
#include "keyed_fixture.h"
#include "wait_until.h"

namespace {

namespace fs = std::filesystem;
using cvkeyed::kDumpModel;
using cvkeyed::KeyedTest;
using cvkeyed::read_bytes;
using cvkeyed::shell_quote;

struct Blob {
  uint32_t bpp = 0, colours = 0, width = 0, height = 0, vram_width = 0;
  std::vector<uint16_t> clut, pixels;
};

bool read_blob(const fs::path& path, Blob& b) {
  const std::vector<uint8_t> d = read_bytes(path);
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

// The dumps as replacements: the P4 one a lossless WebP twice the size, the P8 one a 4:4:4 JPEG; each one's
// RGBA as Pillow decodes it beside it.
const char* kMakeReplacements = R"PY(
import sys
from PIL import Image
p4, p8, rep = sys.argv[1], sys.argv[2], sys.argv[3]
a = Image.open(p4).convert("RGBA")
a = a.resize((a.size[0] * 2, a.size[1] * 2), Image.NEAREST)
name4 = rep + "/" + p4.rsplit("/", 1)[1][:-4] + ".webp"
a.save(name4, lossless=True)
b = Image.open(p8).convert("RGB")
name8 = rep + "/" + p8.rsplit("/", 1)[1][:-4] + ".jpg"
b.save(name8, quality=95, subsampling=0)
for name in (name4, name8):
    open(name + ".rgba", "wb").write(Image.open(name).convert("RGBA").tobytes())
)PY";

class KeyedTitleTest : public KeyedTest {
 protected:
  void SetUp() override {
    KeyedTest::SetUp();
#if !defined(CV_DEMO_ASSETS_EXE) || !defined(CV_TEXCONV_EXE)
    GTEST_SKIP() << "this build makes no title assets";
#else
    if (!cvkeyed::have_pillow()) GTEST_SKIP() << "Pillow is not installed";
    if (!have_xxhsum()) GTEST_SKIP() << "xxhsum (package xxhash) is not installed";
    const fs::path assets = dir_ / "assets";
    std::string cmd = shell_quote(CV_DEMO_ASSETS_EXE) + " " + shell_quote(assets.string()) + " 1 >/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    for (int depth : {4, 8}) {
      const std::string d = std::to_string(depth);
      cmd = shell_quote(CV_TEXCONV_EXE) + " --bpp " + d + " " + shell_quote((assets / ("tex" + d + ".ppm")).string()) +
            " " + shell_quote((dir_ / ("tex" + d + ".bin")).string());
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

  // Where the title's program puts them: the CLUTs first, then the textures.
  void upload_title(KeyedEngine* e) {
    put_upload(e, 640, 480, 16, 1, tex4_.clut);
    put_upload(e, 640, 0, tex4_.vram_width, tex4_.height, tex4_.pixels);
    put_upload(e, 640, 481, 256, 1, tex8_.clut);
    put_upload(e, 704, 0, tex8_.vram_width, tex8_.height, tex8_.pixels);
  }
  void put_upload(KeyedEngine* e, uint32_t x, uint32_t y, uint32_t w, uint32_t h, const std::vector<uint16_t>& d) {
    EXPECT_EQ(upload(e, x, y, w, h, d), 1);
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

TEST_F(KeyedTitleTest, DumpsThenReplacesTheTitlesTextures) {
  const fs::path pack = dir_ / "pack";
  fs::create_directories(pack);
  KeyedEngine* e = open(pack);
  ASSERT_NE(e, nullptr);
  upload_title(e);
  for (const TextureDrawKey& k : title_draws()) {
    char error[128] = {};
    EXPECT_GE(keyed_request_dump(e, &k, 0, error, sizeof error), 0) << error;
  }
  // The scene's next frame draws over both textures.
  keyed_note_vram_write(e, 640, 0, 128, 64);
  ASSERT_EQ(keyed_finish_dumps(e, nullptr, 0), 1);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(pack / "dumps")) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), 2u);  // one file per texture: each texture's draws merged into one record

  struct Expect {
    const Blob& blob;
    const char* mode;
    std::string region;
  } expect[] = {{tex4_, "P4", "-16x64-0-0-64x64-"}, {tex8_, "P8", "-32x64-0-0-64x64-"}};
  for (size_t i = 0; i < 2; ++i) {
    const Expect& x = expect[i];
    const std::string& name = names[i];
    const auto [lo, hi] = index_range(x.blob);
    TextureKey key;
    ASSERT_TRUE(texture_key_parse(name.c_str(), key)) << name;
    EXPECT_EQ(name.rfind(std::string("texupload-") + x.mode + "-", 0), 0u) << name;
    EXPECT_NE(name.find(x.region), std::string::npos) << name;
    EXPECT_EQ(key.palette_min, lo) << name;  // the range the texture uses
    EXPECT_EQ(key.palette_max, hi) << name;
    EXPECT_EQ(key.texture_hash, xxhsum(x.blob.pixels)) << name;
    EXPECT_EQ(key.palette_hash,
              xxhsum(std::vector<uint16_t>(x.blob.clut.begin(), x.blob.clut.begin() + (hi - lo + 1))))
        << name;
    const fs::path model = dir_ / (std::string(x.mode) + ".model");
    const fs::path pillow = dir_ / (std::string(x.mode) + ".pillow");
    const fs::path blob = dir_ / (x.blob.bpp == 4 ? "tex4.bin" : "tex8.bin");
    ASSERT_EQ(python_file(kDumpModel, {"model", blob.string(), model.string()}), 0);
    ASSERT_EQ(python_file(kDumpModel, {"read", (pack / "dumps" / name).string(), pillow.string()}), 0);
    EXPECT_EQ(read_bytes(pillow), read_bytes(model)) << name;
  }

  // Round trip: the dumps become replacements of another engine over the same pack.
  close(e);
  fs::create_directories(pack / "replacements");
  ASSERT_EQ(python(kMakeReplacements, {(pack / "dumps" / names[0]).string(), (pack / "dumps" / names[1]).string(),
                                       (pack / "replacements").string()}),
            0);
  KeyedEngine* again = open(pack);
  ASSERT_NE(again, nullptr);
  ASSERT_EQ(stats(again).replacements, 2u);
  upload_title(again);
  const std::vector<TextureDrawKey> draws = title_draws();
  struct Round {
    size_t draw;
    const char* ext;
    int tolerance;
    uint32_t width;
  } rounds[] = {{0, ".webp", 0, 128}, {2, ".webp", 0, 128}, {1, ".jpg", 4, 64}, {3, ".jpg", 4, 64}};
  for (const Round& r : rounds) {
    KeyedCandidate list[64];
    size_t n = 0;
    ASSERT_EQ(keyed_lookup_draw(again, &draws[r.draw], 0, list, 64, &n), 1) << r.draw;
    ASSERT_EQ(n, 1u);
    const std::string path = list[0].path;
    EXPECT_EQ(path.substr(path.size() - std::strlen(r.ext)), r.ext);
    EXPECT_EQ(list[0].coverage_u, draws[r.draw].u_min);
    int state = 0;
    EXPECT_TRUE(cvtest::wait_until([&] { return (state = keyed_request_image(again, list[0].entry_id)) != 0; }));
    ASSERT_EQ(state, 1) << path;
    ReplacementImageRef ref;
    ASSERT_EQ(keyed_get_image(again, list[0].entry_id, &ref), 1);
    EXPECT_EQ(ref.width, r.width);
    const std::vector<uint8_t> want = read_bytes(path + ".rgba");
    ASSERT_EQ(size_t{ref.stride} * ref.height, want.size());
    int worst = 0;
    for (size_t i = 0; i < want.size(); ++i) worst = std::max(worst, std::abs(int(ref.pixels[i]) - int(want[i])));
    EXPECT_LE(worst, r.tolerance) << path;
    keyed_release_image(&ref);
  }
}

}  // namespace
