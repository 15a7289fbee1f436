// Test frame for the manifest reader: each row is a package folder written at test time (its "manifest.toml"
// and small payload files); the reader's verdict is compared with the row's message, and every fixture text
// is handed to Python's tomllib, which must agree on whether it is TOML.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "mods/mod_package_manager.h"

namespace cvtest {

namespace fs = std::filesystem;
using CorvalineV4::ModPackage;
using CorvalineV4::ModPackageManager;

inline const std::string kSha(64, 'a');  // a well-formed digest that matches nothing
inline const std::string kPayload = "overlay payload bytes\n";

// Standard output of a shell command; the test fails when the command does.
inline std::string run_command(const std::string& cmd) {
  FILE* pipe = ::popen(cmd.c_str(), "r");
  EXPECT_NE(pipe, nullptr) << cmd;
  if (!pipe) return {};
  std::string out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, pipe)) out += buf;
  EXPECT_EQ(::pclose(pipe), 0) << cmd;
  return out;
}

// The digest sha256sum prints for a file.
inline std::string sha256sum_of(const fs::path& file) { return run_command("sha256sum '" + file.string() + "'").substr(0, 64); }

// Top-level keys, then the one target every package needs.
inline std::string head(int format_version, const std::string& top = "", const std::string& target = "") {
  return "format_version = " + std::to_string(format_version) +
         "\nid = \"pkg.one\"\nversion = \"1.0.0\"\nname = \"Package\"\n" + top +
         (target.empty() ? "[[target]]\ngame_id = \"SLUS-00001\"\n" : target);
}
inline const std::string kDiscTarget = "[[target]]\ngame_id = \"SLUS-00001\"\ndisc_sha256 = \"" + kSha + "\"\n";
inline const std::string kFeature = "[[feature]]\nid = \"f\"\nname = \"Feature\"\n";

inline std::string int_option(const std::string& id, const std::string& bounds, const std::string& feature = "f") {
  return "[[option]]\nfeature = \"" + feature + "\"\nid = \"" + id + "\"\nlabel = \"Label " + id +
         "\"\ntype = \"integer\"\n" + bounds + "\n";
}
inline std::string bool_option(const std::string& id, const std::string& feature = "f") {
  return "[[option]]\nfeature = \"" + feature + "\"\nid = \"" + id + "\"\nlabel = \"Label " + id +
         "\"\ntype = \"boolean\"\n";
}

struct Row {
  const char* what;
  std::string toml;     // the whole manifest; "{SHA}" stands for the digest of "payload.bin"
  std::string message;  // empty: accepted; else the text after "<path>: "
  bool prefix = false;  // compare only the beginning (the TOML library's reports)
  std::function<void(const ModPackage&)> check = nullptr;
  bool toml_valid = true;  // false for rows that are not TOML at all
  bool tomllib = true;     // false for rows that would only exhaust Python's recursion limit
};

class ManifestTest : public ::testing::Test {
 public:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "cv_mods_XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  fs::path write(const fs::path& name, const std::string& text) {
    fs::path p = dir_ / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }

  // A package folder with "payload.bin", "empty.bin" and "delta.vcdiff" beside the manifest.
  fs::path package(const std::string& folder, const std::string& manifest) {
    write(fs::path(folder) / "payload.bin", kPayload);
    write(fs::path(folder) / "empty.bin", "");
    write(fs::path(folder) / "delta.vcdiff", "VCD");
    if (payload_sha_.empty()) payload_sha_ = sha256sum_of(dir_ / folder / "payload.bin");
    const std::string& sha = payload_sha_;
    std::string text = manifest;
    for (size_t at; (at = text.find("{SHA}")) != std::string::npos;) text.replace(at, 5, sha);
    return write(fs::path(folder) / "manifest.toml", text);
  }

  // The reader's message after "<path>: ", or empty when it accepts; `out` receives the record.
  static std::string read_message(const fs::path& path, ModPackage* out = nullptr) {
    ModPackage pkg;
    std::string error;
    const bool ok = ModPackageManager::read_manifest(path, pkg, &error);
    if (out) *out = pkg;
    if (ok) {
      EXPECT_EQ(error, "");
      return {};
    }
    const std::string lead = path.string() + ": ";
    EXPECT_EQ(error.substr(0, lead.size()), lead) << "message begins with the path";
    return error.size() >= lead.size() ? error.substr(lead.size()) : error;
  }

  ModPackage read_ok(const std::string& manifest) {
    ModPackage pkg;
    EXPECT_EQ(read_message(package("ok", manifest), &pkg), "");
    return pkg;
  }

  void run_rows(const std::vector<Row>& rows) {
    std::vector<fs::path> valid, invalid;
    for (size_t i = 0; i < rows.size(); ++i) {
      const Row& r = rows[i];
      const fs::path p = package("row" + std::to_string(i), r.toml);
      if (r.tomllib) (r.toml_valid ? valid : invalid).push_back(p);
      ModPackage pkg;
      const std::string got = read_message(p, &pkg);
      if (r.prefix) {
        EXPECT_EQ(got.substr(0, r.message.size()), r.message) << r.what << "\n" << got;
      } else {
        EXPECT_EQ(got, r.message) << r.what;
      }
      if (got.empty() && r.check) {
        SCOPED_TRACE(r.what);
        r.check(pkg);
      }
    }
    expect_tomllib(valid, invalid);
  }

  // One Python run over all files: `valid` must parse, `invalid` must not.
  static void expect_tomllib(const std::vector<fs::path>& valid, const std::vector<fs::path>& invalid) {
    std::string cmd =
        "/usr/bin/python3 -c 'import sys, tomllib\n"
        "for p in sys.argv[1:]:\n"
        "    try:\n"
        "        tomllib.load(open(p, \"rb\")); print(\"OK\")\n"
        "    except tomllib.TOMLDecodeError: print(\"BAD\")\n' ";
    for (const auto* set : {&valid, &invalid}) {
      for (const fs::path& p : *set) cmd += "'" + p.string() + "' ";
    }
    const std::string out = run_command(cmd);
    std::string want;
    for (size_t i = 0; i < valid.size(); ++i) want += "OK\n";
    for (size_t i = 0; i < invalid.size(); ++i) want += "BAD\n";
    EXPECT_EQ(out, want) << "tomllib disagrees on a fixture";
  }

  fs::path dir_;
  std::string payload_sha_;  // of kPayload, by sha256sum
};

}  // namespace cvtest
