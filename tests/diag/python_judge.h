// Runs a Python script (written to a temporary file) with arguments and gives back its standard output and
// whether it exited with status 0.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

struct PythonResult {
  bool ok = false;
  std::string out;
};

inline std::string diag_temp_path(const std::string& name) {
  return testing::TempDir() + "/cv_diag_" + std::to_string(getpid()) + "_" + name;
}

// Standard output of a shell command line (empty when it cannot start).
inline std::string run_text(const std::string& command) {
  std::string out;
  std::FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

inline PythonResult python_run(const std::string& script, const std::string& args) {
  PythonResult r;
#ifdef CV_PYTHON
  const std::string path = diag_temp_path("judge.py");
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) return r;
  std::fputs(script.c_str(), f);
  std::fclose(f);
  const std::string cmd = std::string(CV_PYTHON) + " " + path + " " + args + " 2>&1";
  std::FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return r;
  char line[4096];
  while (std::fgets(line, sizeof line, p) != nullptr) r.out += line;
  r.ok = pclose(p) == 0;
  std::remove(path.c_str());
  while (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
#else
  (void)script;
  (void)args;
#endif
  return r;
}

// Runs the script with a temporary file holding `text` as its first argument.
inline PythonResult python_run_on_text(const std::string& script, const std::string& text) {
  const std::string path = diag_temp_path("judged.txt");
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) return PythonResult{false, "cannot write " + path};
  std::fputs(text.c_str(), f);
  std::fclose(f);
  PythonResult r = python_run(script, path);
  std::remove(path.c_str());
  return r;
}

inline bool python_available() {
#ifdef CV_PYTHON
  return true;
#else
  return false;
#endif
}
