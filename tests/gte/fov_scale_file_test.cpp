// The game file's [video] fov_scale as the GTE reads it: accepted values, silent defaults and the refusals.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "gte/fov_scale_file.h"

namespace {

// Each row is one game file: its content, the value the reader must return, and a fragment of the
// reason expected on standard error.
struct Row {
  const char* what;
  const char* toml;  // null: no file at all
  double want;
  const char* err;   // expected standard-error text; "" for silence
};

TEST(GteFovScaleFile, ReadsTheGameFile) {
  // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
  // pointer to a literal.
  char dir_template[] = "/tmp/cv_fov_XXXXXX";
  ASSERT_NE(::mkdtemp(dir_template), nullptr);
  const std::string path = std::string(dir_template) + "/game.toml";
  const std::string ignored = "corvaline: [video] fov_scale ignored (";
  const Row rows[] = {
      {"float", "[video]\nfov_scale = 1.25\n", 1.25, ""},
      {"integer becomes a double", "[video]\nfov_scale = 2\n", 2.0, ""},
      {"upper bound accepted", "[video]\nfov_scale = 8.0\n", 8.0, ""},
      {"no video table", "[game]\nname = \"x\"\n", 1.0, ""},
      {"no key", "[video]\nbloom = 0.5\n", 1.0, ""},
      {"zero", "[video]\nfov_scale = 0\n", 1.0, "must be > 0 and <= 8"},
      {"negative", "[video]\nfov_scale = -1\n", 1.0, "must be > 0 and <= 8"},
      {"above 8", "[video]\nfov_scale = 9\n", 1.0, "must be > 0 and <= 8"},
      {"infinite", "[video]\nfov_scale = inf\n", 1.0, "must be > 0 and <= 8"},
      {"not a number", "[video]\nfov_scale = nan\n", 1.0, "must be > 0 and <= 8"},
      {"text", "[video]\nfov_scale = \"2\"\n", 1.0, "must be a number"},
      {"syntax error", "[video\nfov_scale = 2\n", 1.0, "); using 1.0 (faithful)\n"},
      {"missing file", nullptr, 1.0, "); using 1.0 (faithful)\n"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // Clearing the previous row's file first is what makes the null row a true missing-file case.
    std::remove(path.c_str());
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the reader opens it.
    if (r.toml) std::ofstream(path) << r.toml;
    ::testing::internal::CaptureStderr();
    const double got = gte_read_fov_scale(path);
    const std::string err = ::testing::internal::GetCapturedStderr();
    // Exact comparison is sound here because 1.0, 1.25, 2.0 and 8.0 all have exact binary
    // representations.
    EXPECT_EQ(got, r.want);
    if (r.err[0] == '\0') {
      EXPECT_EQ(err, "");
    } else {
      // rfind with position 0 can match only at the start, so nothing may be printed before the
      // prefix.
      EXPECT_EQ(err.rfind(ignored, 0), 0u) << err;
      EXPECT_NE(err.find(r.err), std::string::npos) << err;
      EXPECT_NE(err.find("); using 1.0 (faithful)\n"), std::string::npos) << err;
    }
  }
  // Without a game file there is nothing to read and nothing to say.
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(gte_read_fov_scale(""), 1.0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // rmdir removes only an empty directory, so any file left by the last row has to go first.
  std::remove(path.c_str());
  ::rmdir(dir_template);
}

}  // namespace
