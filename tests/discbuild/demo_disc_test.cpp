// The default title's disc as the build made it: it opens from the cue sheet and the CHD, names the
// program by its serial, holds the program the build linked, the movie and a CD-DA track.
#include <gtest/gtest.h>

#include "cdrom/disc_identity.h"
#include "cdrom/disc_image.h"
#include "discbuild/discbuild_support.h"

using namespace discbuild_test;

#ifdef CV_DEMO_CUE
TEST(DemoDisc, BootsItsSerialFromCueAndChd) {
  const std::vector<uint8_t> exe = read_bytes(CV_DEMO_EXE);
  ASSERT_GT(exe.size(), 2048u);
  EXPECT_EQ(std::string(exe.begin(), exe.begin() + 8), "PS-X EXE");
  const uint32_t pc = exe[16] | exe[17] << 8 | exe[18] << 16 | uint32_t(exe[19]) << 24;
  EXPECT_EQ(pc, 0x80010000u);
  for (const char* path : {CV_DEMO_CUE, CV_DEMO_CHD}) {
    SCOPED_TRACE(path);
    const DiscInspection ins = disc_inspect(path, "", 0, false, false, nullptr);
    ASSERT_TRUE(ins.image_opened) << ins.error;
    EXPECT_EQ(ins.volume_id, "CORVALINE_DEMO");
    EXPECT_NE(ins.serial.find("CRVL"), std::string::npos) << ins.serial;
    DiscImage image;
    ASSERT_TRUE(image.open(path));
    EXPECT_EQ(image.track_count(), 2);
    EXPECT_TRUE(image.track_is_audio(2));
    std::vector<uint8_t> got(exe.size());
    EXPECT_EQ(image.read_file("CRVL_000.01", got.data(), got.size()), exe.size());
    EXPECT_TRUE(got == exe);
    EXPECT_GT(image.file_size("MOVIE.STR"), 100u * 2048);
  }
}
#endif
