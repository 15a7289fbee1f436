// The rollback determinism self-check on the default title: every window of 8 frames replays alike (PASS, no
// cold or warm divergence); with the injected fault every window reports the cold mismatch in its middle and
// still passes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "demo_run.h"

namespace fs = std::filesystem;

#if defined(CV_HAVE_DEMO) && defined(CV_PYTHON)

using namespace demo_e2e;

namespace {

// Counts matches that do not overlap, since each search resumes past the end of the last one.
// `what` must not be empty: the search would then find the same place forever.
size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

struct SelfCheckRow {
  const char* what;
  bool fault;
};

class DemoSelfCheck : public testing::TestWithParam<SelfCheckRow> {};

TEST_P(DemoSelfCheck, EveryWindowPasses) {
  const SelfCheckRow& row = GetParam();
  RunOptions o;
  o.environment = {{"PSX_RB_SELFCHECK", "1"}, {"PSX_RB_SELFCHECK_INTERVAL", "120"}, {"PSX_RB_SELFCHECK_SPAN", "8"}};
  if (row.fault) o.environment.push_back({"PSX_RB_SELFCHECK_FAULT", "1"});
  testing::internal::CaptureStderr();
  const RunResult r = run_demo(fs::temp_directory_path(), o);
  const std::string err = testing::internal::GetCapturedStderr();
  std::printf("[ demo ] self-check%s: %.1f s, %llu host frames\n", row.fault ? " with fault" : "", r.seconds,
              static_cast<unsigned long long>(r.frames));
  EXPECT_EQ(r.status, 0);
  // The self-check echoes its settings, which shows that the environment reached it before its
  // results are counted.
  EXPECT_NE(err.find("corvaline: selfcheck enabled interval=120 span=8 fault=" + std::string(row.fault ? "1" : "0")),
            std::string::npos);
  const size_t passes = count_of(err, " PASS warm-resim(#2vs#3) 8/8;");
  // Without this lower bound the zero counts below would also hold for a run in which no window
  // was checked. A failure prints only the last 20000 characters.
  EXPECT_GE(passes, 2u) << err.substr(err.size() > 20000 ? err.size() - 20000 : 0);
  EXPECT_EQ(count_of(err, " FAIL warm-resim"), 0u);
  EXPECT_EQ(count_of(err, " DIVERGE "), 0u);
  EXPECT_EQ(count_of(err, " aborted ("), 0u);
  if (row.fault) {
    // Both counts together pin the place: with 3 passes there must be 3 reports at index 4 and 3
    // in all, so one at another index fails.
    EXPECT_EQ(count_of(err, " COLD idx=4 "), passes);
    EXPECT_EQ(count_of(err, " COLD "), passes);
  } else {
    EXPECT_EQ(count_of(err, " COLD "), 0u);
  }
}

// `what` becomes part of the test's name, so it must be unique among the rows.
INSTANTIATE_TEST_SUITE_P(Runs, DemoSelfCheck, testing::Values(SelfCheckRow{"plain", false}, SelfCheckRow{"fault", true}),
                         [](const testing::TestParamInfo<SelfCheckRow>& i) { return std::string(i.param.what); });

}  // namespace

#endif
