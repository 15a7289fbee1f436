// Helpers for the settings and in-game options tests: a fresh folder per test, whole-file reads and writes,
// and Python's own TOML and JSON parsers as independent judges of what we write.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

class SettingsTempDir {
 public:
  SettingsTempDir() {
    // tmpfs where there is one: the replace flushes every file it writes, which is slow on a disk.
    std::error_code ec;
    const std::filesystem::path base =
        std::filesystem::is_directory("/dev/shm", ec) ? std::filesystem::path("/dev/shm")
                                                       : std::filesystem::temp_directory_path();
    std::string pattern = (base / "cv_settings_XXXXXX").string();
    if (::mkdtemp(pattern.data())) path_ = pattern;
  }
  ~SettingsTempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  SettingsTempDir(const SettingsTempDir&) = delete;
  SettingsTempDir& operator=(const SettingsTempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const std::filesystem::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// Runs a Python snippet with the file as sys.argv[1]; returns its standard output, or "ERROR" when it fails.
inline std::string python_on_file(const std::string& snippet, const std::filesystem::path& file) {
  const std::string cmd = "python3 -c '" + snippet + "' '" + file.string() + "' 2>/dev/null";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return "ERROR";
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  return ::pclose(p) == 0 ? out : "ERROR";
}

// The document as tomllib reads it, printed as sorted JSON (floats through repr), or "ERROR".
inline std::string tomllib_dump(const std::filesystem::path& file) {
  return python_on_file(
      "import sys, tomllib, json\n"
      "d = tomllib.load(open(sys.argv[1], \"rb\"))\n"
      "print(json.dumps(d, sort_keys=True, default=str))",
      file);
}

// The document as Python's json module reads it, printed back as sorted JSON, or "ERROR".
inline std::string json_dump(const std::filesystem::path& file) {
  return python_on_file(
      "import sys, json\n"
      "print(json.dumps(json.load(open(sys.argv[1], encoding=\"utf-8\")), sort_keys=True))",
      file);
}

// Names of the "*.toml" files in `folder` that tomllib refuses, one a line (empty when all parse), or "ERROR".
// One Python start for many files keeps the suite fast.
inline std::string tomllib_refused_in(const std::filesystem::path& folder) {
  return python_on_file(
      "import sys, tomllib, pathlib\n"
      "for f in sorted(pathlib.Path(sys.argv[1]).glob(\"*.toml\")):\n"
      "    try:\n"
      "        tomllib.load(open(f, \"rb\"))\n"
      "    except Exception:\n"
      "        print(f.name)",
      folder);
}
