// Autocapture and preservation: when snapshots are written and handed to the compiler, on an injected frame
// counter and clock.
#include <zlib.h>

#include <vector>

#include "overlay/overlay_host.h"
#include "capture_test_util.h"
#include "core/guest_dispatch.h"
#include "overlay/native_dispatch.h"
#include "overlay/native_internal.h"
#include "wait_until.h"

namespace {

struct FakeCompiler {
  static inline bool start_ok = true;
  static inline int starts = 0;
  static bool configured() { return true; }
  static bool start() {
    ++starts;
    return start_ok;
  }
  static inline bool busy_now = false;
  static bool busy() { return busy_now; }
  static void pump() {}
};
const OverlayCompilerOps kFake = {"gcc", FakeCompiler::configured, FakeCompiler::start, FakeCompiler::busy,
                                  FakeCompiler::pump};

class AutocaptureTest : public CaptureStoreTest {
 protected:
  void SetUp() override {
    overlay_native.c.dispatch_interp_fallback = 0;
    interp_instruction_count = 0;
    CaptureStoreTest::SetUp();
    overlay_autocapture_set_compiler(&kFake);
    FakeCompiler::start_ok = true;
    FakeCompiler::starts = 0;
    FakeCompiler::busy_now = false;
    saved_ops_ = overlay_host;
    saved_floor_ = overlay_region_floor;
    overlay_region_floor = 0x30000u;
  }
  void TearDown() override {
    CaptureStoreTest::TearDown();
    overlay_autocapture_set_compiler(nullptr);
    overlay_host = saved_ops_;
    overlay_region_floor = saved_floor_;
  }
  // The host frame counter the store path reads.
  static inline uint64_t frame_now = 0;
  static uint64_t frame_now_fn() { return frame_now; }
  void inject_frames(uint64_t first) {
    frame_now = first;
    overlay_host.frame_count = frame_now_fn;
  }
  OverlayHost saved_ops_;
  uint32_t saved_floor_ = 0;
  // Ticks at `frame` (clock held at 0) until no write is in flight: the writer thread takes what the disc and
  // the machine give it, so the ticks wait for it rather than for a number of tries.
  void tick_settled(uint64_t frame) {
    overlay_autocapture_tick_at(frame, 0);
    const bool settled = cvtest::wait_until([&] {
      const int state = overlay_autocapture_write_state().write_state;
      if (state == 0) return true;
      if (state == 2) overlay_autocapture_tick_at(frame, 0);  // takes the finished write
      return overlay_autocapture_write_state().write_state == 0;
    });
    ASSERT_TRUE(settled) << "the snapshot writer never finished";
  }
};

TEST_F(AutocaptureTest, PressureThresholdDecidesTheCapture) {
  struct Row {
    uint64_t dispatches, instructions;
    bool writes;
  };
  const Row rows[] = {{127, 99999, false}, {128, 0, true}, {0, 100000, true}, {127, 0, false}};
  overlay_autocapture_set_enabled(true);
  uint64_t frame = 1000;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.dispatches);
    code_exec_mark_interp(0x40000u, 4);
    frame += 100000;  // past the sampling interval and every spacing
    overlay_native.c.dispatch_interp_fallback += row.dispatches;
    interp_instruction_count += row.instructions;
    overlay_autocapture_tick_at(frame, 0);
    EXPECT_STREQ(overlay_autocapture_gate_name(), "none");
    EXPECT_EQ(overlay_autocapture_stats().last_pressure, row.dispatches);
    EXPECT_EQ(overlay_autocapture_last_insns(), row.instructions);
    EXPECT_EQ(overlay_autocapture_write_state().write_state != 0, row.writes);
    EXPECT_EQ(code_exec_test(CODE_EXEC_INTERP, 0x40000u), !row.writes) << "a started write clears the bitmaps";
    tick_settled(frame);
  }
  // Within the sampling interval nothing is sampled.
  overlay_autocapture_tick_at(frame + 10, 0);
  EXPECT_STREQ(overlay_autocapture_gate_name(), "interval");
  overlay_autocapture_set_enabled(false);
  overlay_autocapture_tick_at(frame + 1000, 0);
  EXPECT_STREQ(overlay_autocapture_gate_name(), "disabled");
}

TEST_F(AutocaptureTest, FutileHandOversBackOffToTheCap) {
  overlay_autocapture_set_enabled(true);
  code_exec_mark_interp(0x40000u, 4);
  uint64_t frame = 1000;
  uint32_t multiplier = 0, futile = 0;
  for (int i = 0; i < 40 && futile < 10; ++i) {
    uint64_t next = 0, unused = 0;
    overlay_autocapture_next_allowed(&next, &unused);
    frame = std::max(frame + 120, next);
    overlay_native.c.dispatch_interp_fallback += 1000;
    tick_settled(frame);
    overlay_autocapture_backoff(&multiplier, &futile);
  }
  ASSERT_EQ(futile, 10u);
  EXPECT_EQ(multiplier, 128u);
  uint64_t next = 0, next_ms = 0;
  overlay_autocapture_next_allowed(&next, &next_ms);
  EXPECT_EQ(next - frame, 38400u);
  EXPECT_EQ(next_ms, 128u * 5000);
  // The first snapshot (the code) and the first empty one started runs; the rest were futile.
  EXPECT_EQ(overlay_autocapture_stats().triggers, 2u);
}

TEST_F(AutocaptureTest, RefusedStartRetriesOnTheFrameSchedule) {
  overlay_autocapture_set_enabled(true);
  FakeCompiler::start_ok = false;
  code_exec_mark_interp(0x40000u, 4);
  overlay_native.c.dispatch_interp_fallback += 1000;
  tick_settled(500);
  EXPECT_TRUE(overlay_autocapture_write_state().handover_pending);
  EXPECT_EQ(overlay_autocapture_write_state().handover_attempts, 1u);
  overlay_autocapture_tick_at(505, 0);
  EXPECT_EQ(FakeCompiler::starts, 1) << "the next attempt waits 6 frames";
  overlay_autocapture_tick_at(506, 0);
  EXPECT_EQ(FakeCompiler::starts, 2);
  EXPECT_STREQ(overlay_autocapture_gate_name(), "provider-pending");
}

TEST_F(AutocaptureTest, DeviceLoadsNoteAndPreserve) {
  overlay_capture_history_init(true, nullptr, "DEMO");
  overlay_capture_set_active(false);
  game_entry_set_reached(false);
  const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Before the game's entry: ignored, capture stays inactive.
  overlay_capture_note_load(0x50000u, 8, bytes);
  EXPECT_EQ(overlay_capture_pending_count(), 0u);
  EXPECT_FALSE(overlay_capture_active());
  game_entry_set_reached(true);
  overlay_capture_note_load(0x50000u, 8, bytes);
  EXPECT_TRUE(overlay_capture_active());
  const uint8_t other[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  overlay_capture_note_load(0x50000u, 8, other);
  EXPECT_EQ(overlay_capture_pending_count(), 1u) << "a repeated offset replaces its entry";
  EXPECT_EQ(overlay_capture_pending_crc(0x50000u, 8), static_cast<uint32_t>(crc32(0, other, 8))) << "zlib agrees";
  for (uint32_t i = 1; i < 4100; ++i) overlay_capture_note_load(0x50000u + 8 * i, 8, bytes);
  EXPECT_EQ(overlay_capture_pending_count(), 4096u) << "the 4097th distinct offset is dropped";
  // A load into pages never executed writes and clears nothing.
  code_exec_mark_interp(0x60000u, 4);
  overlay_capture_preserve_outgoing(0x70000u, 0x2000u);
  overlay_capture_writers_shutdown();
  EXPECT_EQ(read_file(dir_ + "/overlay_captures.json"), "");
  EXPECT_TRUE(code_exec_test(CODE_EXEC_INTERP, 0x60000u));
  // A load over executed code preserves it first, then clears its evidence.
  overlay_capture_preserve_outgoing(0x60000u | 0x80000000u, 0x100u);
  EXPECT_FALSE(code_exec_test(CODE_EXEC_INTERP, 0x60000u));
  overlay_capture_writers_shutdown();
  const std::string latest = read_file(dir_ + "/overlay_captures.json");
  EXPECT_NE(latest.find("\"executed_pcs\": [\"0x80060000\""), std::string::npos) << latest.substr(0, 300);
  EXPECT_NE(read_file(overlay_capture_addendum_path()).find("\"reason\":\"preserve-outgoing\""), std::string::npos);
}

TEST_F(AutocaptureTest, PreservationQueueIsBounded) {
  ASSERT_TRUE(overlay_capture_set_path((dir_ + "/missing/overlay_captures.json").c_str()));
  testing::internal::CaptureStderr();
  uint32_t longest = 0;
  for (int i = 0; i < 24; ++i) {
    code_exec_mark_interp(0x60000u, 4);
    overlay_capture_preserve_outgoing(0x60000u, 4);
    longest = std::max(longest, overlay_preserve_queue_length());
  }
  EXPECT_LE(longest, 16u);
  // The store becomes writable: the writer drains what is left at shutdown.
  ASSERT_TRUE(overlay_capture_set_path((dir_ + "/overlay_captures.json").c_str()));
  overlay_capture_writers_shutdown();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("corvaline: ERROR: could not preserve outgoing overlay evidence; discarding stale epoch\n"),
            std::string::npos);
  EXPECT_EQ(overlay_preserve_queue_length(), 0u);
  EXPECT_NE(read_file(dir_ + "/overlay_captures.json").find("0x80060000"), std::string::npos);
}

// A window spent compiling takes no capture, and what was interpreted in it counts in the next window.
TEST_F(AutocaptureTest, ABusyWindowKeepsItsCountsForTheNext) {
  overlay_autocapture_set_enabled(true);
  code_exec_mark_interp(0x40000u, 4);
  FakeCompiler::busy_now = true;
  overlay_native.c.dispatch_interp_fallback += 100;
  overlay_autocapture_tick_at(1000, 0);
  EXPECT_EQ(overlay_autocapture_write_state().write_state, 0);
  FakeCompiler::busy_now = false;
  overlay_native.c.dispatch_interp_fallback += 28;
  overlay_autocapture_tick_at(1120, 0);
  EXPECT_EQ(overlay_autocapture_stats().last_pressure, 128u);
  EXPECT_NE(overlay_autocapture_write_state().write_state, 0) << "100 + 28 dispatches: a capture";
  tick_settled(1120);
}

// CPU stores into executed pages (the title copying its next overlay over the last): a store over a word that
// ran in the overlay region preserves the whole run of executed pages around it before their evidence goes; a
// store into the page's data keeps the evidence; below the region floor, or by a device, nothing is preserved.
TEST_F(AutocaptureTest, StoresOverExecutedCodePreserveTheOutgoingOverlay) {
  struct Row {
    const char* what;
    uint32_t store;
    bool device;
    bool preserved, evidence_kept;
  };
  const Row rows[] = {
      {"over a word that ran", 0x80061004u, false, true, false},
      {"into the page's data", 0x80061800u, false, false, true},
      {"over a word below the region floor", 0x80021000u, false, false, false},
      {"by a device", 0x80061004u, true, false, false},
  };
  overlay_capture_history_init(true, nullptr, "DEMO");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const uint32_t page = (row.store & 0x1FF000u);
    code_exec_mark_interp(page - 0x1000u, 4);  // two executed pages in a row
    code_exec_mark_interp(page, 4);
    code_exec_mark_interp(page + 0x10u, 4);
    const std::string before = read_file(dir_ + "/overlay_captures.json");
    if (row.device) bus_device_store_begin(3, row.store & 0x1FFFFFu, 4, 0);
    bus_write32(row.store, 0x12345678u);
    if (row.device) bus_device_store_end();
    overlay_capture_writers_shutdown();
    const std::string latest = read_file(dir_ + "/overlay_captures.json");
    EXPECT_EQ(latest != before, row.preserved) << latest.substr(0, 300);
    if (row.preserved) {
      char pc[16];
      std::snprintf(pc, sizeof pc, "\"0x%08X\"", 0x80000000u | (page - 0x1000u));
      EXPECT_NE(latest.find(pc), std::string::npos) << "the page before, one run with the stored page";
      std::snprintf(pc, sizeof pc, "\"0x%08X\"", 0x80000000u | page);
      EXPECT_NE(latest.find(pc), std::string::npos);
      EXPECT_NE(latest.find("\"bytes_b64\""), std::string::npos);
      EXPECT_FALSE(code_exec_test(CODE_EXEC_INTERP, page - 0x1000u)) << "the whole run's evidence goes";
    }
    EXPECT_EQ(code_exec_test(CODE_EXEC_INTERP, page), row.evidence_kept);
    code_exec_clear_pages(0, 2047);
  }
  EXPECT_NE(read_file(overlay_capture_addendum_path()).find("\"reason\":\"preserve-outgoing\""), std::string::npos);
}

// Stores take at most a burst of preservations, then one per refill interval; a skipped one still clears.
TEST_F(AutocaptureTest, StorePreservationsComeInBursts) {
  inject_frames(5000);
  uint32_t stamp = 0;
  auto store_over_code = [this, &stamp] {
    bus_write32(0x80060100u, ++stamp);  // the page's data: each snapshot differs from the last
    code_exec_mark_interp(0x60000u, 4);
    const std::string before = read_file(dir_ + "/overlay_captures.json");
    bus_write32(0x80060000u, 0);
    EXPECT_FALSE(code_exec_test(CODE_EXEC_INTERP, 0x60000u));
    overlay_capture_writers_shutdown();
    return read_file(dir_ + "/overlay_captures.json") != before;
  };
  for (uint32_t i = 0; i < OVERLAY_STORE_PRESERVE_BURST; ++i) EXPECT_TRUE(store_over_code()) << i;
  EXPECT_FALSE(store_over_code()) << "the burst is spent";
  frame_now += OVERLAY_STORE_PRESERVE_REFILL - 1;
  EXPECT_FALSE(store_over_code());
  frame_now += 1;
  EXPECT_TRUE(store_over_code()) << "one came back";
  EXPECT_FALSE(store_over_code());
}

// A preserved snapshot with dispatched entries no native code serves goes to the compiler at the next tick; one
// with executed words alone (nothing to compile from) does not.
TEST_F(AutocaptureTest, PreservedEntriesAreHandedToTheCompiler) {
  overlay_autocapture_set_enabled(true);
  code_exec_mark_interp(0x60000u, 4);
  overlay_capture_preserve_outgoing(0x60000u, 4);
  overlay_capture_writers_shutdown();
  overlay_autocapture_tick_at(100, 0);
  EXPECT_EQ(FakeCompiler::starts, 0);
  code_exec_mark_interp(0x60000u, 4);
  note_dispatch(0x80060000u);
  overlay_capture_preserve_outgoing(0x60000u, 4);
  overlay_capture_writers_shutdown();
  overlay_autocapture_tick_at(101, 0);
  EXPECT_EQ(FakeCompiler::starts, 1);
  EXPECT_EQ(overlay_autocapture_stats().triggers, 1u);
  overlay_autocapture_tick_at(102, 0);
  EXPECT_EQ(FakeCompiler::starts, 1) << "handed over once";
}

// The debug port's commands: "autocompile_status" members as JSON Python reads (keys in order, values as the
// accessors give them), "autocompile_run" refused without a configured command, "overlay_capture_dump" writing
// all of RAM's evidence.
TEST_F(AutocaptureTest, DebugCommandsAnswerFromTheState) {
  overlay_autocapture_set_enabled(true);
  code_exec_mark_interp(0x40000u, 4);
  overlay_native.c.dispatch_interp_fallback += 300;
  tick_settled(1000);
  char members[8192];
  const size_t n = overlay_autocompile_status_members(members, sizeof members);
  ASSERT_GT(n, 0u);
  ASSERT_LT(n, sizeof members - 1);
  const std::string reply = std::string("{\"id\":7,\"ok\":true,") + members + "}\n";
  write_file(dir_ + "/reply.json", reply);
  write_file(dir_ + "/check.py", R"(import json, sys
r = json.load(open(sys.argv[1]))
keys = ['id', 'ok', 'autocapture_enabled', 'triggers', 'futile_skips', 'backoff_mult', 'last_pressure',
        'last_insns_pressure', 'autocapture', 'compile']
assert list(r) == keys, list(r)
assert list(r['autocapture']) == ['wedged', 'gate', 'ms_since_sample', 'capture_active', 'write_state',
                                  'write_job_pending', 'write_job_attempts', 'provider_pending',
                                  'provider_attempts'], list(r['autocapture'])
assert r['autocapture_enabled'] == 1 and r['triggers'] == 1 and r['last_pressure'] == 300, r
assert r['autocapture']['wedged'] == 0 and r['autocapture']['gate'] == 'write-join', r
assert r['autocapture']['capture_active'] == 1 and r['backoff_mult'] == 1, r
assert list(r['compile'])[:4] == ['degraded', 'degraded_reason', 'configured', 'state'], r['compile']
)");
  EXPECT_EQ(run_python(dir_ + "/check.py", "'" + dir_ + "/reply.json'"), "") << reply;
  const char* backend = nullptr;
  EXPECT_FALSE(overlay_autocompile_run_request(&backend)) << "no command configured";
  EXPECT_STREQ(backend, "gcc");
  code_exec_mark_interp(0x60000u, 4);
  EXPECT_EQ(overlay_capture_dump_request(), 0u);
  EXPECT_NE(read_file(dir_ + "/overlay_captures.json").find("\"0x80060000\""), std::string::npos);
}

}  // namespace
