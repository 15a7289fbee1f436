#include "config/video_names.h"

#include <gtest/gtest.h>

static_assert(resolution_preset_key(2160) == "4k");
static_assert(resolution_preset_key(1234).empty());

TEST(VideoNames, WordsMapToCodesAndBack) {
  int32_t code = 99;
  EXPECT_TRUE(video_word_code(VIDEO_VSYNC_WORDS, "adaptive", code));
  EXPECT_EQ(code, -1);
  EXPECT_FALSE(video_word_code(VIDEO_RENDERER_WORDS, "OpenGL", code));
  EXPECT_EQ(video_word_text(VIDEO_VSYNC_WORDS, 0, "on"), "immediate");
  EXPECT_EQ(video_word_text(VIDEO_VSYNC_WORDS, 1, "?"), "on");
  EXPECT_EQ(video_word_text(VIDEO_TEXTURE_FILTERING_WORDS, 2, "bilinear"), "bilinear");
}

TEST(VideoNames, EveryWordOfATableIsDistinct) {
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
