// "config.yaml": values, warnings, limits and aliases.
#include <sys/stat.h>

#include "hdtex/keyed/keyed_state.h"
#include "keyed_fixture.h"

namespace {

namespace fs = std::filesystem;

using cvkeyed::KeyedTest;
using cvkeyed::write_text;

const char* kC16 = "texupload-C16-0123456789ABCDEF-32x16-0-0-32x16";

class KeyedSettingsTest : public KeyedTest {
 protected:
  // Each call gets a new folder, so one test can open several configurations without one reading
  // the file of another. The file is written first because open reads it.
  KeyedEngine* with_config(const std::string& text) {
    const fs::path pack = dir_ / ("pack" + std::to_string(packs_++));
    write_text(pack / "config.yaml", text);
    return open(pack);
  }
  int packs_ = 0;
};

TEST_F(KeyedSettingsTest, ValuesAndTheirWarnings) {
  // A row names at most one field, through u16 or flag. With both null, just the warning is
  // checked.
  struct Case {
    const char* text;
    const char* warning;  // expected in the diagnostic, or null for none
    // Pointers to members let one loop read settings of two widths from the same struct.
    uint16_t KeyedSettings::*u16;
    uint8_t KeyedSettings::*flag;
    uint32_t expect;
  } cases[] = {
      {"DumpC16Textures: Yes\n", nullptr, nullptr, &KeyedSettings::dump_c16_textures, 1},
      {"DumpC16Textures: y\n", "invalid config.yaml boolean: DumpC16Textures", nullptr,
       &KeyedSettings::dump_c16_textures, 0},
      {"ReducePaletteRange: OFF\n", nullptr, nullptr, &KeyedSettings::reduce_palette_range, 0},
      {"DumpTexturePages: \"true\"\n", nullptr, nullptr, &KeyedSettings::dump_texture_pages, 1},
      {"DumpTexturePages: 'on' # quoted then a comment\n", "invalid config.yaml boolean: DumpTexturePages", nullptr,
       &KeyedSettings::dump_texture_pages, 0},
      {"MaxVRAMWriteSplits: 65536\n", "invalid config.yaml integer: MaxVRAMWriteSplits",
       &KeyedSettings::max_vram_write_splits, nullptr, 0},
      {"MaxVRAMWriteSplits: 007\n", nullptr, &KeyedSettings::max_vram_write_splits, nullptr, 7},
      {"MaxVRAMWriteSplits: 7 # seven\n", nullptr, &KeyedSettings::max_vram_write_splits, nullptr, 7},
      {"MaxVRAMWriteSplits: 3\nMaxVRAMWriteSplits: 9\nMaxVRAMWriteSplits: x\n",
       "invalid config.yaml integer: MaxVRAMWriteSplits", &KeyedSettings::max_vram_write_splits, nullptr, 9},
      {"MaxVRAMWriteSplits: -1\n", "invalid config.yaml integer", &KeyedSettings::max_vram_write_splits, nullptr, 0},
      {"dumptexturepages: true\n", "unsupported config.yaml option: dumptexturepages", nullptr,
       &KeyedSettings::dump_texture_pages, 0},
      {"DumpTextureWidthThreshold: 0\n", nullptr, &KeyedSettings::dump_texture_width_threshold, nullptr, 0},
      {"no colon here\n", "unsupported config.yaml syntax", nullptr, nullptr, 0},
      {"MaxVRAMWriteSplits: 2\n  Nested: 1\n", "unsupported nested config.yaml option: Nested",
       &KeyedSettings::max_vram_write_splits, nullptr, 2},
      {"# a comment\n\n   \nReplacementScaleLinearFilter: TRUE\r\n", nullptr, nullptr,
       &KeyedSettings::replacement_scale_linear_filter, 1},
      {"MaxHashCacheEntries: 99999999999\n", "invalid config.yaml cache limit: MaxHashCacheEntries", nullptr,
       nullptr, 0},
  };
  // A refused value leaves the setting as it was: the default, or an earlier good line. With 3, 9
  // and x in turn, 9 replaces 3 and x changes nothing. 65536 is one past the 16-bit range and is
  // refused, not wrapped to 0. A comment may follow a plain number but not a quoted word.
  for (const Case& c : cases) {
    KeyedEngine* e = with_config(c.text);
    ASSERT_NE(e, nullptr) << c.text;
    KeyedSettings s;
    keyed_get_settings(e, &s);
    if (c.u16 != nullptr) {
      EXPECT_EQ(s.*c.u16, c.expect) << c.text;
    }
    if (c.flag != nullptr) {
      EXPECT_EQ(s.*c.flag, c.expect) << c.text;
    }
    const std::string text = diagnostic(e);
    if (c.warning == nullptr) {
      // Rows without a warning need an empty diagnostic, so an unexpected message fails them even
      // when the value is right.
      EXPECT_EQ(text, "") << c.text;
    } else {
      EXPECT_NE(text.find(c.warning), std::string::npos) << c.text << " gave " << text;
    }
  }
}

TEST_F(KeyedSettingsTest, DefaultsAndCacheLimits) {
  KeyedEngine* plain = with_config("");
  ASSERT_NE(plain, nullptr);
  KeyedSettings s;
  keyed_get_settings(plain, &s);
  // These defaults are nonzero, which is why the table above can use 0 and OFF to prove that a
  // line was really applied.
  EXPECT_EQ(s.dump_texture_width_threshold, 16);
  EXPECT_EQ(s.dump_vram_write_width_threshold, 128);
  EXPECT_EQ(s.reduce_palette_range, 1);
  EXPECT_EQ(s.dump_vram_write_force_alpha_channel, 1);
  EXPECT_EQ(plain->hash_cache_limit, 256u);
  EXPECT_EQ(plain->snapshot_budget, 64u << 20);
  EXPECT_EQ(plain->worker.image_budget, 64u << 20);
  KeyedEngine* e = with_config(
      "MaxHashCacheEntries: 100000\nMaxHashCacheVRAMUsageMB: 128\nMaxReplacementCacheVRAMUsage: 8\n");
  ASSERT_NE(e, nullptr);
  // Large values are cut to a ceiling and not refused: 100000 entries become 4096, and 128 MB
  // becomes 64. The image budget of 8 is below its limit and is kept, as 8 << 20 bytes.
  EXPECT_EQ(e->hash_cache_limit, 4096u);
  EXPECT_EQ(e->snapshot_budget, 64u << 20);
  EXPECT_EQ(e->worker.image_budget, 8u << 20);
  KeyedEngine* zero = with_config("MaxHashCacheVRAMUsageMB: 0\nMaxHashCacheEntries: 0\n");
  ASSERT_NE(zero, nullptr);
  // Zero is a valid limit and is kept; it does not fall back to the defaults of 64 MiB and 256
  // entries.
  EXPECT_EQ(zero->snapshot_budget, 0u);
  EXPECT_EQ(zero->hash_cache_limit, 0u);
}

TEST_F(KeyedSettingsTest, BadFiles) {
  // A std::string, not a char pointer, because one case holds a NUL. Its length of 23 is given
  // explicitly: 21 characters up to the 4, then the NUL and the newline. Without it the text would
  // end at a valid 4.
  struct Case {
    std::string text;
    const char* warning;
  } cases[] = {
      {std::string((1u << 20) + 1, '#'), "config.yaml exceeds 1 MiB"},
      {"Dump" + std::string(4097, 'x') + ": 1\n", "oversized config.yaml line"},
      {std::string("\x01\x02\xFF\xFE: \x80\n", 7), "unsupported config.yaml option"},
      {std::string("MaxVRAMWriteSplits: 4\0\n", 23), "invalid config.yaml integer"},
  };
  // The first case is one byte over the limit and is all comment, so its size is the sole reason
  // for the warning.
  for (const Case& c : cases) {
    KeyedEngine* e = with_config(c.text);
    // A bad config file costs a warning, not the pack: open still succeeds.
    ASSERT_NE(e, nullptr);
    EXPECT_NE(diagnostic(e).find(c.warning), std::string::npos) << diagnostic(e);
  }
  // A FIFO is refused without being opened for reading (which would wait for a writer).
  const fs::path pack = dir_ / "fifo";
  fs::create_directories(pack);
  ASSERT_EQ(::mkfifo((pack / "config.yaml").c_str(), 0644), 0);
  KeyedEngine* e = open(pack);
  ASSERT_NE(e, nullptr);
  // The FIFO gets the same text as a file that is too large.
  EXPECT_NE(diagnostic(e).find("config.yaml exceeds 1 MiB"), std::string::npos);
}

TEST_F(KeyedSettingsTest, Aliases) {
  const fs::path pack = dir_ / "pack";
  // The scan skips this file because its name is no key, so it can enter the pack through an alias
  // alone.
  write_text(pack / "replacements" / "img" / "a.png", "x");
  write_text(pack / "replacements" / (std::string(kC16) + ".png"), "x");
  const std::string alias1 = "texupload-C16-1111111111111111-32x16-0-0-32x16";
  const std::string alias2 = "texupload-C16-2222222222222222-32x16-0-0-32x16";
  const std::string alias3 = "texupload-C16-3333333333333333-32x16-0-0-32x16";
  // An alias gives a key to a path below "replacements". The target may stand on the same line or,
  // after "|", on a more deeply indented one. alias3 has its next line at the same depth, so its
  // block has no target.
  write_text(pack / "config.yaml",
             "Aliases:\n"
             "  " + alias1 + ": img/a.png\n"
             "  # a comment does not end the block\n"
             "  " + alias2 + ".png: |\n"
             "      img/a.png\n"
             "  " + std::string(kC16) + ": img/a.png\n"
             "  " + alias3 + ": |\n"
             "  MaxVRAMWriteSplits: 5\n"
             "  texupload-bad: img/a.png\n"
             "  texupload-C16-4444444444444444-32x16-0-0-32x16: ../x.png\n"
             "  texupload-C16-5555555555555555-32x16-0-0-32x16: C:/x.png\n"
             "  texupload-C16-6666666666666666-32x16-0-0-32x16: /x.png\n"
             "  texupload-C16-7777777777777777-32x16-0-0-32x16: img/a.txt\n"
             "  texupload-C16-8888888888888888-32x16-0-0-32x16: img/missing.png\n"
             "MaxVRAMWriteSplits: 3\n"
             "  texupload-C16-9999999999999999-32x16-0-0-32x16: img/a.png\n");
  KeyedEngine* e = open(pack);
  ASSERT_NE(e, nullptr);
  KeyedSettings s;
  keyed_get_settings(e, &s);
  EXPECT_EQ(s.max_vram_write_splits, 3);
  const KeyedEngineStats st = stats(e);
  // The alias for kC16 adds no entry, since a scanned file takes precedence over an alias for the
  // same key.
  EXPECT_EQ(st.replacements, 3u);  // the scanned file, alias1 and alias2
  EXPECT_EQ(st.ambiguous, 0u);     // an alias of a scanned key is ignored, not a duplicate
  const std::string text = st.diagnostic;
  EXPECT_NE(text.find("unsupported alias block"), std::string::npos);
  EXPECT_NE(text.find("invalid alias key"), std::string::npos);
  EXPECT_NE(text.find("alias target missing"), std::string::npos);
  // The unindented setting before this line ended the alias block, so a well-formed alias is read
  // as a nested option there.
  EXPECT_NE(text.find("unsupported nested config.yaml option: texupload-C16-9999999999999999"), std::string::npos);
  size_t paths = 0;
  // Each search starts one past the last hit, so every occurrence is counted once.
  for (size_t at = text.find("unsupported alias path"); at != std::string::npos;
       at = text.find("unsupported alias path", at + 1)) {
    ++paths;
  }
  // The four are the path with "..", the drive letter, the leading slash and the ".txt" extension.
  EXPECT_EQ(paths, 4u);
  // Four paths plus one each for the block, the key, the missing target and the nested option. The
  // alias for kC16 is therefore dropped without a warning.
  EXPECT_EQ(st.ignored, 8u);
  ASSERT_EQ(e->entries.size(), 3u);
  // Scanned files come first and aliases follow in file order. An alias entry holds the target's
  // path but its own key, so two keys can share one image without being ambiguous.
  EXPECT_EQ(e->entries[1].path, (pack / "replacements" / "img" / "a.png").string());
  EXPECT_EQ(e->entries[1].key.texture_hash, 0x1111111111111111ull);
  EXPECT_EQ(e->entries[2].key.texture_hash, 0x2222222222222222ull);
}

}  // namespace
