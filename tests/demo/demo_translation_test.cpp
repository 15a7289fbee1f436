// The title with a "translations" folder beside it: the program's start-up loads the file from the game directory
// and the guest function-entry hook replaces the text of one of the title's checks, so the guest prints the
// translation in the game's full-width characters. Cut short after the first checkpoint (the checks come first).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "demo_run.h"

namespace fs = std::filesystem;

namespace {

#if defined(CV_HAVE_DEMO) && defined(CV_PYTHON)

using namespace demo_e2e;

// The hex digits of `text` as Python's cp932 codec writes it.
std::string cp932_hex(const std::string& python_literal) {
  std::string out;
  const std::string command =
      std::string(CV_PYTHON) + " -c \"import sys; sys.stdout.write(" + python_literal + ".encode('cp932').hex())\"";
  EXPECT_TRUE(run_command(command, &out)) << command;
  return out;
}

std::string unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

TEST(DemoTranslation, ACheckNamePrintsInItsTranslation) {
  RunOptions o;
  o.checkpoints = 1;
  o.prepare = [](const fs::path& folder) {
    fs::create_directories(folder / "translations");
    // The check's name as the title's bytes ("CD-ROM Init"), and what it should say instead.
    std::ofstream(folder / "translations" / "demo.toml") << "[[entry]]\nsrc_hex = \"43442d524f4d20496e6974\"\n"
                                                             "en = \"CD-ROM start\"\n";
  };
  testing::internal::CaptureStderr();
  const RunResult r = run_demo(fs::temp_directory_path(), o);
  const std::string err = testing::internal::GetCapturedStderr();
  std::printf("[ demo ] translated check name: %.1f s, %llu host frames, status %d\n", r.seconds,
              static_cast<unsigned long long>(r.frames), r.status);
  EXPECT_EQ(r.status, 0);
  const size_t line = err.find("[xlate] loaded 1 entries + 0 glyph-labels + 0 vram-patches + 0 msg-inplace from 1 "
                               "file(s) in ");
  ASSERT_NE(line, std::string::npos) << err;
  const std::string rest = err.substr(line, err.find('\n', line) - line);
  EXPECT_NE(rest.find("translations (lang=en apply=on)"), std::string::npos) << rest;

  // "CD-ROM start" in full-width forms, the space as the ideographic space.
  const std::string wide = unhex(cp932_hex("'\\uff23\\uff24\\uff0d\\uff32\\uff2f\\uff2d\\u3000\\uff53\\uff54\\uff41"
                                           "\\uff52\\uff54'"));
  ASSERT_EQ(wide.size(), 24u);
  EXPECT_NE(r.tty.find("PASS " + wide + "\n"), std::string::npos) << r.tty;
  EXPECT_EQ(r.tty.find("CD-ROM Init"), std::string::npos) << r.tty;
  EXPECT_EQ(r.tty.find("FAIL "), std::string::npos) << r.tty;
}

#endif

}  // namespace
