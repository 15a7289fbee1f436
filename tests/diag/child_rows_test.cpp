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

#include <algorithm>
#include <array>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "input/memcard.h"
#include "python_judge.h"
#include "wait_until.h"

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

int ms_until(std::chrono::steady_clock::time_point end) {
  return static_cast<int>(std::max<int64_t>(
      0, std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count()));
}

// Reads from fd until `text` was seen, the stream ended or the hang guard passed; appends to out.
bool read_until(int fd, const std::string& text, std::string& out) {
  const auto end = cvtest::hang_guard_end();
  while (out.find(text) == std::string::npos) {
    const int left = ms_until(end);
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

// Reads standard output (-1: none) and standard error together until both end (the child closed them, at its
// end), however long the child takes; both at once, so that a child writing much to one never waits on the
// other. Stops at the hang guard.
void drain(int out_fd, std::string& out, int err_fd, std::string& errors) {
  const auto end = cvtest::hang_guard_end();
  char buf[4096];
  pollfd p[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* into[2] = {&out, &errors};
  while ((p[0].fd >= 0 || p[1].fd >= 0) && ms_until(end) > 0) {
    if (poll(p, 2, ms_until(end)) <= 0) return;
    for (int i = 0; i < 2; ++i) {
      if (p[i].fd < 0 || p[i].revents == 0) continue;
      const ssize_t n = read(p[i].fd, buf, sizeof buf);
      if (n > 0) into[i]->append(buf, static_cast<size_t>(n));
      else p[i].fd = -1;  // the end, or a pty whose other side has gone
    }
  }
}

// The child's status once it has ended, however long it takes; killed at the hang guard.
int wait_child(pid_t pid) {
  int status = 0;
  if (cvtest::wait_until([&] { return waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::milliseconds(10))) {
    return status;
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

// Runs the child in a fresh folder, or in `dir` when one is given.
ChildRun run_child(const Row& row, const std::function<void(const fs::path&)>& after_ready = nullptr,
                   const fs::path& dir = fs::path()) {
  ChildRun run;
  run.dir = dir.empty() ? fresh_dir(row.name) : dir;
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
  const bool ready = read_until(out_fd, "ready", run.output);
  EXPECT_TRUE(ready) << row.name;
  if (ready) {
    switch (row.send) {
      case Send::Kill:
        if (after_ready) after_ready(run.dir);
        kill(pid, row.kill_signal);
        break;
      case Send::PtyCtrlC: EXPECT_EQ(write(out_fd, "\x03", 1), 1); break;
      case Send::PtyCtrlBackslash: EXPECT_EQ(write(out_fd, "\x1c", 1), 1); break;
      case Send::PtyClose: close(out_fd); out_fd = -1; break;
      case Send::None: break;
    }
    if (after_ready && row.send != Send::Kill) after_ready(run.dir);
  }
  drain(out_fd, run.output, err_pipe[0], run.errors);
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
  EXPECT_EQ(run.errors.find("ThreadSanitizer"), std::string::npos) << row.name << "\n" << run.errors;
  if (row.end_signal == 0 && row.exit_code > 128 && std::string(row.reason) == "atexit") {
    const std::string said = "corvaline: ended by signal " + std::to_string(row.exit_code - 128) + " (";
    EXPECT_NE(run.errors.find(said + row.origin + ")"), std::string::npos) << row.name << "\n" << run.errors;
  }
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
    // A terminating signal ends the run through the emulation thread with 128 + the signal.
    {"kill_sigint", "wait", Send::Kill, SIGINT, 0, 128 + SIGINT, "atexit", "signal_sigint", nullptr, nullptr, false},
    {"kill_sigterm", "wait", Send::Kill, SIGTERM, 0, 128 + SIGTERM, "atexit", "signal_sigterm", nullptr, nullptr,
     false},
    {"kill_sighup", "wait", Send::Kill, SIGHUP, 0, 128 + SIGHUP, "atexit", "signal_soft", nullptr, nullptr, false},
    {"kill_sigquit", "wait", Send::Kill, SIGQUIT, 0, 128 + SIGQUIT, "atexit", "signal_soft", nullptr, nullptr, false},
    {"pty_ctrl_c", "wait", Send::PtyCtrlC, 0, 0, 128 + SIGINT, "atexit", "console_ctrl_c", nullptr, nullptr, false},
    {"pty_ctrl_backslash", "wait", Send::PtyCtrlBackslash, 0, 0, 128 + SIGQUIT, "atexit", "console_ctrl_break",
     nullptr, nullptr, false},
    {"pty_closed", "wait", Send::PtyClose, 0, 0, 128 + SIGHUP, "atexit", "console_close", nullptr, nullptr, false},
    // An emulation thread that never answers: the signal thread writes the report and ends the process itself.
    {"blocked_sigterm", "blocked", Send::Kill, SIGTERM, 0, 128 + SIGTERM, "signal_unanswered", "signal_sigterm",
     nullptr, nullptr, false},
    {"blocked_sigint", "blocked", Send::Kill, SIGINT, 0, 128 + SIGINT, "signal_unanswered", "signal_sigint", nullptr,
     nullptr, false},
    {"blocked_sighup", "blocked", Send::Kill, SIGHUP, 0, 128 + SIGHUP, "signal_unanswered", "signal_soft", nullptr,
     nullptr, false},
    {"window_close", "window_close", Send::None, 0, 0, 0, "atexit", "sdl_window_close", nullptr, nullptr, false},
    {"fatal_halt", "fatal", Send::None, 0, 0, 1, "child \"halt\"reason \\ end", "unknown", nullptr, nullptr,
     true},
    {"fatal_then_abort", "fatal_abort", Send::None, 0, SIGABRT, 0, "halt before abort", "unknown", nullptr, nullptr,
     true},
    {"sigterm_while_busy", "busy", Send::Kill, SIGTERM, 0, 128 + SIGTERM, "atexit", "signal_sigterm", nullptr,
     nullptr, false},
};

INSTANTIATE_TEST_SUITE_P(Diag, ChildRows, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });


// The watchdog drives these children: frames stand still (one dump of class hard_freeze, taken while the main
// thread spins in spin_here, and none more over 30 further heartbeats, the freeze lasting until the heartbeat's
// reader has seen its 20 versions), stand still while paused (none), or crawl (slow_frames, and the run still
// ends normally).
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
      std::ofstream(dir / "heartbeats_read") << "read\n";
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

// The controller port's fields in a freeze dump, read from what the emulation thread published while the
// watchdog thread runs: a legacy interrupt delay restored from a state, and the counters a card read leaves.
struct SioFreezeRow {
  const char* name;
  const char* mode;
  const char* dump;
  const char* heartbeat;
};

class SioFreezeRows : public testing::TestWithParam<SioFreezeRow> {};

TEST_P(SioFreezeRows, DumpReportsThePort) {
  const SioFreezeRow& fr = GetParam();
  const Row row{fr.name, fr.mode, Send::None, 0, 0, 0, "atexit", "unknown", nullptr, nullptr, false};
  const ChildRun run = run_child(row);
  ASSERT_TRUE(WIFEXITED(run.status)) << run.errors;
  EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.errors;
  const std::string reader = std::string(CV_PYTHON) + " " + CV_DIAG_READER + " fields ";
  // The dump holds the card counters; the heartbeat written beside it carries the interrupt delay as well.
  EXPECT_EQ(run_text(reader + (run.dir / "psx_freeze_dump_*.json").string() +
                     " wedge_kind_name mc_max_state tx_writes sio_card_active 2>&1"),
            fr.dump);
  EXPECT_EQ(run_text(reader + (run.dir / "psx_freeze_heartbeat.json").string() +
                     " sio_irq_pending sio_irq_countdown mc_max_state tx_writes 2>&1"),
            fr.heartbeat);
  fs::remove_all(run.dir);
}

const SioFreezeRow kSioFreezeRows[] = {
    {"sio_delay", "sio_delay", "wedge_kind_name=hard_freeze mc_max_state=0 tx_writes=0 sio_card_active=0\n",
     "sio_irq_pending=1 sio_irq_countdown=5 mc_max_state=0 tx_writes=0\n"},
    {"card_read_freeze", "card_read_freeze",
     "wedge_kind_name=hard_freeze mc_max_state=12 tx_writes=140 sio_card_active=0\n",
     "sio_irq_pending=0 sio_irq_countdown=0 mc_max_state=12 tx_writes=140\n"},
};

INSTANTIATE_TEST_SUITE_P(Diag, SioFreezeRows, testing::ValuesIn(kSioFreezeRows),
                         [](const testing::TestParamInfo<SioFreezeRow>& info) { return std::string(info.param.name); });

// SIGTERM at random moments while the child saves to card 1 again and again, 30 times over one card file: every
// 128-byte frame of the save is whole, from the save under way or the one before it (never torn, never from
// elsewhere), the report names the signal, and some kills landed in the middle of a save. Every other round the
// emulation thread does not answer and the signal thread ends the process, wherever the card write stands.
constexpr uint32_t kSaveFirst = 64, kSaveFrames = 32;

// The generation stamped in a save frame, or -1 when the frame is not one whole save frame.
int64_t save_generation(const uint8_t* frame, uint32_t f) {
  uint32_t gen;
  std::memcpy(&gen, frame, 4);
  if (frame[4] != f) return -1;
  for (int i = 5; i < 128; ++i) {
    if (frame[i] != static_cast<uint8_t>(gen * 31u + f * 7u + static_cast<uint32_t>(i))) return -1;
  }
  return gen;
}

std::vector<uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A run that a terminating signal ends still writes the texture dumps it had captured (they are written only when
// their texture leaves VRAM or dumping finishes, which a run cut short never reaches).
TEST(SignalledExit, WritesCapturedTextureDumps) {
  const Row row{"texture_dumps", "texture_dumps", Send::Kill, SIGTERM, 0, 128 + SIGTERM, "atexit", "signal_sigterm",
                nullptr, nullptr, false};
  const ChildRun run = run_child(row);
  ASSERT_TRUE(WIFEXITED(run.status)) << run.errors;
  EXPECT_EQ(WEXITSTATUS(run.status), 128 + SIGTERM) << run.errors;
  std::vector<std::string> dumps;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(run.dir / "pack" / "dumps", ec)) {
    dumps.push_back(entry.path().filename().string());
  }
  ASSERT_EQ(dumps.size(), 1u) << run.errors;
  EXPECT_EQ(dumps[0].rfind("texupload-C16-", 0), 0u) << dumps[0];
  EXPECT_EQ(dumps[0].substr(dumps[0].size() - 4), ".png");
}

TEST(CardSaveKills, FramesAreOldOrNew) {
  const fs::path dir = fresh_dir("card_save");
  ASSERT_FALSE(dir.empty());
  std::mt19937 random(20261217);
  // The card as made, before any save.
  ASSERT_EQ(memcard_create_file((dir / "card1.mcd").c_str()), 0);
  std::vector<uint8_t> previous = read_file(dir / "card1.mcd");
  int64_t previous_newest = 0;
  int mid_save = 0, mid_save_unanswered = 0;
  for (int round = 0; round < 30; ++round) {
    const bool unanswered = round % 2 == 1;
    const Row row{"card_save", unanswered ? "card_save_blocked" : "card_save", Send::Kill, SIGTERM, 0, 0, "", "",
                  nullptr, nullptr, false};
    const int wait_ms = std::uniform_int_distribution<int>(5, 150)(random);
    const ChildRun run = run_child(row, [wait_ms](const fs::path&) { usleep(wait_ms * 1000); }, dir);
    ASSERT_TRUE(WIFEXITED(run.status)) << round << " status " << run.status << "\n" << run.errors;
    EXPECT_EQ(WEXITSTATUS(run.status), 128 + SIGTERM) << round << "\n" << run.errors;
    const auto f = read_fields(run_text(std::string(CV_PYTHON) + " " + CV_DIAG_READER + " report " +
                                        (dir / "psx_last_run_report.json").string() + " 2>&1"));
    EXPECT_EQ(f.count("exit_origin") ? f.at("exit_origin") : "", "signal_sigterm") << round;
    EXPECT_EQ(f.count("reason") ? f.at("reason") : "", unanswered ? "signal_unanswered" : "atexit") << round;
    fs::remove(dir / "psx_last_run_report.json");

    const std::vector<uint8_t> card = read_file(dir / "card1.mcd");
    ASSERT_EQ(card.size(), 131072u) << round;
    // Each save frame is the one the round found (old) or a whole frame of a save this round made (new).
    std::vector<int64_t> gens;
    for (uint32_t k = 0; k < kSaveFrames; ++k) {
      const size_t at = 128 * static_cast<size_t>(kSaveFirst + k);
      const bool old = std::memcmp(card.data() + at, previous.data() + at, 128) == 0;
      const int64_t gen = save_generation(card.data() + at, k);
      ASSERT_TRUE(old || gen > previous_newest) << "round " << round << ": frame " << k << " is torn or foreign";
      gens.push_back(old ? -1 : gen);
    }
    // The last save wrote its frames in order: its generation first, then the save before it or the old frames.
    const int64_t newest = gens[0];
    uint32_t k = 0;
    while (k < kSaveFrames && gens[k] == newest) ++k;
    for (uint32_t r = k; r < kSaveFrames; ++r) {
      EXPECT_TRUE(gens[r] == -1 || gens[r] == newest - 1) << "round " << round << " frame " << r;
    }
    if (k < kSaveFrames) {
      ++mid_save;
      if (unanswered) ++mid_save_unanswered;
    }
    if (newest > previous_newest) previous_newest = newest;
    previous = card;
  }
  std::printf("card saves cut in the middle: %d of 30 rounds (%d where the signal thread ended the process)\n",
              mid_save, mid_save_unanswered);
  EXPECT_GT(mid_save, 0);
  fs::remove_all(dir);
}

// A fatal halt with the debug port listening: the FATAL line names the port, and the halt's loop still serves
// pings and commands (replies read with Python's json) until "quit" ends the process with status 0.
TEST(FatalHalt, PortStaysLiveForPostMortemQueries) {
  if (!python_available()) GTEST_SKIP() << "no python3";
  const Row row{"fatal_port", "fatal_port", Send::None, 0, 0, 0, "", "", nullptr, nullptr, false};
  std::string client;
  int port = 0;
  const ChildRun run = run_child(row, [&](const fs::path& dir) {
    std::ifstream(dir / "debug_port.txt") >> port;
    client = run_text(std::string(CV_PYTHON) + " " CV_DEBUG_PORT_CLIENT " " + std::to_string(port) +
                      " post_mortem 2>&1");
  });
  ASSERT_GT(port, 0);
  EXPECT_EQ(client, "io=True handler=['dispatch_miss_total', 'dispatch_miss_unique', 'frame', 'id', 'ok', "
                    "'segment_miss_total'] unknown=unknown command quit=emu busy or frozen\n");
  EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status << "\n" << run.errors;
  EXPECT_NE(run.errors.find("FATAL: halt with the port open \u2014 emulation halted; TCP debug server stays live on "
                            "port " + std::to_string(port) + " for post-mortem ring queries.\n"),
            std::string::npos)
      << run.errors;
  fs::remove_all(run.dir);
}

}  // namespace
