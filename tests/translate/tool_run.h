// Running the translator and the test drivers as child processes, and reading what they leave behind.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

// Runs `command` through the shell with standard error merged into `output`; the exit status, or -1 when the
// command could not be started or did not exit normally.
inline int run_tool(const std::string& command, std::string& output) {
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return -1;
  char buf[512];
  output.clear();
  while (std::fgets(buf, sizeof buf, p) != nullptr) output += buf;
  const int status = pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string slurp_text(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A driver's result file: whitespace-separated "key value" pairs. The file is removed once read.
inline std::map<std::string, std::string> take_fields(const std::string& path) {
  std::map<std::string, std::string> fields;
  std::ifstream in(path);
  std::string key, value;
  while (in >> key >> value) fields[key] = value;
  std::remove(path.c_str());
  return fields;
}
