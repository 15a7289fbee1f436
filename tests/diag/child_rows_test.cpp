// Every way the child program ends leaves a report that Python's json reads, with the reason, the exit origin
// and (for crashes) a crash section whose address addr2line names; crashes, aborts and fatal halts leave one
// fatal freeze dump, the other endings none; nothing is allocated inside a handler.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "python_judge.h"

namespace fs = std::filesystem;

namespace {

enum class Send { None, Kill, PtyCtrlC, PtyCtrlBackslash, PtyClose };

struct Row {
  const char* name;
  const char* mode;
  Send send;
  int kill_signal;     // with Send::Kill
  int end_signal;      // 0: the child exits
  int exit_code;       // when it exits
  const char* reason;
  const char* origin;
  const char* access;  // null: no crash section
  const char* function;  // addr2line's name for the fault (or the caller for the execute row)
  bool fatal_dump;
};

struct ChildRun {
  int status = 0;
  std::string output;
  std::string errors;
  fs::path dir;
};

std::map<std::string, std::string> read_fields(const std::string& text) {
  std::map<std::string, std::string> f;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    const size_t eq = line.find('=');
    if (eq != std::string::npos) f[line.substr(0, eq)] = line.substr(eq + 1);
    at = end + 1;
  }
  return f;
}

fs::path fresh_dir(const char* name) {
  std::string tmpl = (fs::temp_directory_path() / (std::string("cv_diag_") + name + "_XXXXXX")).string();
  const char* made = mkdtemp(tmpl.data());
  return made ? fs::path(made) : fs::path();
}

// Reads from fd until `text` was seen or the deadline passed; appends to out.
bool read_until(int fd, const std::string& text, std::string& out, int timeout_ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (out.find(text) == std::string::npos) {
    const int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, left) <= 0) return false;
    char buf[512];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    out.append(buf, static_cast<size_t>(n));
  }
  return true;
}

void drain(int fd, std::string& out) {
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0) return;
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return;
    out.append(buf, static_cast<size_t>(n));
  }
}

int wait_child(pid_t pid) {
  int status = 0;
  for (int i = 0; i < 6000; ++i) {
    if (waitpid(pid, &status, WNOHANG) == pid) return status;
    usleep(10000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return status;
}

void child_setup(const fs::path& dir) {
  rlimit none{0, 0};
  setrlimit(RLIMIT_CORE, &none);
  if (chdir(dir.c_str()) != 0) _exit(90);
}

ChildRun run_child(const Row& row, const std::function<void(const fs::path&)>& after_ready = nullptr) {
  ChildRun run;
  run.dir = fresh_dir(row.name);
  const bool pty = row.send == Send::PtyCtrlC || row.send == Send::PtyCtrlBackslash || row.send == Send::PtyClose;
  int err_pipe[2];
  if (pipe(err_pipe) != 0) return run;
  pid_t pid;
  int out_fd = -1;
  if (pty) {
    int master = -1;
    pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
      dup2(err_pipe[1], 2);
      close(err_pipe[0]);
      child_setup(run.dir);
      execl(CV_DIAG_CHILD, CV_DIAG_CHILD, row.mode, static_cast<char*>(nullptr));
      _exit(91);
    }
    out_fd = master;
  } else {
    int out_pipe[2];
    if (pipe(out_pipe) != 0) return run;
    pid = fork();
    if (pid == 0) {
      dup2(out_pipe[1], 1);
      dup2(err_pipe[1], 2);
      close(out_pipe[0]);
      close(err_pipe[0]);
      child_setup(run.dir);
      execl(CV_DIAG_CHILD, CV_DIAG_CHILD, row.mode, static_cast<char*>(nullptr));
      _exit(91);
    }
    close(out_pipe[1]);
    out_fd = out_pipe[0];
  }
  close(err_pipe[1]);
  const bool ready = read_until(out_fd, "ready", run.output, 20000);
  EXPECT_TRUE(ready) << row.name;
  if (ready) {
    switch (row.send) {
      case Send::Kill: kill(pid, row.kill_signal); break;
      case Send::PtyCtrlC: EXPECT_EQ(write(out_fd, "\x03", 1), 1); break;
      case Send::PtyCtrlBackslash: EXPECT_EQ(write(out_fd, "\x1c", 1), 1); break;
      case Send::PtyClose: close(out_fd); out_fd = -1; break;
      case Send::None: break;
    }
    if (after_ready) after_ready(run.dir);
  }
  if (out_fd >= 0) drain(out_fd, run.output);
  drain(err_pipe[0], run.errors);
  run.status = wait_child(pid);
  if (out_fd >= 0) close(out_fd);
  close(err_pipe[0]);
  return run;
}

std::string addr2line_function(const std::string& offset) {
  const std::string out = run_text(std::string(CV_ADDR2LINE) + " -f -e " + CV_DIAG_CHILD + " " + offset);
  return out.substr(0, out.find('\n'));
}

int count_dumps(const fs::path& dir, std::string* classes) {
  int n = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename().string().rfind("psx_freeze_dump_", 0) == 0) ++n;
  }
  *classes = run_text(std::string(CV_PYTHON) + " " + CV_DIAG_READER + " dumps " + dir.string());
  return n;
}

class ChildRows : public testing::TestWithParam<Row> {};

TEST_P(ChildRows, LeavesTheReport) {
  const Row& row = GetParam();
  const ChildRun run = run_child(row);
  ASSERT_FALSE(run.dir.empty());
  if (row.end_signal != 0) {
    ASSERT_TRUE(WIFSIGNALED(run.status)) << row.name << " status " << run.status << "\n" << run.errors;
    EXPECT_EQ(WTERMSIG(run.status), row.end_signal) << row.name;
  } else {
    ASSERT_TRUE(WIFEXITED(run.status)) << row.name << " status " << run.status << "\n" << run.errors;
    EXPECT_EQ(WEXITSTATUS(run.status), row.exit_code) << row.name << "\n" << run.errors;
  }
  EXPECT_EQ(run.errors.find("ALLOCATION-IN-HANDLER"), std::string::npos) << row.name << "\n" << run.errors;
  EXPECT_EQ(run.errors.find("AddressSanitizer"), std::string::npos) << row.name << "\n" << run.errors;
  EXPECT_EQ(run.errors.find("FATAL"), std::string::npos) << row.name << "\n" << run.errors;

  const fs::path report = run.dir / "psx_last_run_report.json";
  ASSERT_TRUE(fs::exists(report)) << row.name << "\n" << run.errors;
  auto f = read_fields(run_text(std::string(CV_PYTHON) + " " + CV_DIAG_READER + " report " + report.string() + " 2>&1"));
  ASSERT_TRUE(f.count("reason")) << row.name << ": the report does not parse";
  EXPECT_EQ(f["reason"], row.reason) << row.name;
  EXPECT_EQ(f["exit_origin"], row.origin) << row.name;
  EXPECT_EQ(f["cpu"], "null") << row.name;
  if (row.access != nullptr) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(row.end_signal));
    EXPECT_EQ(f["seh.code"], code) << row.name;
    EXPECT_EQ(f["seh.access"], row.access) << row.name;
    // A jump to nowhere has no module; its caller is found from the return address on the stack.
    const bool execute = std::string(row.mode) == "segv_execute";
    EXPECT_EQ(fs::path(f["seh.module"]).filename(), execute ? fs::path("?") : fs::path(CV_DIAG_CHILD).filename())
        << row.name;
    const std::string where = execute ? f["native.first"] : f["seh.module_offset"];
    EXPECT_EQ(addr2line_function(where), row.function) << row.name << " at " << where;
    if (std::string(row.mode) == "thread_crash") {
      EXPECT_NE(f["seh.thread_id"], "0");
    }
    EXPECT_NE(f["native.count"], "") << row.name;
  } else {
    EXPECT_EQ(f.count("seh.code"), 0u) << row.name;
  }
  // The abort's scan starts at the interrupted stack, so it finds the program's own return addresses.
  if (std::string(row.mode) == "abort") {
    EXPECT_NE(f["native.count"], "0");
  }
  std::string classes;
  const int dumps = count_dumps(run.dir, &classes);
  if (row.fatal_dump) {
    EXPECT_EQ(dumps, 1) << row.name;
    EXPECT_NE(classes.find("dump=fatal"), std::string::npos) << row.name << ": " << classes;
  } else {
    EXPECT_EQ(dumps, 0) << row.name << ": " << classes;
  }
  // Only the report and dumps are left: no temporary files.
  for (const auto& e : fs::directory_iterator(run.dir)) {
    EXPECT_NE(e.path().extension(), ".tmp") << e.path();
  }
  fs::remove_all(run.dir);
}

const Row kRows[] = {
    {"segv_read", "segv_read", Send::None, 0, SIGSEGV, 0, "seh", "unknown", "read", "fault_read", true},
    {"segv_write", "segv_write", Send::None, 0, SIGSEGV, 0, "seh", "unknown", "write", "fault_write", true},
    {"segv_execute", "segv_execute", Send::None, 0, SIGSEGV, 0, "seh", "unknown", "execute", "fault_execute_caller",
     true},
    {"sigbus", "sigbus", Send::None, 0, SIGBUS, 0, "seh", "unknown", "read", "fault_bus", true},
    {"sigill", "sigill", Send::None, 0, SIGILL, 0, "seh", "unknown", "?", "fault_illegal", true},
    {"sigfpe", "sigfpe", Send::None, 0, SIGFPE, 0, "seh", "unknown", "?", "fault_divide", true},
    {"sigtrap", "sigtrap", Send::None, 0, SIGTRAP, 0, "seh", "unknown", "?", "fault_trap", true},
    {"stack_overflow", "stack_overflow", Send::None, 0, SIGSEGV, 0, "seh", "unknown", "write",
     "fault_stack_overflow", true},
    {"audio_thread_overflow", "audio_thread_overflow", Send::None, 0, SIGSEGV, 0, "seh", "unknown", "write",
     "fault_stack_overflow", true},
    {"second_thread", "thread_crash", Send::None, 0, SIGSEGV, 0, "seh", "unknown", "read", "fault_read", true},
    {"stderr_locked", "stderr_locked", Send::None, 0, SIGSEGV, 0, "seh", "unknown", "write", "fault_write", true},
    {"abort", "abort", Send::None, 0, SIGABRT, 0, "signal_6", "unknown", nullptr, nullptr, true},
    {"kill_sigint", "wait", Send::Kill, SIGINT, 0, 0, "atexit", "signal_sigint", nullptr, nullptr, false},
    {"kill_sigterm", "wait", Send::Kill, SIGTERM, 0, 0, "atexit", "signal_sigterm", nullptr, nullptr, false},
    {"kill_sighup", "wait", Send::Kill, SIGHUP, 0, 0, "atexit", "signal_soft", nullptr, nullptr, false},
    {"kill_sigquit", "wait", Send::Kill, SIGQUIT, 0, 0, "atexit", "signal_soft", nullptr, nullptr, false},
    {"pty_ctrl_c", "wait", Send::PtyCtrlC, 0, 0, 0, "atexit", "console_ctrl_c", nullptr, nullptr, false},
    {"pty_ctrl_backslash", "wait", Send::PtyCtrlBackslash, 0, 0, 0, "atexit", "console_ctrl_break", nullptr, nullptr,
     false},
    {"pty_closed", "wait", Send::PtyClose, 0, 0, 0, "atexit", "console_close", nullptr, nullptr, false},
    {"window_close", "window_close", Send::None, 0, 0, 0, "atexit", "sdl_window_close", nullptr, nullptr, false},
    {"fatal_halt", "fatal", Send::None, 0, 0, 1, "child \"halt\"reason \\ end", "unknown", nullptr, nullptr,
     true},
    {"fatal_then_abort", "fatal_abort", Send::None, 0, SIGABRT, 0, "halt before abort", "unknown", nullptr, nullptr,
     true},
    {"sigterm_while_busy", "busy", Send::Kill, SIGTERM, 0, 0, "atexit", "signal_sigterm", nullptr, nullptr, false},
};

INSTANTIATE_TEST_SUITE_P(Diag, ChildRows, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });


// The watchdog drives these children: frames stand still (one dump of class hard_freeze, taken while the main
// thread spins in spin_here, and none more over 30 further heartbeats), stand still while paused (none), or crawl
// (slow_frames, and the run still ends normally).
struct FreezeRow {
  const char* name;
  const char* mode;
  const char* dumps;  // the expected class names, one per dump
  bool names_spin;
};

class FreezeRows : public testing::TestWithParam<FreezeRow> {};

TEST_P(FreezeRows, DumpsAsTheWatchdogSees) {
  const FreezeRow& fr = GetParam();
  const Row row{fr.name, fr.mode, Send::None, 0, 0, 0, "atexit", "unknown", nullptr, nullptr, false};
  std::string heartbeat;
  const ChildRun run = run_child(row, [&](const fs::path& dir) {
    if (std::string(fr.mode) == "freeze") {
      heartbeat = run_text(std::string(CV_PYTHON) + " " + CV_DIAG_READER + " heartbeat " +
                           (dir / "psx_freeze_heartbeat.json").string() + " 20 2>&1");
    }
  });
  ASSERT_TRUE(WIFEXITED(run.status)) << run.errors;
  EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.errors;
  if (std::string(fr.mode) == "freeze") {
    EXPECT_EQ(heartbeat, "distinct=20\n");
  }
  const std::string listing = run_text(std::string(CV_PYTHON) + " " + CV_DIAG_READER + " dumps " + run.dir.string());
  std::string classes;
  size_t at = 0;
  std::string spin_rva;
  while ((at = listing.find("dump=", at)) != std::string::npos) {
    const size_t end = listing.find(' ', at);
    classes += listing.substr(at + 5, end - at - 5) + ";";
    const size_t stack = listing.find("main_stack=", end) + 11;
    spin_rva = listing.substr(stack, listing.find('\n', stack) - stack);
    at = end;
  }
  EXPECT_EQ(classes, fr.dumps) << listing;
  if (fr.names_spin) {
    bool named = false;
    size_t from = 0;
    while (from < spin_rva.size()) {
      size_t comma = spin_rva.find(',', from);
      if (comma == std::string::npos) comma = spin_rva.size();
      if (addr2line_function(spin_rva.substr(from, comma - from)) == "spin_here") named = true;
      from = comma + 1;
    }
    EXPECT_TRUE(named) << "main_stack: " << spin_rva;
  }
  fs::remove_all(run.dir);
}

const FreezeRow kFreezeRows[] = {
    {"hard_freeze", "freeze", "hard_freeze;", true},
    {"paused", "paused", "", false},
    {"slow_frames", "slow", "slow_frames;", false},
};

INSTANTIATE_TEST_SUITE_P(Diag, FreezeRows, testing::ValuesIn(kFreezeRows),
                         [](const testing::TestParamInfo<FreezeRow>& info) { return std::string(info.param.name); });

}  // namespace
