// The title's own textures: its P4 and P8 assets (made by its asset tool and texconv) uploaded where its program
// puts them, drawn as its scenes draw them (quads, the windowed quad, the sprite) and then overwritten. Each texture
// leaves one dump whose name's hashes are xxhsum's and whose pixels are a Python model's; the dumps, made into a
// WebP and a JPEG replacement, then replace the same draws.
#include <cstring>

#include "hdtex/keyed/keyed_state.h"
#include "title_textures_fixture.h"
#include "wait_until.h"

namespace {

namespace fs = std::filesystem;
using cvkeyed::kDumpModel;
using cvkeyed::read_bytes;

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

class KeyedTitleTest : public cvtitle::TitleTexturesTest {
 protected:
  void SetUp() override {
    cvtitle::TitleTexturesTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!have_xxhsum()) GTEST_SKIP() << "xxhsum (package xxhash) is not installed";
  }
  void upload_title(KeyedEngine* e) {
    for (const TitleUpload& u : title_uploads()) EXPECT_EQ(upload(e, u.x, u.y, u.width, u.height, *u.data), 1);
  }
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
    const cvtitle::Blob& blob;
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
