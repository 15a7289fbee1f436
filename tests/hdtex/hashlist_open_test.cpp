// Opening hash-list packs: file names, hash pairs, "Hashes.ini", the pack's layouts and failures, ambiguous keys
// and the pack id.
#include <cstdlib>
#include <fstream>

#include "hashlist_fixture.h"
#include "hdtex/hashlist/hashlist_state.h"

namespace {

namespace fs = std::filesystem;
using cvhash::HashListTest;
using cvhash::pair_name;
using cvkeyed::write_text;

// Builds small packs in folders under dir_, opens them and reads back what the engine made of
// them: stats, replacements by hash pair, known upload hashes and the pack id. The name parser is
// tested alone first, because file names are where a pack's keys come from. The layouts test opens
// one root per outcome and also sets CORVALINE_HD_TEXTURE_ROOT, which the whole process shares,
// and unsets it once the open that needs it is done. The last test lets Python work out the id
// from the folder listing alone.
TEST(HashListNames, PngNamesAndPairs) {
  struct Case {
    const char* name;
    bool ok;
    uint32_t first, second;
  } cases[] = {
      {"0a0b0c0d-00000000.png", true, 0x0a0b0c0d, 0},
      {"ABCDEF01-0000FFFF.PNG", true, 0xabcdef01, 0xffff},
      {"dir/1-2.Png", true, 1, 2},
      {"abc-def-01.png", false, 0, 0},
      {"abcdef012-0.png", false, 0, 0},
      {"abc.png", false, 0, 0},
      {"-1.png", false, 0, 0},
      {"1-.png", false, 0, 0},
      {"1-2.png.bak", false, 0, 0},
      {"1-2.jpg", false, 0, 0},
      {"1-g.png", false, 0, 0},
  };
  // A name passes with one to eight hex digits on each side of a single dash and a .png ending in
  // either case; folders before it are ignored. So dir/1-2.Png gives 1 and 2, while the nine
  // digits of abcdef012 are refused.
  for (const Case& c : cases) {
    uint32_t a = 0, b = 0;
    EXPECT_EQ(hashlist_parse_png_name(c.name, &a, &b), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(a, c.first) << c.name;
      EXPECT_EQ(b, c.second) << c.name;
    }
  }
  uint32_t a = 0, b = 7;
  EXPECT_FALSE(parse_hash_pair("12-xyz", &a, &b));
  EXPECT_EQ(a, 0x12u);  // the first group is stored as soon as it parses
  EXPECT_EQ(b, 7u);
  EXPECT_EQ(trim_whitespace(" \t x y \r\n"), "x y");
  EXPECT_EQ(trim_whitespace("   "), "");
}

TEST_F(HashListTest, LayoutsAndFailures) {
  const fs::path flat = dir_ / "flat";
  cvhash::write_png(flat / "0a0b0c0d-00000000.png", 1, 1);
  const fs::path nested = dir_ / "nested";
  write_text(nested / "Hashes.ini", "");
  cvhash::write_png(nested / "game-Texture-Replacements" / pair_name(1, 2), 1, 1);
  const fs::path two = dir_ / "two";
  // Both folder names below count although their case differs, so this root has two candidates and
  // opening must not pick one.
  write_text(two / "Hashes.ini", "");
  fs::create_directories(two / "a-texture-replacements");
  fs::create_directories(two / "B-Texture-Replacements");
  const fs::path none_dir = dir_ / "none";
  write_text(none_dir / "Hashes.ini", "");
  const fs::path empty = dir_ / "empty";
  fs::create_directories(empty / "readme");
  const fs::path nopng = dir_ / "nopng";
  write_text(nopng / "Hashes.ini", "");
  fs::create_directories(nopng / "x-texture-replacements");
  write_text(nopng / "x-texture-replacements" / "notes.txt", "x");
  write_text(dir_ / "plain_file", "x");
  struct Case {
    fs::path root;
    const char* error;  // empty: opens
  } cases[] = {
      {flat, ""},
      {nested, ""},
      {two, "pack root must contain exactly one *-texture-replacements directory"},
      {none_dir, "pack root must contain exactly one *-texture-replacements directory"},
      {empty, "no numeric PNGs or Hashes.ini + replacement directory found"},
      {nopng, "replacement directory has no numeric PNGs"},
      {dir_ / "missing", "HD asset root is not a directory"},
      {dir_ / "plain_file", "HD asset root is not a directory"},
  };
  for (const Case& c : cases) {
    std::string error;
    HashListEngine* e = open_hash(c.root, &error);
    EXPECT_EQ(e != nullptr, c.error[0] == '\0') << c.root;
    EXPECT_EQ(error, c.error) << c.root;
  }
  HashListEngine* e = nullptr;
  char message[64];
  EXPECT_FALSE(hashlist_open("x", nullptr, message, sizeof message));
  EXPECT_STREQ(message, "out_pack is null");
  ::unsetenv("CORVALINE_HD_TEXTURE_ROOT");
  EXPECT_FALSE(hashlist_open("", &e, message, sizeof message));
  EXPECT_STREQ(message, "HD asset root is unset (CORVALINE_HD_TEXTURE_ROOT)");
  ::setenv("CORVALINE_HD_TEXTURE_ROOT", flat.string().c_str(), 1);
  EXPECT_TRUE(hashlist_open(nullptr, &e, message, sizeof message)) << message;
  ::unsetenv("CORVALINE_HD_TEXTURE_ROOT");
  hashlist_destroy(e);
  // A message longer than the buffer is cut, not overrun.
  char tiny[8];
  // Eight bytes hold seven characters of the message and the terminator.
  EXPECT_FALSE(hashlist_open(empty.string().c_str(), &e, tiny, sizeof tiny));
  EXPECT_STREQ(tiny, "no nume");
}

TEST_F(HashListTest, HashesIniAndAmbiguousKeys) {
  const fs::path root = dir_ / "pack";
  // Two entries survive this text: 0000000A-0000000B and 3-4. The comment, the section, the line
  // without an equals sign, the key with a blank value and the key that is not hex add nothing.
  // Blanks around key and value are trimmed, and for a repeated key the last value wins.
  write_text(root / "Hashes.ini",
             "# comment = 1-2\r\n[section]\n0000000A-0000000B\n1-2 =   \n  0000000A-0000000B  =  x.png  \r\n"
             "zz-1 = y\n3-4 = first\n3-4 = second\n");
  const fs::path rep = root / "t-texture-replacements";
  // Keys are compared as numbers, so 1-2, 00000001-00000002 and 001-0002 all mean (1, 2) and
  // clash. That leaves a-b and 3-4 as usable replacements; 5-6.txt is not counted, although its
  // contents are a PNG.
  for (const char* name : {"a-b.png", "1-2.png", "00000001-00000002.png", "001-0002.PNG", "3-4.png", "5-6.txt"}) {
    cvhash::write_png(rep / name, 1, 1);
  }
  HashListEngine* e = open_hash(root);
  ASSERT_NE(e, nullptr);
  HashListStats stats;
  hashlist_stats(e, &stats);
  EXPECT_EQ(stats.png_files, 5u);
  EXPECT_EQ(stats.ambiguous, 1u);  // three files of the key 1-2 count once
  EXPECT_EQ(stats.replacements, 2u);
  EXPECT_EQ(stats.ini_entries, 2u);
  EXPECT_EQ(std::string(stats.replacement_dir), fs::absolute(rep).string());
  HashListReplacement found{};
  ASSERT_EQ(hashlist_find_replacement(e, 10, 11, &found), 1);
  EXPECT_STREQ(found.value, "x.png");
  EXPECT_EQ(std::string(found.path), (fs::absolute(rep) / "a-b.png").string());
  ASSERT_EQ(hashlist_find_replacement(e, 3, 4, &found), 1);
  EXPECT_STREQ(found.value, "second");
  // The results are 1 for found, 2 for an ambiguous key, 0 for an unknown one and -1 without an
  // engine.
  EXPECT_EQ(hashlist_find_replacement(e, 1, 2, &found), 2);
  EXPECT_EQ(hashlist_find_replacement(e, 5, 6, &found), 0);
  EXPECT_EQ(hashlist_find_replacement(nullptr, 5, 6, &found), -1);
  // Only the first half of a key counts as an upload hash, and an ambiguous key still supplies
  // one: 1 is known through 1-2, while 11 appears only as a second half.
  EXPECT_TRUE(hashlist_known_upload_crc(e, 10));
  EXPECT_TRUE(hashlist_known_upload_crc(e, 1));
  EXPECT_FALSE(hashlist_known_upload_crc(e, 11));
  // A "Hashes.ini" that is a folder reads as absent.
  const fs::path odd = dir_ / "odd";
  cvhash::write_png(odd / "1-2.png", 1, 1);
  fs::create_directories(odd / "Hashes.ini");
  HashListEngine* o = open_hash(odd);
  ASSERT_NE(o, nullptr);
  hashlist_stats(o, &stats);
  EXPECT_EQ(stats.ini_entries, 0u);
}

// The pack id is FNV-1a over the sorted keys: Python's model of it, and no dependence on listing order.
TEST_F(HashListTest, PackIdMatchesPythonModel) {
  const fs::path a = dir_ / "a", b = dir_ / "b";
  // The pairs are out of order and one has its top bit set, so a signed sort would change the id.
  const uint32_t keys[][2] = {{0xdeadbeef, 0}, {1, 2}, {0x12345678, 0x9abcdef0}, {7, 7}};
  for (const auto& k : keys) cvhash::write_png(a / pair_name(k[0], k[1]), 1, 1);
  for (int i = 3; i >= 0; --i) cvhash::write_png(b / pair_name(keys[i][0], keys[i][1]), 1, 1);
  HashListEngine* ea = open_hash(a);
  HashListEngine* eb = open_hash(b);
  ASSERT_NE(ea, nullptr);
  ASSERT_NE(eb, nullptr);
  EXPECT_EQ(hashlist_pack_id(ea), hashlist_pack_id(eb));
  EXPECT_EQ(hashlist_pack_id(nullptr), 0u);
  const fs::path out = dir_ / "id.txt";
  // Each key becomes one 64-bit number with the first hash in the high half, and its eight bytes
  // are hashed lowest first: 1-2 feeds 02 00 00 00 01 00 00 00. A hash of 0 becomes 1, which keeps
  // a real pack apart from the 0 that a null engine returns.
  ASSERT_EQ(python(R"(
import os, sys, struct
keys = []
for n in os.listdir(sys.argv[1]):
    f, s = n[:-4].split('-')
    keys.append(int(f, 16) << 32 | int(s, 16))
h = 2166136261
for k in sorted(keys):
    for byte in struct.pack('<Q', k):
        h = ((h ^ byte) * 16777619) & 0xffffffff
open(sys.argv[2], 'w').write(str(h or 1))
)",
                   {a.string(), out.string()}),
            0);
  std::ifstream in(out);
  uint64_t expected = 0;
  in >> expected;
  EXPECT_EQ(hashlist_pack_id(ea), expected);
}

}  // namespace
