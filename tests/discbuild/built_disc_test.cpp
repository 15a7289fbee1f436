// The disc the build made through corvaline_disc opens in the runtime's own disc reader, as a cue sheet and
// as a CHD, with the boot serial and the program where SYSTEM.CNF says.
#include <gtest/gtest.h>

#include "cdrom/disc_identity.h"
#include "cdrom/disc_image.h"
#include "discbuild/discbuild_support.h"

using namespace discbuild_test;

TEST(BuiltDisc, OpensAsCueAndChdWithTheBootProgram) {
  const std::vector<uint8_t> exe = read_bytes(CV_SAMPLE_EXE);
  ASSERT_GT(exe.size(), 2048u);
  for (const char* name : {"sample.cue", "sample.chd"}) {
    SCOPED_TRACE(name);
    const std::string path = std::string(CV_DISCBUILD_FIXTURE) + "/" + name;
    const DiscInspection ins = disc_inspect(path, "", 0, false, false, nullptr);
    EXPECT_TRUE(ins.image_opened) << ins.error;
    EXPECT_TRUE(ins.iso_found);
    EXPECT_EQ(ins.volume_id, "CORVSAMPLE");
    EXPECT_NE(ins.serial.find("999"), std::string::npos) << ins.serial;
    DiscImage image;
    ASSERT_TRUE(image.open(path));
    std::vector<uint8_t> got(exe.size() + 100);
    EXPECT_EQ(image.read_file("CRVL_999.01", got.data(), got.size()), exe.size());
    got.resize(exe.size());
    EXPECT_TRUE(got == exe);
  }
}
