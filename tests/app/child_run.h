// Runs a program as a child process in a given working folder with extra environment variables, and keeps
// its exit status, standard output and standard error.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace cvtest {

struct ChildResult {
  int status = -1;  // exit code, or -1 when it did not exit normally
  std::string out;
  std::string err;
};

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Whether the child has ended, without collecting it (its status stays for run_child's wait): a test waiting
// for something a child does stops waiting when the child is gone.
inline bool child_ended(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// `env` entries are "NAME=value" (set) or "NAME" (unset); the rest of the environment is inherited.
// `while_running`, when given, is called with the child's id while it runs (before the wait for its end).
inline ChildResult run_child(const std::filesystem::path& program, const std::vector<std::string>& args,
                             const std::filesystem::path& cwd, const std::vector<std::string>& env = {},
                             const std::function<void(pid_t)>& while_running = nullptr) {
  const std::filesystem::path out_file = cwd / ".child_stdout";
  const std::filesystem::path err_file = cwd / ".child_stderr";
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(cwd.c_str()) != 0) _exit(127);
    const int o = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (o < 0 || e < 0) _exit(127);
    ::dup2(o, 1);
    ::dup2(e, 2);
    for (const std::string& kv : env) {
      const size_t eq = kv.find('=');
      if (eq == std::string::npos) {
        ::unsetenv(kv.c_str());
      } else {
        ::setenv(kv.substr(0, eq).c_str(), kv.substr(eq + 1).c_str(), 1);
      }
    }
    std::vector<std::string> all = {program.string()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    _exit(127);
  }
  ChildResult r;
  int status = 0;
  if (pid > 0 && while_running) while_running(pid);
  if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.status = WEXITSTATUS(status);
  r.out = slurp(out_file);
  r.err = slurp(err_file);
  std::error_code ec;
  std::filesystem::remove(out_file, ec);
  std::filesystem::remove(err_file, ec);
  return r;
}

}  // namespace cvtest
