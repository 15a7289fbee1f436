// The translation tests' common ground: a fresh game directory per test with a "translations" folder, files
// written into it, the layer's state emptied between tests, guest RAM powered on, and Python for the oracles.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/bus.h"
#include "enhance/translation.h"
#include "enhance/translation_internal.h"

class TranslationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "cv_xlate_XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    std::filesystem::create_directories(dir_ / "translations");
    ::unsetenv("PSX_LANG");
    ::unsetenv("PSX_XLATE_CAPTURE");
    ::unsetenv("PSX_XLATE_LE");
    ::unsetenv("PSX_XLATE_ALLOW_NUL");
    xlate_switches_reread();
    forget();
    bus_power_on_memory();
  }
  void TearDown() override {
    forget();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // The layer as a fresh run finds it: no language, no folder, nothing captured.
  static void forget() {
    TranslationState& s = xlate_state();
    std::lock_guard<std::mutex> hold(s.lock);
    s.language.clear();
    s.directory.clear();
    s.capture = 0;
    s.captured.clear();
    for (auto& r : s.ring) r = 0;
    s.ring_index = 0;
    s.calls = 0;
    s.hits = 0;
    xlate_load_tables();
  }
  void write(const std::string& name, const std::string& text) const {
    std::ofstream(dir_ / "translations" / name, std::ios::binary) << text;
  }
  // Loads the folder in `language` and returns the loader's line(s) on standard error.
  std::string load(const std::string& language) const {
    testing::internal::CaptureStderr();
    xlate_init(dir_.string(), language);
    return testing::internal::GetCapturedStderr();
  }
  static std::string debug(const char* action) {
    static char buffer[1 << 20];
    const size_t n = xlate_debug_json(action, buffer, sizeof buffer);
    return std::string(buffer, n);
  }
  // Runs a Python script; its standard output, or "" with a failed expectation.
  std::string python(const std::string& script) const {
#ifdef CV_PYTHON
    const auto file = dir_ / "oracle.py";
    std::ofstream(file) << script;
    const std::string command = std::string(CV_PYTHON) + " " + file.string() + " " + dir_.string();
    FILE* p = ::popen(command.c_str(), "r");
    if (p == nullptr) return {};
    std::string out;
    std::array<char, 4096> chunk{};
    size_t n = 0;
    while ((n = std::fread(chunk.data(), 1, chunk.size(), p)) > 0) out.append(chunk.data(), n);
    EXPECT_EQ(::pclose(p), 0) << script << "\n" << out;
    return out;
#else
    ADD_FAILURE() << "no Python for the oracle";
    return {};
#endif
  }
  std::filesystem::path dir_;
};
