// The text image guard's bytes: the local executable's body, else the disc's boot executable.
#include "app/startup/text_guard_setup.h"
#include "app/temp_folder.h"
#include "child_run.h"
#include "core/code_validity.h"

namespace fs = std::filesystem;

namespace {

using StartupTextGuardTest = TempFolderTest;

std::string capture_setup(const std::string& exe, const std::string& disc) {
  ::testing::internal::CaptureStdout();
  text_image_guard_setup(exe, 0x80010000u, disc);
  return ::testing::internal::GetCapturedStdout();
}

TEST_F(StartupTextGuardTest, BootNames) {
  struct Row {
    std::string text;
    std::string want;
  };
  const Row rows[] = {
      {"BOOT = cdrom:\\MAIN.EXE;1\r\n", "MAIN.EXE"},
      {"BOOT = CDROM:\\\\DIR\\Game.Exe;1", "Game.Exe"},
      {"BOOT=cdrom:/a/b/c.exe\n", "c.exe"},
      {"no boot line", ""},
      {"BOOT = cdrom:" + std::string(80, 'X'), std::string(65, 'X')},
  };
  for (const Row& r : rows) EXPECT_EQ(text_guard_boot_name(r.text.data(), r.text.size()), r.want) << r.text;
}

TEST_F(StartupTextGuardTest, LocalExecutableThenDisc) {
  // Neither source: the warning line.
  EXPECT_EQ(capture_setup("", ""),
            "corvaline: WARNING: text image guard NOT armed (no local EXE, no disc boot EXE) \xE2\x80\x94 native text "
            "dispatch will be conservative\n");
  EXPECT_FALSE(text_guard_armed());
  // A header-only executable gives nothing.
  std::ofstream(dir_ / "HEAD.EXE", std::ios::binary) << std::string(2048, 'h');
  EXPECT_NE(capture_setup((dir_ / "HEAD.EXE").string(), "").find("NOT armed"), std::string::npos);
  // A local executable: its body after the header.
  std::ofstream(dir_ / "GAME.EXE", std::ios::binary) << std::string(2048, 'h') << std::string(4096, 'b');
  EXPECT_EQ(capture_setup((dir_ / "GAME.EXE").string(), ""),
            "corvaline: text image guard armed (0x80010000..0x80011000, local EXE)\n");
  EXPECT_TRUE(text_guard_armed());
  // An executable larger than guest RAM is read only up to RAM size past its header.
  std::ofstream(dir_ / "HUGE.EXE", std::ios::binary) << std::string(2048 + 0x200000 + 4096, 'z');
  EXPECT_EQ(capture_setup((dir_ / "HUGE.EXE").string(), ""),
            "corvaline: text image guard armed (0x80010000..0x80210000, local EXE)\n");
}

TEST_F(StartupTextGuardTest, DiscBootExecutable) {
  if (!fs::exists("/usr/bin/genisoimage")) GTEST_SKIP() << "genisoimage is not installed";
  fs::create_directories(dir_ / "src");
  std::ofstream(dir_ / "src" / "SYSTEM.CNF", std::ios::binary) << "BOOT = CDROM:\\MAIN.EXE;1\r\n";
  std::ofstream(dir_ / "src" / "MAIN.EXE", std::ios::binary) << std::string(2048, 'h') << std::string(8192, 'c');
  const auto r = cvtest::run_child("/usr/bin/genisoimage",
                                   {"-quiet", "-o", (dir_ / "d.iso").string(), (dir_ / "src").string()}, dir_);
  ASSERT_EQ(r.status, 0) << r.err;
  // The configured executable is not on the disc and not local: SYSTEM.CNF names the boot file.
  EXPECT_EQ(capture_setup((dir_ / "missing" / "OTHER.EXE").string(), (dir_ / "d.iso").string()),
            "corvaline: text image guard armed (0x80010000..0x80012000, disc MAIN.EXE)\n");
  EXPECT_TRUE(text_guard_armed());
  // A boot executable whose directory entry is larger than guest RAM is read only up to RAM size past its header.
  fs::create_directories(dir_ / "big");
  std::ofstream(dir_ / "big" / "SYSTEM.CNF", std::ios::binary) << "BOOT = cdrom:BIG.EXE;1\n";
  std::ofstream(dir_ / "big" / "BIG.EXE", std::ios::binary) << std::string(2048 + 0x200000 + 4096, 'z');
  const auto big = cvtest::run_child("/usr/bin/genisoimage",
                                     {"-quiet", "-o", (dir_ / "big.iso").string(), (dir_ / "big").string()}, dir_);
  ASSERT_EQ(big.status, 0) << big.err;
  EXPECT_EQ(capture_setup("", (dir_ / "big.iso").string()),
            "corvaline: text image guard armed (0x80010000..0x80210000, disc BIG.EXE)\n");
}

}  // namespace
