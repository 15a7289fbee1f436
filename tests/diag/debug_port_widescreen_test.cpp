// The debug commands over the widescreen engine and the GTE's widescreen settings: the refusals and fixed
// replies as one table, the settings each command leaves in the engine, and the replies that carry the engine's
// own JSON read by Python's json.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/machine_fixture.h"
#include "core/trace_rings.h"
#include "debug_port_run.h"
#include "diag/debug_port/confined_file.h"
#include "gpu/widescreen.h"
#include "gpu/widescreen_handover.h"
#include "gte/gte.h"
#include "python_judge.h"

namespace fs = std::filesystem;

namespace {

// Checks the widescreen commands from two sides: by the text of their replies, and by asking the
// engine or the GTE afterwards what it now holds. Those settings are process-wide and survive a
// test, so TearDown puts back the ones that the commands change, and the fixed replies depend on
// starting from these values. The census test also changes the process's working folder and the
// root that output files are confined to.
class WidescreenCommands : public Machine {
 protected:
  void SetUp() override {
    Machine::SetUp();
    // A frame number other than zero, so that the ws_tag_stats reply can be seen to carry the
    // debug frame counter and not a default.
    dbg_frame_counter = 77;
  }
  void TearDown() override {
    dbg_frame_counter = 0;
    // Here -1 clears the forced margin, as it does in the ws_margin command; 0 would force a
    // margin of zero.
    ws_set_margin_override(-1);
    ws_set_tag_rects(false);
    ws_set_draw_selection(0, 0, 0, 0);
    ws_backdrop_stretch_set(1, 0);
    // A ratio of 4 to 3 is the setting that means no squash.
    gte_set_squash_ratio(4, 3);
    // The ratio matters even with the dome off: the row that sends only "on":0 expects 16 and 9 in
    // its reply.
    gte_set_dome(false, 16, 9);
    gte_dome_probe_arm(false, 0);
    // The census is left on because one of the rows below switches it off.
    ws_census_enable(1);
    ws_set_backdrop_mode(0);
    ws_handover_reset();
  }
};

// The rows run in order and build on one another, since a command that omits a value keeps or
// reports the one set before. Moving, adding or dropping a row can therefore change the replies of
// later ones.
TEST_F(WidescreenCommands, RefusalsAndFixedReplies) {
  // Inputs are normalised before they are stored. A tag_rects of 5 becomes 1, the address
  // 0xA0012345 loses its top bits and reads 00012345, and the clut 0x12345 keeps its low 16 bits,
  // 2345. A ws_dome without "on" switches the dome on. The census action is matched by case, so
  // "ON" counts as no action and the missing start is reported. For the backdrop margin -2, -1 and
  // 0 are modes of their own, while a positive number widens by columns.
  const CommandRow rows[] = {
      {R"({"cmd":"ws_margin","id":1})",
       "{\"id\":1,\"ok\":false,\"error\":\"missing value (>=0 to force, -1 to clear)\"}\n"},
      {R"({"cmd":"ws_margin","id":2,"value":-2})",
       "{\"id\":2,\"ok\":false,\"error\":\"missing value (>=0 to force, -1 to clear)\"}\n"},
      {R"({"cmd":"ws_margin","id":3,"value":"x"})",
       "{\"id\":3,\"ok\":false,\"error\":\"missing value (>=0 to force, -1 to clear)\"}\n"},
      {R"({"cmd":"ws_hud_mode","id":4})", "{\"id\":4,\"ok\":false,\"error\":\"missing tag_rects (0|1)\"}\n"},
      {R"({"cmd":"ws_hud_mode","id":5,"tag_rects":5})", "{\"id\":5,\"ok\":true,\"tag_rects\":1}\n"},
      {R"({"cmd":"ws_aspect","id":6,"num":16})",
       "{\"id\":6,\"ok\":false,\"error\":\"need num>0 den>0 (4 3 = squash off)\"}\n"},
      {R"({"cmd":"ws_aspect","id":7,"num":4,"den":3})", "{\"id\":7,\"ok\":true,\"num\":4,\"den\":3}\n"},
      {R"({"cmd":"ws_dome","id":8,"on":0})", "{\"id\":8,\"ok\":true,\"on\":0,\"num\":16,\"den\":9}\n"},
      {R"({"cmd":"ws_dome","id":9,"num":4,"den":3})", "{\"id\":9,\"ok\":true,\"on\":1,\"num\":4,\"den\":3}\n"},
      {R"({"cmd":"ws_dome_probe","id":10,"on":1,"thr":900})", "{\"id\":10,\"ok\":true,\"n\":0,\"funcs\":[]}\n"},
      {R"({"cmd":"ws_census","id":11,"action":"off"})", "{\"id\":11,\"ok\":true,\"on\":0,\"seq\":0}\n"},
      {R"({"cmd":"ws_census","id":12,"action":"ON"})",
       "{\"id\":12,\"ok\":false,\"error\":\"missing start/end (or action on|off)\"}\n"},
      {R"({"cmd":"ws_census","id":13,"start":4})",
       "{\"id\":13,\"ok\":false,\"error\":\"missing start/end (or action on|off)\"}\n"},
      {R"({"cmd":"ws_dbg_stretch","id":14,"mode":0,"pct":120,"lo":"0xA0012345","hi":"0x80020000","clut":"0x12345"})",
       "{\"id\":14,\"ok\":true,\"mode\":0,\"on\":1,\"pct\":120,\"lo\":\"00012345\",\"hi\":\"00020000\","
       "\"clut\":\"2345\","
       "\"matched\":0,\"matched_tagged\":0,\"applied\":0}\n"},
      {R"({"cmd":"ws_dbg_stretch","id":15,"mode":3})",  // the rest as it was
       "{\"id\":15,\"ok\":true,\"mode\":3,\"on\":1,\"pct\":120,\"lo\":\"00012345\",\"hi\":\"00020000\","
       "\"clut\":\"2345\","
       "\"matched\":0,\"matched_tagged\":0,\"applied\":0}\n"},
      {R"({"cmd":"ws_aspect_cone_site","id":16})", "{\"id\":16,\"ok\":false,\"error\":\"missing address\"}\n"},
      {R"({"cmd":"ws_aspect_cone_site","id":17,"address":"0x80012340"})",
       "{\"id\":17,\"ok\":false,\"error\":\"aspect-cone site not configured\"}\n"},
      {R"({"cmd":"ws_backdrop_margin","id":18})", "{\"id\":18,\"ok\":true,\"margin\":0,\"mode\":\"off\"}\n"},
      {R"({"cmd":"ws_backdrop_margin","id":19,"m":-2})",
       "{\"id\":19,\"ok\":true,\"margin\":-2,\"mode\":\"adaptive\"}\n"},
      {R"({"cmd":"ws_backdrop_margin","id":20,"m":-1})",
       "{\"id\":20,\"ok\":true,\"margin\":-1,\"mode\":\"whole-row\"}\n"},
      {R"({"cmd":"ws_backdrop_margin","id":21,"m":24})",
       "{\"id\":21,\"ok\":true,\"margin\":24,\"mode\":\"widen-cols\"}\n"},
      {R"({"cmd":"ws_backdrop_margin","id":22,"m":-123456789})",  // the "no value" marker: kept
       "{\"id\":22,\"ok\":true,\"margin\":24,\"mode\":\"widen-cols\"}\n"},
      {R"({"cmd":"ws_backdrop_margin","id":23,"m":"x"})",
       "{\"id\":23,\"ok\":true,\"margin\":24,\"mode\":\"widen-cols\"}\n"},
      {R"({"cmd":"ws_backdrop_margin","id":24,"m":0})", "{\"id\":24,\"ok\":true,\"margin\":0,\"mode\":\"off\"}\n"},
  };
  // Set directly before the rows, so that the ws_dbg_stretch replies start from a known state
  // whichever test ran earlier.
  ws_backdrop_stretch_set(0, -1);
  for (const CommandRow& r : rows) EXPECT_EQ(run(r.line), r.reply) << r.line;
}

TEST_F(WidescreenCommands, SettingsReachTheEngine) {
  // Searching backwards from position 0 matches only at the start, so this is a prefix test. The
  // x_margin behind it depends on the engine's state and is left open.
  EXPECT_EQ(
      run(R"({"cmd":"ws_margin","id":1,"value":-1})").rfind("{\"id\":1,\"ok\":true,\"override\":-1,\"x_margin\":", 0),
      0u);
  // The reply is kept as text and compared with a report taken from the engine straight
  // afterwards. Only the forced 12 is fixed here; the margins and the active flag have to agree
  // with what the engine says.
  const std::string forced = run(R"({"cmd":"ws_margin","id":2,"value":12})");
  WidescreenReport report{};
  ws_state_report(&report);
  char expected[160];
  std::snprintf(expected, sizeof expected,
                "{\"id\":2,\"ok\":true,\"override\":12,\"x_margin\":%d,\"activation_margin\":%d,\"active\":%d}\n",
                report.x_margin, report.activation_margin, report.ratio_active);
  EXPECT_EQ(forced, expected);
  // Tag statistics: one rejected sprite tag (the frame is 4:3) shows in the HUD record, with the debug frame.
  WsTagStats hud{};
  // The tag counters run on over the whole process, so the present value is copied first and the
  // reply has to show exactly one more.
  ws_tag_stats_copy(&hud, nullptr);
  ws_tag_sprite_packet(0x80100000u, 1);
  const std::string stats = run(R"({"cmd":"ws_tag_stats","id":3})");
  char head[96];
  std::snprintf(head, sizeof head, "{\"id\":3,\"ok\":true,\"frame\":77,\"hud\":{\"tag_calls\":%llu,",
                static_cast<unsigned long long>(hud.tag_calls + 1));
  // Only the start of the record is compared, up to the tag_calls value. The whole reply goes to
  // Python at the end of the test.
  EXPECT_EQ(stats.substr(0, std::strlen(head)), head) << stats;
  // The far threshold: set, then its statistics read (and reset) twice.
  EXPECT_EQ(run(R"({"cmd":"ws_far_threshold","id":4,"t":3000})"),
            "{\"id\":4,\"ok\":true,\"threshold\":3000,\"sz_min\":0,\"sz_max\":0,\"sz_n\":0,\"sz_far\":0}\n");
  // Asks the GTE itself, since the reply alone could merely echo the number that was sent.
  EXPECT_EQ(gte_far_threshold(), 3000u);
  // The number -123456789 stands for "no value given", so the threshold stays at 3000 and is only
  // reported.
  EXPECT_EQ(run(R"({"cmd":"ws_far_threshold","id":5,"t":-123456789})"),
            "{\"id\":5,\"ok\":true,\"threshold\":3000,\"sz_min\":0,\"sz_max\":0,\"sz_n\":0,\"sz_far\":0}\n");
  // An aspect-cone site's counters as the engine keeps them, its address with bit 31 set.
  const int32_t site[] = {0x00012340}, words[] = {0}, cos[] = {724}, obj[] = {16}, xr[] = {17}, zr[] = {18},
                yr[] = {19}, guard[] = {0};
  // Each array holds one element because a single site is configured. The site is given by its
  // physical address 0x00012340, and the command below finds it under 0xA0012340.
  ws_set_aspect_cone(site, words, cos, obj, xr, zr, yr, guard, 1, 0x80010F00u, 0, 0, 0, nullptr, nullptr, nullptr);
  for (int i = 0; i < 3; ++i) ws_aspect_cone_decide(0x00012340u, i & 1, 0, 100, 1000, 0);
  // From word 2 on, each counter takes two words with the low half first. The eighth counter uses
  // words 16 and 17, which is why the array needs 18.
  uint32_t counters[18] = {};
  ASSERT_EQ(ws_aspect_cone_site_stats(0x00012340u, counters), 1);
  std::string want = "{\"id\":7,\"ok\":true,\"address\":\"0x80012340\"";
  // The names stand in the order of both the engine's counters and the members of the reply, so an
  // entry cannot be moved on its own.
  const char* names[] = {"calls",      "identity_43",     "vanilla_keep",   "visible_keep",
                         "guard_keep", "hysteresis_keep", "outside_reject", "queue_reject"};
  for (int i = 0; i < 8; ++i) {
    // The high word is widened to 64 bits before the shift, because shifting a 32-bit value by 32
    // is undefined in C++.
    want += ",\"" + std::string(names[i]) +
            "\":" + std::to_string(counters[2 + 2 * i] | static_cast<uint64_t>(counters[3 + 2 * i]) << 32);
  }
  // Without this check the comparison below would also pass on a site whose counters were all
  // still zero.
  EXPECT_EQ(counters[2], 3u) << "three decisions";
  EXPECT_EQ(run(R"({"cmd":"ws_aspect_cone_site","id":7,"address":"0xA0012340"})"), want + "}\n");
  if (!python_available()) GTEST_SKIP() << "no python3";
  // Puts a known entry into the ring, so that the list in the reply is not empty and its last
  // element can be recognised by pc 80012000 and wc 290.
  ws_backdrop_ring_push(0x80012000u, 1, 290, 50, 1, 0, 3200, 0, 0x80030000u, 0x80040000u);
  // Three replies give four printed lines, because only the ring's reply has "ents" and prints a
  // second one. That line also checks that the count n agrees with the length of the list.
  const PythonResult seen = python_run_on_text(
      "import json, sys\nfor line in open(sys.argv[1]):\n  if line.strip():\n"
      "    o = json.loads(line)\n    print(o['id'], o['ok'], len(o) > 2)\n"
      "    if 'ents' in o: print(o['n'] == len(o['ents']), o['ents'][-1]['pc'], o['ents'][-1]['wc'])\n",
      stats + run(R"({"cmd":"ws_ui_groups","id":6})") + run(R"({"cmd":"ws_backdrop_ring","id":8})"));
  EXPECT_TRUE(seen.ok) << seen.out;
  EXPECT_EQ(seen.out, "3 True True\n6 True True\n8 True True\nTrue 80012000 290");
}

// The census file lands beneath the working folder, under its default name or the one given; other paths are
// refused; before anything was recorded nothing is written.
TEST_F(WidescreenCommands, CensusFileIsConfined) {
  const fs::path old = fs::current_path();
  const fs::path work = fs::path(diag_temp_path("census"));
  // Removes what an earlier run may have left, since the check that no file was written would
  // otherwise fail on an old one.
  fs::remove_all(work);
  fs::create_directories(work);
  fs::current_path(work);
  const fs::path here = fs::current_path();  // as the folder's descriptor resolves it
  std::string error;
  // Taken after the change of folder, because the confined root is the working folder at the
  // moment of this call.
  ASSERT_TRUE(dbg_confined_root_take(&error)) << error;
  // Other tests in the same process may already have recorded census rows, so the exact reply and
  // the missing file are checked only when the count is zero.
  const uint64_t recorded = ws_census_count();
  const std::string dump = run(R"({"cmd":"ws_census","id":1,"start":0,"end":10})");
  if (recorded == 0) {
    EXPECT_EQ(dump,
              "{\"id\":1,\"ok\":true,\"rows\":0,\"path\":\"" + (here / "psx_census.csv").string() + "\",\"seq\":0}\n");
    EXPECT_FALSE(fs::exists(work / "psx_census.csv"));
  }
  // Only the path is compared, so this holds with or without recorded rows. A subfolder beneath
  // the root is allowed.
  EXPECT_NE(run(R"({"cmd":"ws_census","id":2,"start":0,"end":1,"out":"sub/c.csv"})")
                .find("\"path\":\"" + (here / "sub/c.csv").string() + "\""),
            std::string::npos);
  // An absolute path and one that steps up to the parent must both be refused. They share an id so
  // that one expected prefix serves both, with the wording of the error left open.
  for (const char* line : {R"({"cmd":"ws_census","id":3,"start":0,"end":1,"out":"/tmp/c.csv"})",
                           R"({"cmd":"ws_census","id":3,"start":0,"end":1,"out":"../c.csv"})"}) {
    EXPECT_EQ(run(line).rfind("{\"id\":3,\"ok\":false,\"error\":\"", 0), 0u) << line;
  }
  // The old folder has to be current again before the work folder is deleted, or later tests would
  // run in a folder that no longer exists.
  fs::current_path(old);
  fs::remove_all(work);
}

}  // namespace
