// The debug probes the port's start arms from the environment (messages and refusals as the user sees them),
// the cycle and call watches, and the sampling profiler's per-second windows and address histogram with an
// injected clock.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <initializer_list>
#include <string>

#include "core/cpu_context.h"
#include "core/trace_rings.h"
#include "diag/debug_port/probes.h"
#include "diag/debug_port/profiler.h"

namespace {

// ---- Probes armed from the environment ---------------------------------------------------------------------

struct EnvRow {
  const char* name;
  const char* value;
};

// Sets environment variables, has the probes arm themselves from them and inspects both the
// printed messages and the probe state. The environment and the probes belong to the whole
// process, so TearDown clears both even when a test stops halfway. Tests that call a parser
// directly, without arm, have to reset the probes themselves where leftovers matter.
class DebugProbesEnv : public testing::Test {
 protected:
  void TearDown() override {
    for (const char* n : {"PSX_DEBUG_INITIAL_PAD_TYPE", "PSX_PC_PROBE", "PSX_XQ_INTRO_PROBE", "PSX_CYC_WATCH",
                          "PSX_CYC_WATCH_N", "PSX_WTRACE_BOOT_RANGES", "PSX_READ_WATCH", "PSX_RECORD_FRAME"}) {
      unsetenv(n);
    }
    dbg_probes_reset();
  }
  // Arms with exactly these variables set; returns standard output and standard error.
  static std::string arm(std::initializer_list<EnvRow> vars, std::string* err = nullptr) {
    // Starts from a clean state on each call, so what a test finds afterwards comes from this
    // call's variables and not from the previous row.
    dbg_probes_reset();
    for (const EnvRow& v : vars) setenv(v.name, v.value, 1);
    // Both captures must be running before the probes are armed, since the messages are printed
    // during that call.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    dbg_probes_arm_from_env();
    std::string e = testing::internal::GetCapturedStderr();
    std::string out = testing::internal::GetCapturedStdout();
    // Unset again at once, so that the next call sees only the variables it names.
    for (const EnvRow& v : vars) unsetenv(v.name);
    if (err != nullptr) *err = e;
    return out;
  }
};

TEST_F(DebugProbesEnv, PadTypePcProbesAndCycleWatch) {
  struct PadRow {
    const char* value;
    int32_t type;  // -1: refused
  };
  // Hexadecimal is accepted as well as decimal, but the whole text has to be a number from 0 to 2:
  // "1x" fails for the letter behind the digit, "3" and "-1" for their range.
  for (const PadRow& r : {PadRow{"1", 1}, PadRow{"0x2", 2}, PadRow{"3", -1}, PadRow{"1x", -1}, PadRow{"-1", -1}}) {
    std::string err;
    const std::string out = arm({{"PSX_DEBUG_INITIAL_PAD_TYPE", r.value}}, &err);
    EXPECT_EQ(dbg_debug_initial_pad_type(), r.type) << r.value;
    if (r.type < 0) {
      EXPECT_EQ(err, std::string("corvaline: invalid PSX_DEBUG_INITIAL_PAD_TYPE='") + r.value +
                         "' (expected 0, 1, or 2)\n");
      // A refused type must also leave the pad override unset, which reads as -1.
      EXPECT_EQ(dbg_pad_override_buttons(), -1) << r.value;
    } else {
      EXPECT_EQ(out, "corvaline: debug cold-boot pad type=" + std::to_string(r.type) + "\n");
      // An accepted type also installs a neutral pad. PlayStation buttons read 0 when pressed, so
      // 0xFFFF means none is held, and 0x80 in each byte centres the sticks.
      EXPECT_EQ(dbg_pad_override_buttons(), 0xFFFF);
      uint32_t analog = 0;
      EXPECT_TRUE(dbg_pad_override_analog(&analog));
      EXPECT_EQ(analog, 0x80808080u);
    }
  }

  std::string list;
  // Builds twenty decimal addresses with a tab before the even ones and a comma and blank before
  // the odd ones, to try both separators. The first is 0x80040004, stored as 0x40004, and the list
  // is cut off at 16.
  for (int i = 1; i <= 20; ++i) list += (i > 1 ? (i % 2 ? ", " : "\t") : "") + std::to_string(0x80040000 + 4 * i);
  EXPECT_EQ(arm({{"PSX_PC_PROBE", list.c_str()}}), "corvaline: pc_probe armed (16 pcs)\n");
  EXPECT_EQ(pc_probe_table().count, 16u);
  EXPECT_EQ(pc_probe_table().capacity, 48u);
  EXPECT_EQ(pc_probe_table().probes[0].pc, 0x40004u);  // physical form
  // In physical form these are 0, 0x1000, 0x81000 and 0x1000 again. The zero and the repeat do not
  // count, which leaves two.
  EXPECT_EQ(arm({{"PSX_PC_PROBE", "0x80000000, 0x1000, 0x81000, 0xA0001000"}}), "corvaline: pc_probe armed (2 pcs)\n");
  EXPECT_EQ(arm({{"PSX_XQ_INTRO_PROBE", "0"}}), "");
  EXPECT_EQ(pc_probe_table().armed, 0);
  // A number without a preset of its own falls back to preset 1, while 0 above arms nothing and
  // prints nothing.
  EXPECT_EQ(arm({{"PSX_XQ_INTRO_PROBE", "7"}}), "corvaline: pc_probe armed (9 pcs)\n");
  EXPECT_EQ(pc_probe_table().probes[1].pc, 0x44C80u);  // preset 1
  // Both variables add to one table: nine addresses from the preset and 0x12340 make ten, because
  // 0x44580 is not entered twice.
  EXPECT_EQ(arm({{"PSX_XQ_INTRO_PROBE", "4"}, {"PSX_PC_PROBE", "0x44580 0x12340"}}),
            "corvaline: pc_probe armed (10 pcs)\n");  // preset 4 holds 0x44580 already

  struct CycRow {
    const char* n;
    uint32_t capacity;
  };
  // The capacity is held between 1 and 1024, so 0 is raised to 1, 5000 is lowered to 1024 and 7
  // stays.
  for (const CycRow& r : {CycRow{"0", 1}, CycRow{"5000", 1024}, CycRow{"7", 7}}) {
    EXPECT_EQ(arm({{"PSX_CYC_WATCH", "0x80012000-0x80013000"}, {"PSX_CYC_WATCH_N", r.n}}),
              "corvaline: cyc_watch armed from boot pc=0x80012000 end=0x80013000 n=" + std::to_string(r.capacity) +
                  "\n");
    EXPECT_EQ(cycle_watch().capacity, r.capacity);
    // The message shows the address as it was given, but the watch keeps the physical form.
    EXPECT_EQ(cycle_watch().end, 0x13000u);
  }
}

// One bad range refuses the entire list. In the first row 100-200 is fine, yet no range is armed
// because the second is reversed.
TEST_F(DebugProbesEnv, BootRangesAreCheckedWhole) {
  struct RangeRow {
    const char* text;
    const char* error;  // null: accepted
    uint32_t ranges;
  };
  // The numbers are hexadecimal with or without 0x, and errors count the ranges from 1. In
  // 80000100-A0000080 the upper end looks larger, but the physical addresses are 0x100 and 0x80,
  // so it is refused. The last row has nine ranges, one more than the limit.
  const RangeRow rows[] = {
      {"100-200, 300-280", "range 2: hi must exceed lo (physical)", 0},
      {"100-200 , 0x300 - 0x380", nullptr, 2},
      {"100-200,x-300", "range 2: expected hex lo-hi", 0},
      {"80000100-A0000080", "range 1: hi must exceed lo (physical)", 0},
      {"1-2,3-4,5-6,7-8,9-a,b-c,d-e,f-10,11-12", "more than 8 ranges", 0},
  };
  for (const RangeRow& r : rows) {
    dbg_probes_reset();
    testing::internal::CaptureStdout();
    const bool ok = wtrace_boot_ranges_parse(r.text);
    const std::string out = testing::internal::GetCapturedStdout();
    const WriteWatchRanges& w = write_watch_ranges();
    EXPECT_EQ(ok, r.error == nullptr) << r.text;
    EXPECT_EQ(w.env_ranges, r.ranges) << r.text;
    // The boot and transition lists each have one range of their own, to which the accepted ones
    // are added; a refusal leaves that one in place.
    EXPECT_EQ(w.boot_ranges, 1 + r.ranges) << r.text;
    EXPECT_EQ(w.trans_ranges, 1 + r.ranges) << r.text;
    EXPECT_EQ(w.count, 22u);  // the title's own ranges
    if (r.error != nullptr) {
      EXPECT_STREQ(w.error, r.error);
      EXPECT_EQ(out, std::string("corvaline: PSX_WTRACE_BOOT_RANGES refused (") + r.error +
                         "); no extra write-ring ranges armed\n");
    }
  }
}

TEST_F(DebugProbesEnv, FunctionFilterAndReadWatch) {
  struct FilterRow {
    const char* text;
    bool active;
    uint32_t lo, hi;
  };
  // A dash, semicolon or colon may separate the two numbers, but blanks alone may not. Text that
  // is refused, such as the reversed 32:16, leaves the filter inactive with its range open from 0
  // to 0xFFFFFFFF.
  for (const FilterRow& r : {FilterRow{"0x80010000 \t- 0x80020000", true, 0x80010000u, 0x80020000u},
                             FilterRow{"16;32", true, 16, 32}, FilterRow{"32:16", false, 0, 0xFFFFFFFFu},
                             FilterRow{"16 32", false, 0, 0xFFFFFFFFu}, FilterRow{"x,3", false, 0, 0xFFFFFFFFu}}) {
    EXPECT_EQ(function_filter_parse(r.text), r.active) << r.text;
    EXPECT_EQ(function_filter().lo, r.lo) << r.text;
    EXPECT_EQ(function_filter().hi, r.hi) << r.text;
  }
  arm({{"PSX_READ_WATCH", "0x100,0x200"}, {"PSX_RECORD_FRAME", "5"}});
  EXPECT_TRUE(record_frame_armed());
  EXPECT_EQ(read_watch().lo, 0x100u);
  EXPECT_EQ(frame_read_log().frame, 5);
  arm({{"PSX_READ_WATCH", "0x200,0x100"}});
  EXPECT_FALSE(record_frame_armed());
  arm({{"PSX_READ_WATCH", "0x100 0x200"}});  // no comma: ignored
  EXPECT_FALSE(record_frame_armed());
}

TEST(DebugProbes, CycleWatchPairsAnchorAndEnd) {
  dbg_probes_reset();
  // The capacity of 2 lets the second completed pair end the watch, so the last two calls in the
  // loop must change nothing.
  cycle_watch_arm(0x80012000u, 0x80013000u, 2);
  CpuContext ctx{};
  // A repeated (pc, cycle) key is taken once; the second pair fills the capacity and disarms the watch.
  for (uint32_t target : {0x80012000u, 0x80012000u, 0xA0013000u, 0x80012000u, 0x80013000u, 0x80012000u,
                          0x80013000u}) {
    // A pair opens at 0x80012000 and closes at the end address, which is matched in physical form,
    // so 0xA0013000 closes the first one. The second call repeats the first and adds nothing.
    cycle_call_watch(target, &ctx);
  }
  EXPECT_EQ(cycle_watch().count, 2u);
  EXPECT_EQ(cycle_watch().armed, 0);
  EXPECT_EQ(cycle_watch().records[1].index, 1u);
  // The record carries the end address of the pair, not the anchor that opened it.
  EXPECT_EQ(cycle_watch().records[0].pc, 0x13000u);
  // Armed for targets from 0x80030000 to 0x80030100. A call outside returns 0 and leaves the watch
  // armed; the first one inside returns 1 and saves register 31, the MIPS return address.
  call_watch() = CallWatch{1, 0x80030000u, 0x80030100u};
  ctx.gpr[31] = 0x80040000u;
  EXPECT_EQ(cycle_call_watch(0x80020000u, &ctx), 0);
  EXPECT_EQ(cycle_call_watch(0x80030010u, &ctx), 1);
  EXPECT_EQ(cycle_call_watch(0x80030010u, &ctx), 0);  // one-shot
  EXPECT_EQ(call_watch().ra, 0x80040000u);
  // These tests have no fixture to clean up after them, so the global probes are reset by hand.
  dbg_probes_reset();
}

// ---- Sampling profiler ---------------------------------------------------------------------------------------

TEST(SamplingProfiler, WindowsCountOnlySecondsTheyStamped) {
  profiler_reset();
  struct Sample {
    uint64_t ms;
    uint32_t phase;
    bool exc;
  };
  // The samples sit on the edges of seconds: 102'999 ms still belongs to second 102 and 103'000
  // opens second 103. Phase 0 adds to the sample count but to none of the phase counters.
  const Sample samples[] = {{10'000, 1, false}, {100'000, 1, false}, {100'500, 3, true}, {101'000, 2, false},
                            {102'999, 4, false}, {103'000, 0, false}, {104'200, 1, false}};
  for (const Sample& s : samples) profiler_sample(s.ms, s.phase, s.exc);
  struct WindowRow {
    uint64_t now;
    int32_t window;
    uint32_t samples, interp, native, statik, gpu, exc;
  };
  // A window covers the finished seconds before now. For now 104 and window 4 these are 100 to
  // 103, which hold five samples; the one at 104'200 ms appears only once now is 105.
  const WindowRow rows[] = {
      {104, 4, 5, 1, 1, 1, 1, 1},  // seconds 100..103; 104 is still running
      {104, 1, 1, 0, 0, 0, 0, 0},  // second 103 only
      {105, 1, 1, 1, 0, 0, 0, 0},
      {74, 2, 0, 0, 0, 0, 0, 0},   // slot 10 (second 74) still holds second 10: not counted
      {11, 1, 1, 1, 0, 0, 0, 0},   // second 10 itself
  };
  for (const WindowRow& r : rows) {
    const PhaseWindow w = profiler_window(r.now, r.window);
    EXPECT_EQ(w.samples, r.samples) << r.now << "/" << r.window;
    EXPECT_EQ(w.interp, r.interp) << r.now << "/" << r.window;
    EXPECT_EQ(w.native, r.native) << r.now << "/" << r.window;
    EXPECT_EQ(w.statik, r.statik) << r.now << "/" << r.window;
    EXPECT_EQ(w.gpu, r.gpu) << r.now << "/" << r.window;
    EXPECT_EQ(w.exc, r.exc) << r.now << "/" << r.window;
  }
  // A sample 64 seconds later reuses the slot of second 10 and starts it afresh.
  profiler_sample(74'000, 3, false);
  // Second 74 modulo 64 is slot 10. The window shows the new sample alone, without the interpreter
  // sample from second 10.
  EXPECT_EQ(profiler_window(75, 1).samples, 1u);
  EXPECT_EQ(profiler_window(75, 1).interp, 0u);
  // The running totals do not shrink when a slot is reused: seven samples and the late one make 8,
  // and three of them were in phase 1.
  EXPECT_EQ(profiler_state().total.load(), 8u);
  EXPECT_EQ(profiler_state().interp_total.load(), 3u);
  profiler_reset();
}

TEST(SamplingProfiler, HistogramAndHostProfile) {
  profiler_reset();
  ProfilerHistogram& h = profiler_state().static_hist;
  // Address 0 marks a free slot, so it can never be a key of its own.
  profiler_histogram_add(h, 0);  // never counted
  // (a / 4) * 2481 modulo 4096 is the same for a = 4 * (1 + 4096 k): seventeen addresses on one run of 16 slots.
  for (uint32_t k = 0; k < 17; ++k) profiler_histogram_add(h, 4u * (1u + 4096u * k));
  // An address already in the table is still found when its run is full, so its count rises to 2
  // and nothing more is dropped.
  profiler_histogram_add(h, 4u);
  uint32_t used = 0;
  uint64_t first = 0;
  for (uint32_t i = 0; i < kProfilerHistogramSlots; ++i) {
    used += h.address[i].load() != 0;
    if (h.address[i].load() == 4u) first = h.count[i].load();
  }
  EXPECT_EQ(used, 16u);
  EXPECT_EQ(first, 2u);
  EXPECT_EQ(h.dropped.load(), 1u);
  HostProfileEntry e{};
  // With no profile recorded each index has to return 0, including the largest 64-bit value, where
  // adding to the index would wrap round.
  for (uint64_t index : {0ull, 1ull, 65535ull, ~0ull}) EXPECT_EQ(host_profile_entry(index, &e), 0);
  EXPECT_EQ(host_profile_count(), 0u);
  profiler_reset();
}

}  // namespace
