// The program as the user runs it: build probes and a headless run with no game file and no disc, from a
// copy of the executable and its BIOS in a fresh folder.
#include <regex>
#include <sstream>

#include "startup_run_fixture.h"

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
#endif
  // Nothing else is written beside the working folder's trace.
  EXPECT_FALSE(fs::exists(work_ / "psx_cps_exit_trace.json.tmp"));
}

}  // namespace
