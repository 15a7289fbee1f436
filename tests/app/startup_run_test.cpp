// The program as the user runs it: build probes and a headless run with no game file and no disc, from a
// copy of the executable and its BIOS in a fresh folder.
#include <signal.h>
#include <unistd.h>

#include <regex>
#include <sstream>

#include "startup_run_fixture.h"
#include "wait_until.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

TEST_F(StartupRunTest, RuntimeInfoPrintsOneLine) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--trevand-runtime-info"},
        std::vector<std::string>{"--headless", "--trevand-settings-info", "--trevand-runtime-info", "--game", "x"}}) {
    const auto r = run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(std::regex_match(r.out, std::regex("PS1_TREVAND_BUILD:[0-9a-f]{64}\n"))) << r.out;
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(StartupRunTest, HeadlessRunWithoutGameOrDisc) {
  // Started through a link from another folder: files are read beside the real executable.
  fs::create_directories(dir_ / "links");
  fs::create_symlink(install_ / "corvaline", dir_ / "links" / "corvaline");
  const auto r = cvtest::run_child(dir_ / "links" / "corvaline", {"--headless"}, work_,
                                   {"DISPLAY", "WAYLAND_DISPLAY", "PSX_HEADLESS", "PSX_PARITY_TRACE", "PSX_DEVTRACE"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::vector<std::string> want = {
      "PS1_PGXP_HOOKS:1",
      "PS1_NATIVE_SETTINGS:1",
      "corvaline runtime: loading BIOS from " + (install_ / "bios" / "OpenBIOS.BIN").string(),
      "corvaline: renderer backend requested: software (headless)",
      "TREVAND_PRECISION geometry=0 perspective=0 cpu_tracking=0 culling=0",
      "[Keybinds] Wrote " + (install_ / "keybinds.ini").string(),
      "corvaline: headless frontend enabled",
      "corvaline: bios_backend=HLE (LLE fallback)  bios_boot=LLE (real intro)  image=OPENBIOS",
      "corvaline runtime: executing from PC=0xBFC00000",
      "corvaline: thread scheduler = HLE (deterministic TCB) (PSX_HLE_SCHEDULER)",
      "corvaline runtime: execution completed, PC=0x00000000",
  };
  const std::vector<std::string> got = lines_of(r.out);
  ASSERT_GE(got.size(), want.size() + 2) << r.out;
  EXPECT_TRUE(std::regex_match(got[0], std::regex("PS1_TREVAND_BUILD:[0-9a-f]{64}")));
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i + 1], want[i]);
  EXPECT_EQ(got[want.size() + 1].rfind("corvaline runtime: [slice diag] slice_fired=", 0), 0u);
  EXPECT_EQ(got.size(), want.size() + 2) << r.out;
  EXPECT_EQ(r.err.rfind("corvaline: main() entered\ncorvaline: execution=ENHANCED identity=", 0), 0u) << r.err;

  // The exit trace parses as JSON, with the final pc of the BIOS's jump to 0 and 40 stack words.
  const fs::path trace = work_ / "psx_cps_exit_trace.json";
  ASSERT_TRUE(fs::exists(trace));
#ifdef CV_PYTHON
  const std::string script =
      "import json,sys\nd=json.load(open(sys.argv[1]))\n"
      "print(d['final_pc'], len(d['stack']), len(d['tail']), d['fntrace_seq'], d['stack'][0]['addr'] != '', sep=' ')\n";
  put(dir_ / "check.py", script);
  const auto py = cvtest::run_child(CV_PYTHON, {(dir_ / "check.py").string(), trace.string()}, dir_);
  ASSERT_EQ(py.status, 0) << py.err;
  std::istringstream f(py.out);
  std::string pc;
  int stack = 0, tail = 0, seq = -1;
  f >> pc >> stack >> tail >> seq;
  EXPECT_EQ(pc, "0x00000000");
  EXPECT_EQ(stack, 40);
  EXPECT_EQ(tail, seq < 128 ? seq : 128);
  // The run report of the program's own end names it.
  put(dir_ / "origin.py", "import json,sys\nd=json.load(open(sys.argv[1]))\nprint(d['reason'], d['exit_origin'])\n");
  const auto report =
      cvtest::run_child(CV_PYTHON, {(dir_ / "origin.py").string(), (work_ / "psx_last_run_report.json").string()}, dir_);
  EXPECT_EQ(report.out, "atexit execution_completed\n") << report.err;
#endif
  // Nothing else is written beside the working folder's trace.
  EXPECT_FALSE(fs::exists(work_ / "psx_cps_exit_trace.json.tmp"));
}

// A terminating signal while the title runs ends it through the emulation thread: the exit steps run, the status
// is 128 + the signal, standard error says so, "execution completed" is not printed, and the report names the
// signal.
TEST_F(StartupRunTest, SignalEndsTheRun) {
  const struct {
    int signo;
    const char* origin;
  } rows[] = {{SIGINT, "signal_sigint"}, {SIGTERM, "signal_sigterm"}, {SIGHUP, "signal_soft"}};
#ifndef CV_DEMO_CUE
  GTEST_SKIP() << "needs the default title's disc: a run of the BIOS alone ends before a signal can be placed";
#else
  for (const auto& row : rows) {
    std::filesystem::remove(work_ / "psx_last_run_report.json");
    std::filesystem::remove(work_ / "psx_freeze_heartbeat.json");
    // The title runs for seconds (the BIOS alone, without a disc, ends a quarter of a second after the devices
    // start): the signal comes as soon as the devices have started.
    const auto r = cvtest::run_child(
        install_ / "corvaline", {"--headless", "--disc", CV_DEMO_CUE}, work_,
        {"DISPLAY", "WAYLAND_DISPLAY", "PSX_HEADLESS", "PSX_PARITY_TRACE", "PSX_DEVTRACE"}, [&](pid_t pid) {
          // The watchdog's first heartbeat comes as the devices start, however long start-up takes on a loaded
          // machine; the title's own work then lasts far longer than the signal takes to arrive.
          cvtest::wait_until(
              [&] { return fs::exists(work_ / "psx_freeze_heartbeat.json") || cvtest::child_ended(pid); },
              std::chrono::milliseconds(5));
          kill(pid, row.signo);
        });
    EXPECT_EQ(r.status, 128 + row.signo) << r.out << r.err;
    EXPECT_EQ(r.out.find("execution completed"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("corvaline: ended by signal " + std::to_string(row.signo) + " (" + row.origin + ")"),
              std::string::npos)
        << r.err;
#ifdef CV_PYTHON
    put(dir_ / "origin.py", "import json,sys\nd=json.load(open(sys.argv[1]))\nprint(d['reason'], d['exit_origin'])\n");
    const auto report = cvtest::run_child(
        CV_PYTHON, {(dir_ / "origin.py").string(), (work_ / "psx_last_run_report.json").string()}, dir_);
    EXPECT_EQ(report.out, std::string("atexit ") + row.origin + "\n") << report.err;
#endif
  }
#endif
}

}  // namespace
