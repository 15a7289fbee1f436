// The guest cycle profiler (sampling through the cycle clock, rows, CSV read back by Python's csv module)
// and the GPU timeline.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/bus.h"
#include "core/machine_fixture.h"
#include "core/timing.h"
#include "core/trace_rings.h"
#include "python_judge.h"

namespace {

// Drives the cycle clock by hand and reads the sampling profiler's rows back, first directly and
// then through its CSV file, and finally checks the GPU event log. Samples are taken at a periodic
// deadline on the clock, so the period is installed and timing_run_events() called once before
// cycles are added. Rows are stamped from globals such as current_function and dbg_frame_counter,
// which the tests set beforehand and zero afterwards. One jump of 10000 cycles passes 4096 and
// 8192, hence a single row of weight 2 and a next deadline of 12288.
TEST_F(Machine, AdvanceFromZeroToTenThousandGivesOneRowOfWeightTwo) {
  unsetenv("PSX_GCP_PERIOD");
  gcp_reread_env();
  gcp_reset();
  EXPECT_EQ(gcp_install(), 4096u);
  timing_run_events();  // the first step places the deadline at 4096
  EXPECT_EQ(cycle_clock.periodic_next, 4096u);
  EXPECT_EQ(gcp_total(), 0u);
  current_function = 0x80012340u;
  timing_add_cycles(10000);
  ASSERT_EQ(gcp_total(), 1u);
  GcpRow r{};
  ASSERT_TRUE(gcp_get(0, &r));
  EXPECT_EQ(r.weight, 2u);
  EXPECT_EQ(r.cycle, 10000u);
  EXPECT_EQ(r.fn, 0x00012340u);  // physical
  EXPECT_EQ(r.disp, 0x80012340u);
  EXPECT_EQ(r.block, 0u);
  EXPECT_EQ(cycle_clock.periodic_next, 12288u);
  current_function = 0;
  // Takes the periodic callback off the shared clock, so that cycles added by later tests are not
  // sampled.
  timing_set_periodic(0, nullptr);
}

TEST_F(Machine, PeriodSwitchIsReadWithBaseZeroParsing) {
  struct Case {
    const char* what;
    const char* value;  // null: unset
    uint32_t period;
    uint64_t rows;  // after 4096 cycles in steps of 256
  };
  // The octal case tells base zero from base ten: 0400 is 4 * 64 = 256. Sixteen steps of 256
  // cycles make 4096, which reaches sixteen deadlines of period 256 but only one of period 4096.
  const Case cases[] = {{"hex", "0x100", 256, 16}, {"octal", "0400", 256, 16}, {"unset", nullptr, 4096, 1},
                        {"empty", "", 4096, 1}, {"zero stops sampling", "0", 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.value) setenv("PSX_GCP_PERIOD", c.value, 1);
    else unsetenv("PSX_GCP_PERIOD");
    gcp_reread_env();
    gcp_reset();
    timing_reset();
    EXPECT_EQ(gcp_install(), c.period);
    EXPECT_EQ(gcp_period(), c.period);
    timing_run_events();
    for (int i = 0; i < 16; ++i) timing_add_cycles(256);
    EXPECT_EQ(gcp_total(), c.rows);
  }
  unsetenv("PSX_GCP_PERIOD");
  gcp_reread_env();
  timing_set_periodic(0, nullptr);
}

TEST(CycleProfiler, CsvReadByPythonHoldsOnlyTheFrameRange) {
  gcp_reset();
  uint64_t expect_rows = 0, expect_weight = 0;
  // Frame 10 comes at i = 2, 7, 12 and so on up to 57: twelve rows whose weights repeat 3, 2, 1,
  // so the export must report 12 rows and a total weight of 24.
  for (uint32_t i = 0; i < 60; ++i) {
    dbg_frame_counter = 8 + i % 5;  // frames 8..12
    const uint32_t weight = 1 + i % 3;
    gcp_sample(1000 + 4096ull * i, weight);
    if (dbg_frame_counter == 10) {
      ++expect_rows;
      expect_weight += weight;
    }
  }
  dbg_frame_counter = 0;
  const std::string path = diag_temp_path("gcp.csv");
  uint64_t rows = 0, weight = 0;
  ASSERT_TRUE(gcp_write_csv(path.c_str(), 10, 10, &rows, &weight));
  EXPECT_EQ(rows, expect_rows);
  EXPECT_EQ(weight, expect_weight);
  // The directory does not exist, so the open fails and the call returns false.
  EXPECT_FALSE(gcp_write_csv("/nonexistent-dir/x.csv", 0, ~0ull, nullptr, nullptr));
  if (python_available()) {
    const PythonResult p = python_run(
        "import csv, sys\n"
        "r = list(csv.reader(open(sys.argv[1], newline='')))\n"
        "assert r[0] == 'seq,cycle,frame,weight,phase,flags,block,fn,ra,native,disp'.split(','), r[0]\n"
        "assert all(row[2] == '10' for row in r[1:])\n"
        "assert all(len(row[7]) == 8 for row in r[1:])\n"
        "print(len(r) - 1, sum(int(row[3]) for row in r[1:]))\n",
        path);
    ASSERT_TRUE(p.ok) << p.out;
    EXPECT_EQ(p.out, std::to_string(expect_rows) + " " + std::to_string(expect_weight));
  }
  // No upper bound: every row.
  ASSERT_TRUE(gcp_write_csv(path.c_str(), 0, ~0ull, &rows, nullptr));
  EXPECT_EQ(rows, 60u);
  std::remove(path.c_str());
}

TEST(GpuTimeline, PauseNamesAndBounds) {
  gpu_timeline_reset();
  gpu_timeline_set_paused(false);
  dbg_frame_counter = 5;
  gpu_timeline_record(4, 0x1234, 0);
  gpu_timeline_set_paused(true);
  // Dropped because the log is paused: the total stays 1 and index 1 has no entry.
  gpu_timeline_record(5, 1, 2);
  EXPECT_EQ(gpu_timeline_total(), 1u);
  gpu_timeline_set_paused(false);
  GpuTimelineEntry e{};
  ASSERT_TRUE(gpu_timeline_get(0, &e));
  EXPECT_EQ(e.kind, 4u);
  EXPECT_EQ(e.a, 0x1234u);
  EXPECT_EQ(e.frame, 5u);
  EXPECT_FALSE(gpu_timeline_get(1, &e));
  dbg_frame_counter = 0;
  // Kinds 1 to 9 have names; 0 and 10, just outside at either end, give a question mark.
  const char* names[] = {"?", "vblank", "disp_start", "draw_area", "ll_start", "ll_end", "present", "present_skip",
                         "disp_capture", "fill", "?"};
  for (uint32_t i = 0; i < 11; ++i) EXPECT_STREQ(gpu_timeline_kind_name(i), names[i]);
}

}  // namespace
