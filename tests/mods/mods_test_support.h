// Shared by the mods tests: a fresh folder per test, whole-file reads and running the Python oracles.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace mods_test {

inline std::vector<uint8_t> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  const std::string t = s.str();
  return std::vector<uint8_t>(t.begin(), t.end());
}

inline void write_bytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline std::string python() {
  return std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
}

inline std::string script(const std::string& name) { return std::string(CV_SOURCE_DIR) + "/tests/mods/" + name; }

// Runs a command line and returns its standard output; `status` receives the exit status.
inline std::string run(const std::string& command, int* status = nullptr) {
  std::string out;
  // Only standard output reaches the pipe, so a caller that wants error output hidden or captured
  // has to redirect it inside the command.
  FILE* p = popen(command.c_str(), "r");
  if (!p) {
    if (status) *status = -1;
    return out;
  }
  char buf[4096];
  // The pipe is read to its end before pclose; a child that still had output to write could
  // otherwise block or fail on it. Appending by count keeps NUL bytes.
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
  const int rc = pclose(p);
  // pclose returns a wait status, not an exit code. A command ended by a signal has no exit code
  // and reports -1, as does a failed popen.
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

struct TempDir {
  std::filesystem::path path;
  // The process id keeps parallel test processes apart, while `tag` does so within one test. Two
  // folders with equal tags there would share a path, and the second constructor would empty the
  // first.
  explicit TempDir(const std::string& tag = "") {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "suite";
    path = std::filesystem::path(CV_BINARY_DIR) / "mods_tmp" / (name + tag + "." + std::to_string(getpid()));
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
  }
  ~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of a destructor.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
};

}  // namespace mods_test
