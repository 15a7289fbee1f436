// The frame loop's diagnostics in the program as run: a headless run with the performance diagnostics on prints
// the enabled line and cadence lines, and its run report carries the native stack profile that Python reads.
#include <gtest/gtest.h>

#include <string>

#include "startup_run_fixture.h"

namespace fs = std::filesystem;

TEST_F(StartupRunTest, PerfDiagnosticsAndStackProfile) {
  const auto r = run({"--headless"}, {"PSX_RUNTIME_PERF_DIAG=1", "PSX_RUNTIME_PERF_DIAG_MS=250"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("\ncorvaline: runtime perf diagnostics enabled: interval=250 ms\n"), std::string::npos) << r.out;
  // However short the run is in host time (the BIOS alone ends within a fraction of a second on a fast host),
  // the end of the run reports the frames since the baseline: at least one cadence line, the last one before
  // the closing lines.
  const size_t cadence = r.out.rfind("\ncorvaline: runtime cadence: guest=");
  ASSERT_NE(cadence, std::string::npos) << r.out;
  EXPECT_LT(cadence, r.out.find("\ncorvaline runtime: execution completed")) << r.out;
#ifdef CV_PYTHON
  put(dir_ / "stack.py",
      "import json,sys\nd=json.load(open(sys.argv[1]))['stack_profile']\n"
      "ok = d['stride'] == 128 and d['count'] == len(d['samples'])\n"
      "ok = ok and d['now']['f'] > 0 and d['max_kb'] >= d['now']['kb']\n"
      "print('ok' if ok else d)\n");
  const auto py =
      cvtest::run_child(CV_PYTHON, {(dir_ / "stack.py").string(), (work_ / "psx_last_run_report.json").string()}, dir_);
  EXPECT_EQ(py.out, "ok\n") << py.err;
#endif
}
