// Start-up's overlay step: stage 11 and stage 12 are recorded ok when the set-up returns, and not ok (with the
// failure's text) when it throws.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "app/startup/launch_timing.h"
#include "app/startup/overlay_step.h"
#include "overlay/autocompile.h"
#include "overlay/capture.h"
#include "overlay/capture_store.h"
#include "overlay/native_dispatch.h"

namespace {

TEST(StartupOverlayStepTest, StageElevenRecordsWhetherTheSetUpReturned) {
  const std::string base = testing::TempDir() + "/cv_overlay_step_" + std::to_string(getpid());
  std::string deep = base + "/deep";
  while (deep.size() < OVERLAY_CAPTURE_PATH_LIMIT) deep += "/" + std::string(200, 'd');
  ASSERT_EQ(std::system(("mkdir -p '" + base + "/exe' '" + deep + "'").c_str()), 0);
  struct Row {
    const char* what;
    std::string exe_dir;
    bool ok;
    const char* error;
  };
  const Row rows[] = {{"returns", base + "/exe", true, ""},
                      {"throws", deep, false, "overlay capture path exceeds runtime limit"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    OverlaySetupRequest q;
    q.exe_dir = r.exe_dir;
    q.project_root = base;
    q.game_id = "DEMO-00001";
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    std::string error;
    EXPECT_EQ(overlay_setup_step(q, &error), r.ok);
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(error, r.error);
    const LaunchTimingSnapshot s = launch_timing_read(2);
    ASSERT_EQ(s.records.size(), 2u);
    EXPECT_EQ(s.records[0].stage, static_cast<uint32_t>(LAUNCH_STAGE_OVERLAY_WORKER));
    EXPECT_EQ(s.records[0].ok, r.ok ? 1u : 0u);
    EXPECT_EQ(s.records[1].stage, static_cast<uint32_t>(LAUNCH_STAGE_OVERLAY_JOIN));
    EXPECT_EQ(s.records[1].ok, r.ok ? 1u : 0u);
  }
  overlay_autocompile_reset();
  overlay_autocapture_reset();
  overlay_capture_store_reset();
  overlay_native_startup("", "", 0);
  std::system(("rm -rf '" + base + "'").c_str());
}

}  // namespace
