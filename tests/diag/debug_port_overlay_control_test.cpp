// The overlay loader's control commands: the native-code interrupt policy and the event granularity as their
// owners then hold them, the probe's arming, the call log written beneath the working folder only, and the
// status replies parsed by Python's json.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/machine_fixture.h"
#include "core/timing.h"
#include "debug_port_run.h"
#include "overlay/host_table.h"
#include "overlay/native_dispatch.h"
#include "python_judge.h"
#include "work_folder.h"

namespace {

// Drives the overlay control commands with run() and checks each effect twice: in the reply text
// and in the settings that the interrupt policy and the cycle clock then hold. Those settings are
// process-wide, so the fixture puts suppression, rate and granularity back after each test. The
// call log test works inside a temporary working folder, and the status test hands its replies to
// Python because their values are not fixed.
class OverlayControlCommands : public Machine {
 protected:
  void TearDown() override {
    overlay_irq_configure(false, 0);
    cycle_clock.conservative = false;
    // Comes after the flag is cleared, so that the refresh works from the restored value.
    timing_refresh_charge_path();
  }
};

TEST_F(OverlayControlCommands, PolicySwitches) {
  struct Row {
    const char* line;
    std::string reply;
    uint32_t suppress, rate;
    bool conservative;
  };
  // The rows build on each other: suppression from the first row is still on in the two rate rows,
  // where n=0 is raised to 1 and n=7 is kept. The mode is matched by exact case, so "Conservative"
  // selects normal, and a missing mode changes nothing. The probe address loses its segment bits,
  // 0x80123450 becoming 0x00123450.
  const Row rows[] = {
      {R"({"cmd":"overlay_irq_suppress_on","id":1})", "{\"id\":1,\"ok\":true,\"irq_suppress\":1}\n\n", 1, 0, false},
      {R"({"cmd":"overlay_irq_ratelimit","id":2,"n":0})",
       "{\"id\":2,\"ok\":true,\"irq_suppress\":1,\"ratelimit\":1}\n\n", 1, 1, false},
      {R"({"cmd":"overlay_irq_ratelimit","id":3,"n":7})",
       "{\"id\":3,\"ok\":true,\"irq_suppress\":1,\"ratelimit\":7}\n\n", 1, 7, false},
      {R"({"cmd":"overlay_irq_suppress_off","id":4})",
       "{\"id\":4,\"ok\":true,\"irq_suppress\":0,\"was_suppressed\":0}\n\n", 0, 0, false},
      {R"({"cmd":"overlay_native_event_granularity","id":5,"mode":"conservative"})",
       "{\"id\":5,\"ok\":true,\"event_granularity\":\"conservative\"}\n\n", 0, 0, true},
      {R"({"cmd":"overlay_native_event_granularity","id":6,"mode":"Conservative"})",
       "{\"id\":6,\"ok\":true,\"event_granularity\":\"normal\"}\n\n", 0, 0, false},
      {R"({"cmd":"overlay_native_event_granularity","id":7})",
       "{\"id\":7,\"ok\":false,\"error\":\"missing mode (conservative|normal)\"}\n", 0, 0, false},
      {R"({"cmd":"overlay_cps_probe","id":8,"addr":"0x80123450"})",
       "{\"id\":8,\"ok\":true,\"probe_pc\":\"0x00123450\",\"count\":0,\"chosen_addr\":\"0x00000000\",\"ci\":-2,"
       "\"chosen_nranges\":-1,\"cands_in_range\":0,\"crc_matched\":-1,\"outcome\":-1}\n\n",
       0, 0, false},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(run(r.line), r.reply) << r.line;
    const OverlayIrqSettings s = overlay_irq_settings();
    EXPECT_EQ(s.suppress != 0 ? 1u : 0u, r.suppress) << r.line;
    // The rate is compared only while suppression is on; the zeros in the other rows are not
    // checked.
    if (r.suppress != 0) {
      EXPECT_EQ(s.rate, r.rate) << r.line;
    }
    EXPECT_EQ(cycle_clock.conservative, r.conservative) << r.line;
  }
  // Without "addr" the probe keeps what was armed.
  EXPECT_NE(run(R"({"cmd":"overlay_cps_probe","id":9})").find("\"probe_pc\":\"0x00123450\""), std::string::npos);
}

TEST_F(OverlayControlCommands, CallLogStaysBeneathTheWorkingFolder) {
  DbgWorkFolder folder("overlay_fp");
  ASSERT_TRUE(folder.ok) << folder.error;
  // Position 8 is right behind the id member, so the refusal has to be the reply's first
  // statement. An absolute path and a climb out of the folder are both refused.
  EXPECT_EQ(run(R"({"cmd":"overlay_fp_dump","id":1,"path":"/tmp/fp.json"})").find("\"ok\":false"), 8u);
  EXPECT_EQ(run(R"({"cmd":"overlay_fp_dump","id":2,"path":"../fp.json"})").find("\"ok\":false"), 8u);
  // Without a path the log gets its default name in the working folder, and an empty log still
  // produces a file.
  const std::string reply = run(R"({"cmd":"overlay_fp_dump","id":3})");
  EXPECT_NE(reply.find("overlay_fp.json\",\"entries\":0}"), std::string::npos) << reply;
  EXPECT_TRUE(std::filesystem::exists(folder.path / "overlay_fp.json"));
}

TEST_F(OverlayControlCommands, StatusRepliesParse) {
  const std::string replies = run(R"({"cmd":"overlay_loader_status","id":1})") +
                              run(R"({"cmd":"autocompile_status","id":2})") +
                              run(R"({"cmd":"overlay_capture_dump","id":3})");
  if (!python_available()) GTEST_SKIP() << "no python3";
  const PythonResult seen = python_run_on_text(
      "import json, sys\nfor l in open(sys.argv[1]):\n  if not l.strip(): continue\n  o = json.loads(l)\n"
      "  print(o['id'], o['ok'], [k for k in ('cache_dir', 'image_warm_pending', 'compile', 'capture_entries') "
      "if k in o])\n",
      replies);
  ASSERT_TRUE(seen.ok) << seen.out;
  // Only the names of the keys found are printed, so the test does not depend on their values.
  EXPECT_EQ(seen.out, "1 True ['cache_dir', 'image_warm_pending']\n2 True ['compile']\n3 True ['capture_entries']");
}

}  // namespace
