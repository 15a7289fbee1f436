// Texture packs on the default title: a software run to scene 0's checkpoint with a fresh keyed pack and dumping
// on leaves the title's P4 and P8 textures in the pack's "dumps" once the pack is closed, and draws exactly what
// it draws without a pack.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "demo_run.h"
#include "hdtex/texpack.h"

namespace fs = std::filesystem;

#if defined(CV_HAVE_DEMO)

using namespace demo_e2e;

namespace {

const fs::path kRecorded = fs::path(CV_SOURCE_DIR) / "tests" / "demo" / "checkpoints";

TEST(DemoTexturePacks, SoftwareRunDumpsTheTitlesTextures) {
  std::string root = (fs::temp_directory_path() / "cv_demo_pack_XXXXXX").string();
  ASSERT_NE(::mkdtemp(root.data()), nullptr);
  const fs::path pack = fs::path(root) / "pack";
  fs::create_directories(pack);
  RunOptions o;
  o.checkpoints = 1;
  o.environment = {{"PS1_TREVAND_HD_TEXTURE_ROOT", pack.string()}, {"PS1_TREVAND_HD_DUMP", "1"}};
  testing::internal::CaptureStdout();
  const RunResult r = run_demo(fs::temp_directory_path(), o);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(r.status, 0) << r.tty;
  ASSERT_EQ(r.checkpoints.size(), 1u);
  EXPECT_NE(out.find("hd_active=1 replacements=0 dump=1"), std::string::npos) << out;
  // Closing the pack writes what it holds.
  texpack_close();
  size_t p4 = 0, p8 = 0, other = 0;
  for (const auto& e : fs::directory_iterator(pack / "dumps")) {
    const std::string n = e.path().filename().string();
    if (n.find("-P4-") != std::string::npos && n.size() > 4 && n.substr(n.size() - 4) == ".png") {
      ++p4;
    } else if (n.find("-P8-") != std::string::npos && n.size() > 4 && n.substr(n.size() - 4) == ".png") {
      ++p8;
    } else {
      ++other;
    }
  }
  EXPECT_EQ(p4, 1u);
  EXPECT_EQ(p8, 1u);
  EXPECT_EQ(other, 0u);
  std::string error;
  const std::vector<Recorded> recorded = read_recorded(kRecorded / "values.txt", &error);
  ASSERT_FALSE(recorded.empty()) << error;
  EXPECT_EQ(r.checkpoints[0].vram_sha256, recorded[0].vram_sha256);
  fs::remove_all(root);
}

}  // namespace

#endif
