// The debug commands over the performance instruments: the hot tables' order among equal counts, the cycle
// profiler grouped by a column within a frame window, the GPU timeline's window, the presented-image ring written
// as PNG (read back by Pillow), the launch timings through the host operations, the presentation logs without a
// renderer or host (empty) and their entries' layout.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/launch_stage.h"
#include "core/cpu_context.h"
#include "core/trace_rings.h"
#include "debug_port_run.h"
#include "diag/debug_port/profiler.h"
#include "diag/debug_port_host.h"
#include "diag/present_images.h"
#include "gpu/renderer_services.h"
#include "python_judge.h"
#include "work_folder.h"

namespace fs = std::filesystem;

namespace {

class TimingCommands : public testing::Test {
 protected:
  void SetUp() override {
    profiler_reset();
    gcp_reset();
    gpu_timeline_reset();
    present_image_reset();
    dbg_test_context(&ctx_, 0);
  }
  void TearDown() override {
    dbg_cpu_context = nullptr;
    dbg_frame_counter = 0;
    debug_port_host = DebugPortHost{};
  }
  CpuContext ctx_{};
};

TEST_F(TimingCommands, EmptyInstrumentsAnswerTheirWholeReply) {
  // The rows for present_image_ring_get separate two failures: a path alone or a frame alone is an
  // incomplete request, while frame 3 with a path is complete but finds no image in the empty
  // ring. Without a "key", gcp_ring answers with its totals only and no "top" list. The period is
  // taken from gcp_period() so that the row holds whatever its value.
  const CommandRow rows[] = {
      {R"({"cmd":"starv_ring","id":1,"count":5000})",
       "{\"id\":1,\"ok\":true,\"total\":0,\"returned\":0,\"entries\":[]}\n"},
      {R"({"cmd":"vk_perf","id":2})", "{\"id\":2,\"ok\":true,\"vk_perf\":[]}\n"},
      {R"({"cmd":"gpu_timeline","id":3})",
       "{\"id\":3,\"ok\":true,\"total\":0,\"frames\":[0,0],\"events\":[],\"truncated\":false}\n"},
      {R"({"cmd":"gpu_timeline","id":4,"from":10,"to":5})", "{\"id\":4,\"ok\":false,\"error\":\"to < from\"}\n"},
      {R"({"cmd":"present_ring","id":5,"n":9})", "{\"id\":5,\"ok\":true,\"total\":0,\"events\":[]}\n"},
      {R"({"cmd":"gl_coh_ring","id":6})", "{\"id\":6,\"ok\":true,\"total\":0,\"events\":[]}\n"},
      {R"({"cmd":"render_thread","id":7})", "{\"id\":7,\"ok\":true,\"active\":0}\n"},
      {R"({"cmd":"frame_gen","id":8})", "{\"id\":8,\"ok\":true,\"enabled\":0}\n"},
      {R"({"cmd":"host_launch_timings","id":9,"count":3})",
       "{\"id\":9,\"ok\":true,\"clock\":\"steady_us\",\"nested_durations_overlap\":true,\"capacity\":256,"
       "\"total\":0,\"overwritten\":0,\"entries\":[]}\n"},
      {R"({"cmd":"present_image_ring_get","id":10,"path":"x.png"})",
       "{\"id\":10,\"ok\":false,\"error\":\"need frame or sequence and path\"}\n"},
      {R"({"cmd":"present_image_ring_get","id":11,"frame":3})",
       "{\"id\":11,\"ok\":false,\"error\":\"need frame or sequence and path\"}\n"},
      {R"({"cmd":"present_image_ring_get","id":12,"frame":3,"path":"x.png"})",
       "{\"id\":12,\"ok\":false,\"error\":\"image not in presented-image ring\"}\n"},
      {R"({"cmd":"phase_hot","id":13,"set":"s"})",
       "{\"id\":13,\"ok\":true,\"set\":\"static\",\"phase_samples_total\":0,\"hash_drops\":0,\"top\":[]}\n"},
      {R"({"cmd":"gcp_ring","id":14})",
       "{\"id\":14,\"ok\":true,\"period\":" + std::to_string(gcp_period()) +
           ",\"total\":0,\"capacity\":524288,\"oldest_frame\":0,\"newest_frame\":0,\"oldest_cycle\":0,"
           "\"newest_cycle\":0}\n"},
  };
  for (const CommandRow& r : rows) EXPECT_EQ(run(r.line), r.reply) << r.line;
  // The reply holds a clock reading, so the text before and after that number is compared
  // separately.
  const std::string now = run(R"({"cmd":"gl_present_ring","id":15})");
  EXPECT_EQ(now.rfind("{\"id\":15,\"ok\":true,\"total\":0,\"now_ms\":", 0), 0u) << now;
  EXPECT_NE(now.find(",\"events\":[]}\n"), std::string::npos) << now;
}

// Small logs of five entries each, with entry 1 no longer kept: the layout of each entry, the kind names ("?" past
// the tables, and for the coherence kind 0), the window of the newest "n" and the coherence log's "frame_min".
constexpr uint64_t kLogTotal = 5;
// Returning 0 for index 1 leaves a hole inside the log, which the listing has to step over without
// ending there. Frames are 10 + index, so entry 3 is frame 13.
int32_t fake_coherence(uint64_t index, CoherenceEntry* out) {
  if (index == 1 || index >= kLogTotal) return 0;
  // Indexed by log position; the value for entry 1 is a filler, as that index has already
  // returned.
  const uint8_t kinds[] = {0, 0, 3, 11, 12};
  *out = CoherenceEntry{static_cast<uint32_t>(10 + index), kinds[index], 0, -1, 2, 1023, 511, 0};
  return 1;
}
// The reply regroups these fields, and the -2 is listed as an unsigned 16-bit number, 65536 - 2 =
// 65534.
int32_t fake_probe(uint64_t index, PresentProbeRecord* out) {
  if (index == 1 || index >= kLogTotal) return 0;
  const uint8_t paths[] = {0, 0, 1, 5, 6};
  *out = PresentProbeRecord{static_cast<uint32_t>(20 + index), 1000u + static_cast<uint32_t>(index), paths[index], 1,
                            2, 3, -2, -4, 8, 320, 240, 0, 0, 640, 480, 9, 8, 7, 1};
  return 1;
}
// The reply's columns follow another order than the fields here: 426 comes before 320 and 240, and
// 53 after -7. The differing numbers make an exchanged column visible.
bool fake_present(uint64_t index, PresentRingEntry* out) {
  if (index == 1 || index >= kLogTotal) return false;
  const uint8_t kinds[] = {0, 0, 2, 3, 4};
  *out = PresentRingEntry{static_cast<uint32_t>(30 + index), 320, 240, 426, 53, kinds[index], 1, 1, 0, -7, 60, 12,
                          1};
  return true;
}

TEST_F(TimingCommands, PresentationLogsListTheirNewestEntries) {
  RendererServices logs{};
  logs.coh_total = [] { return kLogTotal; };
  logs.coh_get = fake_coherence;
  logs.pres_total = [] { return kLogTotal; };
  logs.pres_get = fake_probe;
  renderer_services_install(&logs);
  debug_port_host.present_ring_count = [] { return kLogTotal; };
  debug_port_host.present_ring_get = fake_present;
  // The window counts log positions and not entries found: "n" 4 of 5 covers positions 1 to 4, and
  // as 1 is gone three entries come back, with entry 0 not brought in to fill the gap. "n" 5 does
  // reach entry 0. A "frame_min" of 13 drops frames 10 and 12 and keeps 13 itself.
  const CommandRow rows[] = {
      {R"({"cmd":"gl_coh_ring","id":1,"n":4})",
       "{\"id\":1,\"ok\":true,\"total\":5,\"events\":[[2,12,\"copy_src\",-1,2,1023,511],[3,13,\"diff\",-1,2,1023,511],"
       "[4,14,\"?\",-1,2,1023,511]]}\n"},
      {R"({"cmd":"gl_coh_ring","id":2,"frame_min":13})",
       "{\"id\":2,\"ok\":true,\"total\":5,\"events\":[[3,13,\"diff\",-1,2,1023,511],[4,14,\"?\",-1,2,1023,511]]}\n"},
      {R"({"cmd":"gl_coh_ring","id":3,"n":5})",
       "{\"id\":3,\"ok\":true,\"total\":5,\"events\":[[0,10,\"?\",-1,2,1023,511],[2,12,\"copy_src\",-1,2,1023,511],"
       "[3,13,\"diff\",-1,2,1023,511],[4,14,\"?\",-1,2,1023,511]]}\n"},
      {R"({"cmd":"present_ring","id":4,"n":3})",
       "{\"id\":4,\"ok\":true,\"total\":5,\"events\":[[2,32,\"wide\",426,320,240,1,0,1,-7,53,60,12,1],"
       "[3,33,\"canonical\",426,320,240,1,0,1,-7,53,60,12,1],[4,34,\"?\",426,320,240,1,0,1,-7,53,60,12,1]]}\n"},
  };
  for (const CommandRow& r : rows) EXPECT_EQ(run(r.line), r.reply) << r.line;
  const std::string probes = run(R"({"cmd":"gl_present_ring","id":5,"n":3})");
  // Comparison starts at the events, past the changing "now_ms" value.
  const size_t events = probes.find(",\"events\":");
  ASSERT_NE(events, std::string::npos) << probes;
  EXPECT_EQ(probes.rfind("{\"id\":5,\"ok\":true,\"total\":5,\"now_ms\":", 0), 0u) << probes;
  EXPECT_EQ(probes.substr(events),
            ",\"events\":[[2,22,\"wide\",1002,[-4,8,320,240],[0,0,640,480],[1,2,3],65534,[9,8,7,1]],"
            "[3,23,\"stereo\",1003,[-4,8,320,240],[0,0,640,480],[1,2,3],65534,[9,8,7,1]],"
            "[4,24,\"?\",1004,[-4,8,320,240],[0,0,640,480],[1,2,3],65534,[9,8,7,1]]]}\n");
  // Tear-down does not remove the renderer services, and other tests expect these logs to be
  // empty.
  renderer_services_install(nullptr);
}

// Equal counts keep the lower slot first; a full list drops the smallest; only "s..." selects the static set.
TEST_F(TimingCommands, PhaseHotOrdersBySamples) {
  ProfilerState& p = profiler_state();
  const uint32_t addresses[] = {0x80010000u, 0x80020000u, 0x80030000u, 0x80040000u};
  const int hits[] = {2, 5, 2, 1};
  for (int i = 0; i < 4; ++i) {
    for (int n = 0; n < hits[i]; ++n) profiler_histogram_add(p.native_hist, addresses[i]);
  }
  // The total is stored by hand as the sum of the hits, 2 + 5 + 2 + 1 = 10. The shares are divided
  // by it, so 5 samples give 0.5000.
  p.native_total.store(10);
  uint32_t slot[4];
  // Looks up where each address landed in the table. The search has no other end than finding the
  // address, so it depends on the additions above having stored all four.
  for (int i = 0; i < 4; ++i) {
    for (slot[i] = 0; p.native_hist.address[slot[i]].load() != addresses[i]; ++slot[i]) {}
  }
  // The two addresses with 2 samples each are told apart by slot alone, and the slot depends on
  // the table's placement. The expected order is therefore built from the slots found.
  const bool first_lower = slot[0] < slot[2];
  const std::string a = first_lower ? "0x80010000" : "0x80030000";
  const std::string b = first_lower ? "0x80030000" : "0x80010000";
  const std::string expected =
      "{\"id\":1,\"ok\":true,\"set\":\"native\",\"phase_samples_total\":10,\"hash_drops\":0,"
      "\"top\":[{\"addr\":\"0x80020000\",\"samples\":5,\"share\":0.5000},{\"addr\":\"" +
      a + "\",\"samples\":2,\"share\":0.2000},{\"addr\":\"" + b + "\",\"samples\":2,\"share\":0.2000}]}\n";
  // Neither an unknown set name nor a missing one is an error: both give the native set. With
  // "top" 3 the address with a single sample falls off the list.
  EXPECT_EQ(run(R"({"cmd":"phase_hot","id":1,"top":3,"set":"other"})"), expected);
  EXPECT_EQ(run(R"({"cmd":"phase_hot","id":1,"top":3})"), expected);
}

// Rows of frames 1..4 with ra and fn set per frame; the window [2,3] groups only those two frames' rows.
TEST_F(TimingCommands, CycleProfilerGroupsWithinTheWindow) {
  // Frame f gets f rows of weight 10 at cycles from 100 * f, hence 1 + 2 + 3 + 4 = 10 rows between
  // cycles 100 and 403. The product for ra wraps at 32 bits: frame 2 gives 0x00002000 and frame 3
  // gives 0x80003000. The four values still differ, which is what the grouping needs.
  for (uint32_t frame = 1; frame <= 4; ++frame) {
    dbg_frame_counter = frame;
    ctx_.gpr[31] = 0x80001000u * frame;
    for (uint32_t n = 0; n < frame; ++n) gcp_sample(100 * frame + n, 10);
  }
  const std::string base = "{\"id\":1,\"ok\":true,\"period\":" + std::to_string(gcp_period()) +
                           ",\"total\":10,\"capacity\":524288,\"oldest_frame\":1,\"newest_frame\":4,"
                           "\"oldest_cycle\":100,\"newest_cycle\":403";
  // Frames 2 and 3 hold 2 + 3 = 5 rows of weight 50. Frame 3 has the larger group, 30 of 50, so
  // its ra is the one left by "top" 1 with a share of 0.6000.
  EXPECT_EQ(run(R"({"cmd":"gcp_ring","id":1,"key":"ra","frame_lo":2,"frame_hi":3,"top":1})"),
            base +
                ",\"key\":\"ra\",\"rows\":5,\"weight\":50,\"drops\":0,\"top\":[{\"addr\":\"0x80003000\","
                "\"weight\":30,\"share\":0.6000}]}\n");
  // Without "frame_hi" the window runs to the newest frame, here frame 4 alone with 4 rows of
  // weight 10. They all fall into one group at address 0, whose share is therefore 1.
  EXPECT_EQ(run(R"({"cmd":"gcp_ring","id":1,"key":"x","frame_lo":4})"),
            base +
                ",\"key\":\"x\",\"rows\":4,\"weight\":40,\"drops\":0,\"top\":[{\"addr\":\"0x00000000\","
                "\"weight\":40,\"share\":1.0000}]}\n");
}

TEST_F(TimingCommands, GpuTimelineWindowDefaultsToTheLastEightFrames) {
  for (uint32_t frame = 0; frame < 12; ++frame) {
    dbg_frame_counter = frame;
    gpu_timeline_record(1, frame, 0);
  }
  // With neither "from" nor "to" the window ends at the newest frame, 11, and starts at 11 - 7 =
  // 4. The total and the frame range still cover all twelve events recorded.
  const std::string reply = run(R"({"cmd":"gpu_timeline","id":2})");
  EXPECT_EQ(reply.rfind("{\"id\":2,\"ok\":true,\"total\":12,\"frames\":[0,11],\"events\":[[4,", 0), 0u) << reply;
  EXPECT_NE(reply.find(",11,\"vblank\",11,0]],\"truncated\":false}\n"), std::string::npos) << reply;
}

// The totals are written before the buffer is looked at, so a call with a null buffer or a maximum
// of 0 still learns them. They fit a ring of 256 that has taken 300 entries: 300 - 256 = 44
// overwritten.
uint32_t fake_launch_copy(LaunchTimingEntry* out, uint32_t max, uint64_t* total, uint64_t* overwritten) {
  *total = 300;
  *overwritten = 44;
  if (out == nullptr || max == 0) return 0;
  // Fields not set below must read as zero or empty text, as the expected reply lists them.
  std::memset(out, 0, sizeof *out);
  out->seq = 300;
  out->scope_id = 9;
  out->stage = LAUNCH_STAGE_DISC_HASH;
  out->ok = 1;
  // The tab and the quote must be escaped for the reply to remain valid JSON.
  std::snprintf(out->label1, sizeof out->label1, "pack\tone\"");
  return 1;
}

TEST_F(TimingCommands, LaunchTimingsComeThroughTheHostOperations) {
  DebugPortHost ops;
  ops.launch_timings_copy = fake_launch_copy;
  debug_port_host = ops;
  EXPECT_EQ(run(R"({"cmd":"host_launch_timings","id":3,"count":1000})"),
            "{\"id\":3,\"ok\":true,\"clock\":\"steady_us\",\"nested_durations_overlap\":true,\"capacity\":256,"
            "\"total\":300,\"overwritten\":44,\"entries\":[{\"seq\":300,\"scope_id\":9,\"parent_id\":0,"
            "\"stage\":\"disc_hash\",\"start_us\":0,\"duration_us\":0,\"ok\":1,\"package\":\"pack\\u0009one\\\"\","
            "\"feature\":\"\",\"labels_truncated\":0}]}\n");
}

TEST_F(TimingCommands, PresentedImagesWrittenAsPng) {
  if (!present_image_ring_init()) GTEST_SKIP() << "present-image ring switched off";
  // Three pixels of four bytes make a row of 12 bytes, the value passed with the width below. Red
  // 0xF8 has its low three bits clear, so five bits hold it without loss: 31 * 8 = 248.
  std::vector<uint8_t> rgba(4 * 3 * PRESENT_IMAGE_LINES, 0);
  for (size_t i = 0; i < rgba.size(); i += 4) rgba[i] = 0xF8;  // red, kept as 5:6:5 (248 read back)
  present_image_push(7, rgba.data(), 3, 12, false);
  present_image_push(8, rgba.data(), 3, 12, false);
  const DbgWorkFolder folder("cv_present");
  ASSERT_TRUE(folder.ok) << folder.error;
  const fs::path& work = folder.path;
  // A request by frame reports sequence -1, while the one by sequence below reports the frame it
  // found.
  EXPECT_EQ(run(R"({"cmd":"present_image_ring_get","id":1,"frame":8,"path":"by_frame.png"})"),
            "{\"id\":1,\"ok\":true,\"frame\":8,\"sequence\":-1,\"width\":3,\"height\":120}\n");
  int32_t lo = 0;
  int32_t hi = 0;
  // The sequence numbers are asked for instead of assumed; the lowest belongs to frame 7, which
  // was pushed first.
  present_image_seq_range(&lo, &hi);
  const std::string by_seq =
      run(R"({"cmd":"present_image_ring_get","id":2,"sequence":)" + std::to_string(lo) + R"(,"path":"by_seq.png"})");
  EXPECT_EQ(by_seq,
            "{\"id\":2,\"ok\":true,\"frame\":7,\"sequence\":" + std::to_string(lo) + ",\"width\":3,\"height\":120}\n");
  // Frame 8 is in the ring, so the failure comes from the absolute path: pictures are written
  // under relative names only.
  EXPECT_EQ(run(R"({"cmd":"present_image_ring_get","id":3,"frame":8,"path":"/tmp/abs.png"})"),
            "{\"id\":3,\"ok\":false,\"error\":\"png write failed\"}\n");
  const std::string stats = run(R"({"cmd":"present_image_ring_stats","id":4})");
  EXPECT_EQ(stats,
            "{\"id\":4,\"ok\":true,\"oldest\":7,\"newest\":8,\"count\":2,\"oldest_sequence\":" + std::to_string(lo) +
                ",\"newest_sequence\":" + std::to_string(hi) + ",\"frozen\":0,\"capacity\":600,\"height\":120}\n");
  // The replies are checked by now, so a machine without Python skips only the reading of the
  // files. The pixel at (1, 60) lies in the middle of the 3 by 120 picture.
  if (python_available()) {
    const PythonResult seen = python_run(
        "import sys\nfrom PIL import Image\nfor p in sys.argv[1:]:\n  im = Image.open(p)\n"
        "  print(im.mode, im.size, im.getpixel((1, 60)))\n",
        (work / "by_frame.png").string() + " " + (work / "by_seq.png").string());
    ASSERT_TRUE(seen.ok) << seen.out;
    EXPECT_EQ(seen.out, "RGB (3, 120) (248, 0, 0)\nRGB (3, 120) (248, 0, 0)");
  }
}

}  // namespace
