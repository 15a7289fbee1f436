// Test frame for the game configuration reader: each test gets a fresh project folder (marked by ".git"),
// writes small "game.toml" texts into it and checks the loader's verdict. Every fixture text is also handed
// to Python's tomllib, which must accept the valid ones.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "config/game_config.h"

namespace cvtest {

namespace fs = std::filesystem;

// Minimal [game] and [recompiler] that load without touching any EXE.
inline const std::string kBase =
    "[game]\nname = \"Test\"\nexe = \"GAME.EXE\"\nload_address = \"0x80010000\"\nentry_pc = \"0x80010000\"\n"
    "text_size = \"0x1000\"\nstack_base = \"0x801FFFF0\"\n\n[recompiler]\nseeds = \"seeds.txt\"\n\n";

struct Row {
  const char* what;
  std::string toml;     // the whole file text
  std::string message;  // empty: loads; "{P}" stands for the file's path
  std::function<void(const GameConfig&)> check = nullptr;
  bool prefix = false;  // compare only the message's beginning (library texts)
};

class ConfigTest : public ::testing::Test {
 public:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "cv_cfg_XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    fs::create_directory(dir_ / ".git");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  fs::path write(const std::string& name, const std::string& text) {
    fs::path p = dir_ / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }

  // The loader's message for `path`, or empty when it loads.
  static std::string load_message(const fs::path& path, GameConfig* out = nullptr) {
    try {
      GameConfig gc = game_config_load(path);
      if (out) *out = std::move(gc);
      return {};
    } catch (const std::runtime_error& e) {
      return e.what();
    }
  }

  GameConfig load_ok(const std::string& text) {
    GameConfig gc;
    const fs::path p = write("game.toml", text);
    const std::string msg = load_message(p, &gc);
    EXPECT_EQ(msg, "");
    expect_tomllib({p}, {});
    return gc;
  }

  void run_rows(const std::vector<Row>& rows) {
    std::vector<fs::path> files;
    for (size_t i = 0; i < rows.size(); ++i) {
      const Row& r = rows[i];
      const fs::path p = write("row" + std::to_string(i) + ".toml", r.toml);
      files.push_back(p);
      std::string want = r.message;
      for (size_t at; (at = want.find("{P}")) != std::string::npos;) want.replace(at, 3, p.string());
      GameConfig gc;
      const std::string got = load_message(p, &gc);
      if (r.prefix) {
        EXPECT_EQ(got.substr(0, want.size()), want) << r.what << "\n" << got;
      } else {
        EXPECT_EQ(got, want) << r.what;
      }
      if (got.empty() && r.check) {
        SCOPED_TRACE(r.what);
        r.check(gc);
      }
    }
    expect_tomllib(files, {});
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
    FILE* pipe = ::popen(cmd.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buf[256];
    while (std::fgets(buf, sizeof buf, pipe)) out += buf;
    ASSERT_EQ(::pclose(pipe), 0) << out;
    std::string want;
    for (size_t i = 0; i < valid.size(); ++i) want += "OK\n";
    for (size_t i = 0; i < invalid.size(); ++i) want += "BAD\n";
    EXPECT_EQ(out, want) << "tomllib disagrees on a fixture";
  }

  fs::path dir_;
};

}  // namespace cvtest
