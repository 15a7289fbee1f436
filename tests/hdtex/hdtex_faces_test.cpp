// What start-up's install leaves behind the GPU's notices: the pack layer's tracking, with no pack following VRAM
// and none dumping until one is loaded.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "gpu/texpack_notices.h"
#include "hdtex/texpack.h"
#include "hdtex/vram_tracking.h"

namespace {

TEST(HdtexFaces, TheNoticeSlotsAreThePackLayersTracking) {
  const TexpackNoticeSlots& s = texpack_notice_slots;
  EXPECT_EQ(s.reset_vram, &texpack_track_reset);
  EXPECT_EQ(s.vram_write, &texpack_track_write);
  EXPECT_EQ(s.vram_upload, &texpack_track_upload);
  EXPECT_EQ(s.upload_start, &texpack_track_upload_start);
  EXPECT_EQ(s.vram_copy, &texpack_track_copy);
  EXPECT_EQ(s.end_vram_copy, &texpack_track_copy_end);
  EXPECT_EQ(s.dump_draw_texture, &texpack_track_dump);
}

TEST(HdtexFaces, AFailedLoadLeavesTheNoticesOff) {
  // A folder that cannot be made: beneath a plain file.
  const std::string file = (std::filesystem::temp_directory_path() / ("cv_faces_" + std::to_string(::getpid()))).string();
  std::FILE* f = std::fopen(file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  char error[512] = {};
  EXPECT_EQ(texpack_load((file + "/pack").c_str(), 1, 1, error, sizeof error), 0);
  std::remove(file.c_str());
  EXPECT_STRNE(error, "");
  EXPECT_FALSE(texpack_active());
  EXPECT_FALSE(texpack_dump_enabled());
}

}  // namespace
