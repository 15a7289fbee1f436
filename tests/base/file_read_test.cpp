// The capped whole-file reader: what it takes, what it refuses and the words it uses, for both kinds of buffer.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/file_read.h"
#include "config/settings_fixture.h"

namespace {

namespace fs = std::filesystem;

struct Row {
  const char* name;
  std::string content;  // written to the file (unused for the special paths)
  uint64_t cap;
  FileReadFailure failure;
};

TEST(FileRead, RegularFilesAgainstTheCap) {
  SettingsTempDir dir;
  const std::string kilo(1024, 'k');
  const Row rows[] = {
      {"empty", "", 0, FileReadFailure::None},
      {"under", "abc", 4, FileReadFailure::None},
      {"exact", "abcd", 4, FileReadFailure::None},
      {"one over", "abcde", 4, FileReadFailure::TooLarge},
      {"no cap", kilo, UINT64_MAX, FileReadFailure::None},
      {"binary", std::string("\0\xFF\n\r", 4), 4, FileReadFailure::None},
  };
  for (const Row& r : rows) {
    const fs::path p = dir / r.name;
    write_file(p, r.content);
    std::string text = "untouched";
    std::vector<uint8_t> bytes = {7};
    const FileReadResult as_text = file_read_capped(p, r.cap, text);
    const FileReadResult as_bytes = file_read_capped(p, r.cap, bytes);
    EXPECT_EQ(as_text.failure, r.failure) << r.name;
    EXPECT_EQ(as_bytes.failure, r.failure) << r.name;
    EXPECT_EQ(as_text.ok, r.failure == FileReadFailure::None) << r.name;
    if (r.failure == FileReadFailure::None) {
      EXPECT_EQ(text, r.content) << r.name;
      EXPECT_EQ(std::string(bytes.begin(), bytes.end()), r.content) << r.name;
      EXPECT_TRUE(as_text.message.empty()) << r.name;
    } else {
      EXPECT_EQ(text, "untouched") << r.name << ": a refusal leaves the buffer alone";
      EXPECT_EQ(bytes, std::vector<uint8_t>{7}) << r.name;
      EXPECT_EQ(as_text.message, p.string() + " is larger than " + std::to_string(r.cap) + " bytes") << r.name;
    }
  }
}

// Only regular files are read; a folder, a pipe with no writer and a device are refused at once (a blocking open
// of the pipe would hang this test).
TEST(FileRead, RefusesWhatIsNotARegularFile) {
  SettingsTempDir dir;
  const fs::path fifo = dir / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    fs::path path;
    FileReadFailure failure;
  } rows[] = {
      {dir / "missing", FileReadFailure::Open},
      {dir.path(), FileReadFailure::NotRegular},
      {fifo, FileReadFailure::NotRegular},
      {"/dev/zero", FileReadFailure::NotRegular},
      {"/dev/null", FileReadFailure::NotRegular},
  };
  for (const auto& r : rows) {
    std::string text;
    const FileReadResult result = file_read_capped(r.path, 1u << 20, text);
    EXPECT_FALSE(result.ok) << r.path;
    EXPECT_EQ(result.failure, r.failure) << r.path;
    EXPECT_EQ(result.message, "cannot open " + r.path.string()) << r.path;
  }
  if (::geteuid() != 0) {
    const fs::path locked = dir / "locked";
    write_file(locked, "x");
    fs::permissions(locked, fs::perms::none);
    std::string text;
    const FileReadResult result = file_read_capped(locked, 16, text);
    EXPECT_EQ(result.failure, FileReadFailure::Open);
    EXPECT_EQ(result.error, EACCES);
  }
}

// Files under /proc report no size; the read goes on to their end, and the cap still holds.
TEST(FileRead, FilesThatReportNoSize) {
  std::string status;
  ASSERT_TRUE(file_read_capped("/proc/self/status", 1u << 20, status).ok);
  EXPECT_NE(status.find("Name:"), std::string::npos);
  std::string small;
  const FileReadResult capped = file_read_capped("/proc/self/status", 8, small);
  EXPECT_EQ(capped.failure, FileReadFailure::TooLarge);
  EXPECT_TRUE(small.empty());
}

}  // namespace
