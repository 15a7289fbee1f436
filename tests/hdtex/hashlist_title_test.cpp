// A hash-list pack of the title's own textures, written by Python: its "Hashes.ini" and the PNGs in the folder
// beside it, named by zlib.crc32 of each texture's halfwords and of its CLUT's. The engine's stats and pack id are
// Python's, each of the scenes' draws finds its texture's replacement, and the images decode as Python wrote them.
#include <fstream>
#include <utility>

#include "title_textures_fixture.h"
#include "wait_until.h"

namespace {

namespace fs = std::filesystem;

const char* kWritePack = R"PY(
import os, struct, sys, zlib
from PIL import Image
d, pack, told = sys.argv[1], sys.argv[2], open(sys.argv[3], 'w')
def crc(name): return zlib.crc32(open(os.path.join(d, name), 'rb').read())
folder = os.path.join(pack, 'title-texture-replacements')
os.makedirs(folder)
lines, keys = ['# the title\'s textures', '[textures]'], []
for depth, size, colour in (('4', 128, (200, 48, 152)), ('8', 64, (16, 232, 88))):
    first, second = crc('tex%s.pixels' % depth), crc('tex%s.clut' % depth)
    name = '%08x-%08x' % (first, second)
    Image.new('RGBA', (size, size), colour + (255,)).save(os.path.join(folder, name + '.png'))
    lines.append('%s = title P%s' % (name, depth))
    keys.append(first << 32 | second)
    told.write('%d %d\n' % (first, second))
open(os.path.join(pack, 'Hashes.ini'), 'w').write('\n'.join(lines) + '\n')
h = 2166136261
for key in sorted(keys):
    for byte in struct.pack('<Q', key):
        h = ((h ^ byte) * 16777619) & 0xffffffff
told.write('%d\n' % (h or 1))
)PY";

class HashListTitleTest : public cvtitle::TitleTexturesTest {};

TEST_F(HashListTitleTest, PythonsPackOfTheTitlesTexturesReplacesItsDraws) {
  for (const auto& [depth, blob] : {std::pair{"4", &tex4_}, std::pair{"8", &tex8_}}) {
    cvkeyed::write_bytes(dir_ / (std::string("tex") + depth + ".pixels"), blob->pixels.data(), blob->pixels.size() * 2);
    cvkeyed::write_bytes(dir_ / (std::string("tex") + depth + ".clut"), blob->clut.data(), blob->clut.size() * 2);
  }
  const fs::path pack = dir_ / "pack", told = dir_ / "python.txt";
  ASSERT_EQ(python(kWritePack, {dir_.string(), pack.string(), told.string()}), 0);
  std::ifstream in(told);
  uint32_t crcs[2][2] = {};  // P4, P8: texture, CLUT
  uint64_t pack_id = 0;
  in >> crcs[0][0] >> crcs[0][1] >> crcs[1][0] >> crcs[1][1] >> pack_id;
  ASSERT_TRUE(in) << "Python told nothing";

  HashListEngine* e = open_hash(pack);
  ASSERT_NE(e, nullptr);
  HashListStats stats{};
  hashlist_stats(e, &stats);
  EXPECT_EQ(stats.png_files, 2u);
  EXPECT_EQ(stats.replacements, 2u);
  EXPECT_EQ(stats.ambiguous, 0u);
  EXPECT_EQ(stats.ini_entries, 2u);
  EXPECT_EQ(hashlist_pack_id(e), pack_id);
  HashListReplacement found{};
  ASSERT_EQ(hashlist_find_replacement(e, crcs[0][0], crcs[0][1], &found), 1);
  EXPECT_STREQ(found.value, "title P4");
  ASSERT_EQ(hashlist_find_replacement(e, crcs[1][0], crcs[1][1], &found), 1);
  EXPECT_STREQ(found.value, "title P8");

  for (const TitleUpload& u : title_uploads()) {
    put(u.x, u.y, u.width, u.height, *u.data);
    uint32_t crc = 0;
    hashlist_register_upload(e, u.x, u.y, u.width, u.height, u.data->data(), u.data->size(), &crc);
  }
  // The draws in title order (P4 quad, P8 quad, windowed P4 quad, P8 sprite): the texture each samples, where its
  // first texel lies in the upload (halfwords), and the image Python wrote for it.
  struct Expect {
    size_t texture;
    uint16_t offset_x, offset_y;
    uint32_t width;
    uint8_t red;
  } expect[] = {{0, 0, 0, 128, 200}, {1, 0, 0, 64, 16}, {0, 0, 0, 128, 200}, {1, 4, 8, 64, 16}};
  const std::vector<TextureDrawKey> draws = title_draws();
  for (size_t i = 0; i < draws.size(); ++i) {
    const Expect& x = expect[i];
    HashListLookupResult r{};
    ASSERT_EQ(hashlist_lookup_draw(e, &draws[i], &r), 1) << "draw " << i;
    EXPECT_EQ(r.first, crcs[x.texture][0]) << "draw " << i;
    EXPECT_EQ(r.second, crcs[x.texture][1]) << "draw " << i;
    EXPECT_EQ(r.offset_x, x.offset_x) << "draw " << i;
    EXPECT_EQ(r.offset_y, x.offset_y) << "draw " << i;
    EXPECT_STREQ(r.value, x.texture == 0 ? "title P4" : "title P8") << "draw " << i;
    int state = 0;
    EXPECT_TRUE(cvtest::wait_until([&] { return (state = hashlist_request_image(e, r.first, r.second)) != 0; }));
    ASSERT_EQ(state, 1) << "draw " << i;
    ReplacementImageRef image{};
    ASSERT_EQ(hashlist_get_image(e, r.first, r.second, &image), 1) << "draw " << i;
    EXPECT_EQ(image.width, x.width) << "draw " << i;
    EXPECT_EQ(image.height, x.width) << "draw " << i;
    EXPECT_EQ(image.pixels[0], x.red) << "draw " << i;
    EXPECT_EQ(image.pixels[3], 255) << "draw " << i;
    hashlist_release_image(&image);
  }
  // Drawn over, a texture is replaced no more.
  hashlist_note_vram_write(e, 640, 0, 4, 4);
  HashListLookupResult r{};
  EXPECT_EQ(hashlist_lookup_draw(e, &draws[0], &r), 0);
  EXPECT_EQ(hashlist_lookup_draw(e, &draws[3], &r), 1);
}

}  // namespace
