// Helpers of the capture tests: a fresh store folder, the executed and dispatched words a run leaves, and
// Python as the outside judge of the files.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "core/bus.h"
#include "core/code_validity.h"
#include "core/game_entry.h"
#include "core/machine_fixture.h"
#include "overlay/capture.h"
#include "overlay/capture_store.h"

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// A dispatch at guest address `target` as the dispatcher records it.
inline void note_dispatch(uint32_t target) {
  const uint32_t ro = target & 0x1FFFFFu;
  code_exec_set(CODE_EXEC_ENTRY, ro);
  if (target < 0x20000000u) code_exec_set(CODE_EXEC_KUSEG, ro);
  else if (target >= 0x80000000u && target < 0xA0000000u) code_exec_set(CODE_EXEC_KSEG0, ro);
  else if (target >= 0xA0000000u && target < 0xC0000000u) code_exec_set(CODE_EXEC_KSEG1, ro);
}

// Runs Python on a script file and its arguments; the script's output on failure.
inline std::string run_python(const std::string& script, const std::string& args) {
#ifdef CV_PYTHON
  const std::string out = testing::TempDir() + "/cv_py_out_" + std::to_string(getpid());
  const int rc = std::system((std::string(CV_PYTHON) + " '" + script + "' " + args + " > '" + out + "' 2>&1").c_str());
  const std::string text = read_file(out);
  std::remove(out.c_str());
  return rc == 0 ? std::string() : "python failed: " + text;
#else
  (void)script;
  (void)args;
  return std::string();
#endif
}

class CaptureStoreTest : public Machine {
 protected:
  void SetUp() override {
    Machine::SetUp();
    overlay_autocapture_reset();
    overlay_capture_store_reset();
    dir_ = testing::TempDir() + "/cv_capture_" + std::to_string(getpid()) + "_" +
           testing::UnitTest::GetInstance()->current_test_info()->name();
    std::system(("rm -rf '" + dir_ + "' && mkdir -p '" + dir_ + "'").c_str());
    code_exec_clear_pages(0, 2047);
    ASSERT_TRUE(overlay_capture_set_path((dir_ + "/overlay_captures.json").c_str()));
    overlay_capture_set_enabled(true);
    overlay_capture_set_active(true);
  }
  void TearDown() override {
    overlay_autocapture_reset();
    overlay_capture_store_reset();
    code_exec_clear_pages(0, 2047);
    game_entry_set_reached(false);
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  std::string dir_;
};
