// A fatal halt prints nothing of its own: a test that ends the run through one reads the reason back from the
// run report that the halt left, in a folder of its own (ctest runs tests in parallel). The report is the
// diagnostics' body behind the core's halt, so the folder installs it as start-up does.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "diag/diag_faces.h"

struct FatalReportFolder {
  std::filesystem::path dir;
  bool owned = false;
  // A "threadsafe" death test runs the test again from its start in a new process: that run finds the folder
  // of the parent in the environment and uses it.
  FatalReportFolder() {
    diag_install_faces();
    const char* inherited = std::getenv("CV_FATAL_REPORT_DIR");
    if (inherited != nullptr && std::filesystem::is_directory(inherited)) {
      dir = inherited;
      return;
    }
    std::string tmpl = (std::filesystem::temp_directory_path() / "cv_fatal_XXXXXX").string();
    if (mkdtemp(tmpl.data()) != nullptr) {
      dir = tmpl;
      owned = true;
      setenv("CV_FATAL_REPORT_DIR", tmpl.c_str(), 1);
    }
  }
  ~FatalReportFolder() {
    if (!owned) return;
    unsetenv("CV_FATAL_REPORT_DIR");
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::string read(const char* name) const {
    std::ifstream in(dir / name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The report's "reason" with its JSON escapes undone ("" when there is no report).
  std::string reason() const {
    const std::string text = read("psx_last_run_report.json");
    const std::string key = "\"reason\": \"";
    size_t at = text.find(key);
    if (at == std::string::npos) return "";
    std::string out;
    for (at += key.size(); at < text.size() && text[at] != '"'; ++at) {
      if (text[at] == '\\' && at + 1 < text.size()) ++at;
      out += text[at];
    }
    return out;
  }
};

// Runs `statement` in a death-test child inside the folder; it must end the run with exit status 1.
#define EXPECT_FATAL_HALT(folder, statement)                              \
  EXPECT_EXIT(                                                            \
      {                                                                   \
        if (chdir((folder).dir.c_str()) != 0) std::_Exit(3);              \
        statement;                                                        \
      },                                                                  \
      testing::ExitedWithCode(1), "")
