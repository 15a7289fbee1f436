/*
 * Checks the tables that tie setting words to numeric codes, in both directions and partly at
 * compile time, together with the two text parsers for resolutions and aspect ratios. The parsers
 * report success through their return value and leave their outputs alone on failure. The rows
 * therefore preset the outputs and compare them afterwards either way.
 */
#include "config/video_names.h"

#include <gtest/gtest.h>

static_assert(resolution_preset_key(2160) == "4k");
static_assert(resolution_preset_key(1234).empty());

TEST(VideoNames, WordsMapToCodesAndBack) {
  int32_t code = 99;
  EXPECT_TRUE(video_word_code(VIDEO_VSYNC_WORDS, "adaptive", code));
  EXPECT_EQ(code, -1);
  // Table lookup respects letter case, unlike resolution_from_name below, which takes 4K and
  // DISPLAY.
  EXPECT_FALSE(video_word_code(VIDEO_RENDERER_WORDS, "OpenGL", code));
  // The last argument is the fallback word; a different one is passed so that the result must come
  // from the table.
  EXPECT_EQ(video_word_text(VIDEO_VSYNC_WORDS, 0, "on"), "immediate");
  EXPECT_EQ(video_word_text(VIDEO_VSYNC_WORDS, 1, "?"), "on");
  EXPECT_EQ(video_word_text(VIDEO_TEXTURE_FILTERING_WORDS, 2, "bilinear"), "bilinear");
}

TEST(VideoNames, EveryWordOfATableIsDistinct) {
  // Compares each pair once. A repeated word would make the lookup from text to code depend on
  // table order.
  auto distinct = [](const auto& table, auto word) {
    for (size_t i = 0; i < std::size(table); ++i)
      for (size_t j = i + 1; j < std::size(table); ++j)
        if (word(table[i]) == word(table[j])) return false;
    return true;
  };
  auto text = [](const VideoWord& w) { return w.text; };
  EXPECT_TRUE(distinct(VIDEO_RENDERER_WORDS, text));
  EXPECT_TRUE(distinct(VIDEO_VSYNC_WORDS, text));
  EXPECT_TRUE(distinct(VIDEO_DITHERING_WORDS, text));
  EXPECT_TRUE(distinct(RESOLUTION_PRESETS, [](const ResolutionPreset& p) { return p.key; }));
}

TEST(VideoNames, ResolutionFromName) {
  struct Case {
    const char* text;
    bool ok;
    int32_t lines;
  } cases[] = {
      {"native", true, 1},   {"720p", true, 720},   {"1080P", true, 1080}, {"1440p", true, 1440},
      {"4K", true, 2160},    {"5k", true, 2880},    {"8k", true, 4320},    {"DISPLAY", true, -1},
      {"720", true, 720},    {"2", true, 2},        {"8640", true, 8640},  {"0000000000720", true, 720},
      {"1", false, 0},       {"8641", false, 0},    {"", false, 0},        {"+720", false, 0},
      {"-1", false, 0},      {"720 ", false, 0},    {"99999999999999999999", false, 0}, {"4k ", false, 0},
  };
  for (const Case& c : cases) {
    int32_t lines = 12345;
    EXPECT_EQ(resolution_from_name(c.text, &lines), c.ok) << c.text;
    EXPECT_EQ(lines, c.ok ? c.lines : 12345) << c.text;
  }
}

TEST(VideoNames, AspectRatioParse) {
  struct Case {
    const char* text;
    bool ok;
    int32_t w, h;
  } cases[] = {
      {"4:3", true, 4, 3},   {"16:9", true, 16, 9}, {"32:9", true, 32, 9}, {"21:9", true, 21, 9},
      {" 16:9", true, 16, 9}, {"+16:+9", true, 16, 9},
      {"5:4", false, 0, 0},  {"33:9", false, 0, 0}, {"100:50", false, 0, 0}, {"169", false, 0, 0},
      {":9", false, 0, 0},   {"16:", false, 0, 0},  {"16:9x", false, 0, 0},  {"16 :9", false, 0, 0},
      {"0:0", false, 0, 0},  {"99999999999999999999:1", false, 0, 0},
  };
  for (const Case& c : cases) {
    // -7 is not an expected side, so a refused text such as 16:9x that wrote the width first would
    // be caught.
    int32_t w = -7, h = -7;
    EXPECT_EQ(aspect_ratio_parse(c.text, &w, &h), c.ok) << c.text;
    EXPECT_EQ(w, c.ok ? c.w : -7) << c.text;
    EXPECT_EQ(h, c.ok ? c.h : -7) << c.text;
  }
}
