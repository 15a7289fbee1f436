#include "app/startup/launch_timing.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

// One test per process (ctest runs each alone), so the ring starts empty here.
TEST(StartupLaunchTimingTest, NestingThreadsLabelsAndTheRing) {
  uint64_t outer_id = 0, inner_id = 0;
  {
    LaunchTimingScope outer(LAUNCH_STAGE_RUNTIME_COMMIT);
    outer_id = outer.id();
    {
      LaunchTimingScope inner(LAUNCH_STAGE_RESOLVE);
      inner_id = inner.id();
      inner.set_ok(true);
      inner.set_labels(std::string(64, 'p').c_str(), std::string(63, 'f').c_str());
    }
    // A scope opened on another thread has no parent.
    std::thread([] { LaunchTimingScope other(LAUNCH_STAGE_OVERLAY_WORKER); }).join();
  }
  LaunchTimingSnapshot s = launch_timing_read(10);
  ASSERT_EQ(s.total, 3u);
  ASSERT_EQ(s.records.size(), 3u);
  // The inner scope is written first, with the outer one as its parent.
  EXPECT_EQ(s.records[0].scope_id, inner_id);
  EXPECT_EQ(s.records[0].parent_id, outer_id);
  EXPECT_EQ(s.records[0].ok, 1u);
  EXPECT_EQ(std::string(s.records[0].package), std::string(63, 'p'));
  EXPECT_EQ(std::string(s.records[0].feature), std::string(63, 'f'));
  EXPECT_EQ(s.records[0].labels_truncated, 1u);
  EXPECT_EQ(s.records[1].parent_id, 0u);
  EXPECT_EQ(s.records[1].stage, static_cast<uint32_t>(LAUNCH_STAGE_OVERLAY_WORKER));
  EXPECT_EQ(s.records[2].scope_id, outer_id);
  EXPECT_EQ(s.records[2].parent_id, 0u);
  EXPECT_EQ(s.records[2].ok, 0u);
  EXPECT_GE(s.records[2].duration_us, s.records[0].duration_us);
  EXPECT_EQ(s.sequence, (std::vector<uint64_t>{1, 2, 3}));

  {
    LaunchTimingScope exact(LAUNCH_STAGE_PLUGIN_CALLBACK);
    exact.set_labels(std::string(63, 'a').c_str(), "");
  }
  s = launch_timing_read(1);
  EXPECT_EQ(s.records[0].labels_truncated, 0u);
  EXPECT_EQ(std::string(s.records[0].package), std::string(63, 'a'));

  // 300 records in all: sequence numbers 45..300 remain, 44 overwritten.
  for (int i = 0; i < 296; ++i) LaunchTimingScope filler(LAUNCH_STAGE_COMMIT);
  s = launch_timing_read(1000);
  EXPECT_EQ(s.total, 300u);
  EXPECT_EQ(s.overwritten, 44u);
  ASSERT_EQ(s.sequence.size(), 256u);
  EXPECT_EQ(s.sequence.front(), 45u);
  EXPECT_EQ(s.sequence.back(), 300u);
  EXPECT_STREQ(launch_stage_name(12), "overlay_join");
  EXPECT_STREQ(launch_stage_name(16), "unknown");
}

}  // namespace
