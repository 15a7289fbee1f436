// The watch list, the write-trace and read-trace range lists and the empty trace rings, after the port's start
// mapped the rings and filled the lists: slot order, the list limits, the aliases, and the dumps' fixed frames.
#include <gtest/gtest.h>

#include <string>

#include "core/machine_fixture.h"
#include "debug_port_run.h"
#include "diag/debug_port/probes.h"
#include "python_judge.h"

namespace {

// Drives the watch and trace commands through the debug port and compares whole replies. The lists
// and rings are process-wide, so SetUp first clears them and then starts the probes, which fills
// in the default ranges that the tests count on. Within a test each command works on what the
// earlier ones left, so the order of the table rows is part of the check.
class WatchpointCommands : public Machine {
 protected:
  void SetUp() override {
    Machine::SetUp();
    // This can be seen only while no start has mapped the rings in this process, so the two checks
    // depend on which tests ran before.
    if (dbg_probe_rings().writes == nullptr) {
      // A fresh process: the dumps refuse until the start maps their rings.
      EXPECT_EQ(run(R"({"cmd":"wtrace_dump","id":1})"),
                "{\"id\":1,\"ok\":false,\"error\":\"trace not initialized\"}\n");
      // A reset is accepted even without a ring, unlike a dump, so its handler has to cope with
      // rings that are not there yet.
      EXPECT_EQ(run(R"({"cmd":"wtrace_reset","id":2})"), "{\"id\":2,\"ok\":true}\n");
    }
    // Reset comes before start: a watch or range left by an earlier test would shift the slot
    // numbers and counts expected below.
    dbg_probes_reset();
    dbg_probes_start();
  }
  void TearDown() override { dbg_probes_reset(); }
};

// A new watch takes the lowest free slot, and the same address may be watched twice. Rows 2 and 3
// put 0x80001000 into slots 0 and 1, with and without the 0x prefix. The unwatch then frees only
// the first match, slot 0, which the watch on 0x80002000 takes over.
TEST_F(WatchpointCommands, WatchSlotsFillInOrder) {
  const CommandRow rows[] = {
      {R"({"cmd":"watch","id":1})", "{\"id\":1,\"ok\":false,\"error\":\"missing addr\"}\n"},
      {R"({"cmd":"watch","id":2,"addr":"0x80001000"})", "{\"id\":2,\"ok\":true,\"slot\":0,\"addr\":\"0x80001000\"}\n"},
      {R"({"cmd":"watch","id":3,"addr":"80001000"})", "{\"id\":3,\"ok\":true,\"slot\":1,\"addr\":\"0x80001000\"}\n"},
      {R"({"cmd":"unwatch","id":4,"addr":"0x80001000"})", "{\"id\":4,\"ok\":true}\n"},
      {R"({"cmd":"watch","id":5,"addr":"0x80002000"})", "{\"id\":5,\"ok\":true,\"slot\":0,\"addr\":\"0x80002000\"}\n"},
      {R"({"cmd":"unwatch","id":6,"addr":"0x80003000"})",
       "{\"id\":6,\"ok\":false,\"error\":\"watchpoint not found\"}\n"},
  };
  for (const CommandRow& r : rows) EXPECT_EQ(run(r.line), r.reply) << r.line;
  // Slots 0 and 1 are in use at this point, so six more watches fill all eight. They share one
  // address, which is allowed, and the ninth watch below is refused.
  for (int i = 2; i < 8; ++i)
    EXPECT_NE(run(R"({"cmd":"watch","addr":"0x80004000"})").find("\"ok\":true"), std::string::npos);
  EXPECT_EQ(run(R"({"cmd":"watch","id":7,"addr":"0x80005000"})"),
            "{\"id\":7,\"ok\":false,\"error\":\"all watchpoint slots full (max 8)\"}\n");
  // Slot 1 still belongs to the second watch on 0x80001000, since the unwatch removed only slot 0.
  // Its value must be the byte that memory holds at that address.
  EXPECT_EQ(dbg_watch_slots()[1].value, static_cast<uint8_t>(bus_read8(0x80001000u)));
}

TEST_F(WatchpointCommands, RangeLists) {
  // Has to run before the table, whose first row already removes a range. The start leaves 22
  // write ranges, so the last slot is 21. Without Python only this part is left out, and the fixed
  // replies are still checked.
  if (python_available()) {
    const PythonResult seen = python_run_on_text(
        "import json, sys\nfor l in open(sys.argv[1]):\n  o = json.loads(l)\n"
        "  print(o['count'], len(o['ranges']), [r['slot'] for r in o['ranges']][-1])\n",
        run(R"({"cmd":"wtrace_ranges","id":1})"));
    ASSERT_TRUE(seen.ok) << seen.out;
    EXPECT_EQ(seen.out, "22 22 21");
  }
  // Follows the list from 22 ranges down to none and up again. Disarming slot 2, given as a
  // string, leaves 21, so slots 0 to 20 are valid and 21 is refused just like -1. A wtrace_range
  // with lo equal to hi empties the list, and the next add therefore gets slot 0. Addresses are
  // kept in physical form: 0xA0001000 comes back as 0x00001000. The read list is separate and
  // still holds its two default ranges.
  const CommandRow rows[] = {
      {R"({"cmd":"wtrace_disarm","id":1,"slot":"2"})", "{\"id\":1,\"ok\":true}\n"},
      {R"({"cmd":"wtrace_stats","id":2})",
       "{\"id\":2,\"ok\":true,\"total\":0,\"capacity\":262144,\"oldest_seq\":0,\"newest_seq\":0,\"ranges\":21}\n"},
      {R"({"cmd":"wtrace_del","id":3,"slot":-1})", "{\"id\":3,\"ok\":false,\"error\":\"invalid slot\"}\n"},
      {R"({"cmd":"wtrace_del","id":4,"slot":21})", "{\"id\":4,\"ok\":false,\"error\":\"invalid slot\"}\n"},
      {R"({"cmd":"wtrace_range","id":5,"lo":"0x80010000","hi":"0x80010000"})",
       "{\"id\":5,\"ok\":true,\"lo\":\"0x00010000\",\"hi\":\"0x00010000\"}\n"},
      {R"({"cmd":"wtrace_ranges","id":6})", "{\"id\":6,\"ok\":true,\"count\":0,\"ranges\":[]}\n"},
      {R"({"cmd":"wtrace_add","id":7,"lo":"0xA0001000"})", "{\"id\":7,\"ok\":false,\"error\":\"missing hi\"}\n"},
      {R"({"cmd":"wtrace_add","id":8,"lo":"0xA0001000","hi":"0xA0001010"})",
       "{\"id\":8,\"ok\":true,\"slot\":0,\"lo\":\"0x00001000\",\"hi\":\"0x00001010\"}\n"},
      {R"({"cmd":"wtrace_arm","id":9,"hi":"10"})", "{\"id\":9,\"ok\":false,\"error\":\"missing lo\"}\n"},
      {R"({"cmd":"wtrace_disarm_all","id":10})", "{\"id\":10,\"ok\":true}\n"},
      {R"({"cmd":"rtrace_ranges","id":11})",
       "{\"id\":11,\"ok\":true,\"count\":2,\"ranges\":[\n{\"slot\":0,\"lo\":\"0x1F801800\",\"hi\":\"0x1F801804\"}\n,\n"
       "{\"slot\":1,\"lo\":\"0x1F801070\",\"hi\":\"0x1F801078\"}\n]}\n"},
  };
  for (const CommandRow& r : rows) EXPECT_EQ(run(r.line), r.reply) << r.line;
  // The read list starts with two ranges, so six more reach its limit of eight. Here lo and hi are
  // plain JSON numbers, where the write rows used hex strings.
  for (int i = 2; i < 8; ++i)
    EXPECT_NE(run(R"({"cmd":"rtrace_arm","lo":1,"hi":2})").find("\"ok\":true"), std::string::npos);
  // This request has neither lo nor hi, yet the answer is about the full list, so the limit is
  // checked before the arguments.
  EXPECT_EQ(run(R"({"cmd":"rtrace_arm","id":12})"), "{\"id\":12,\"ok\":false,\"error\":\"max ranges reached\"}\n");
  // The count of 8 shows that the refused request added nothing.
  EXPECT_EQ(run(R"({"cmd":"rtrace_stats","id":13})"),
            "{\"id\":13,\"ok\":true,\"total\":0,\"capacity\":262144,\"oldest_seq\":0,\"newest_seq\":0,\"ranges\":8}\n");
}

// No traced code runs here, so each ring must report zeros and an empty entry list instead of
// refusing or reading entries that were never written.
TEST_F(WatchpointCommands, EmptyRingsAnswerTheirFrames) {
  // The replies spell out defaults and sizes, so changing either means changing this table. A
  // wtrace_dump given only pc_lo reports 0xFFFFFFFF as its upper end. The boot and transition
  // rings have one range of their own even with none from the environment. The counts 0 and 99999
  // lie at both extremes and still give an ordinary empty frame. The clear and reset commands come
  // last and must accept rings that are already empty.
  const CommandRow rows[] = {
      {R"({"cmd":"wtrace_dump","id":1,"pc_lo":"0x80010000","count":0})",
       "{\"id\":1,\"ok\":true,\"total\":0,\"available\":0,\"pc_lo\":\"0x80010000\",\"pc_hi\":\"0xFFFFFFFF\","
       "\"entries\":[],\"emitted\":0}\n"},
      {R"({"cmd":"wtrace_boot_dump","id":2})",
       "{\"id\":2,\"ok\":true,\"total\":0,\"stored\":0,\"entries\":[],\"emitted\":0}\n"},
      {R"({"cmd":"wtrace_boot_summary","id":3})",
       "{\"id\":3,\"ok\":true,\"total\":0,\"stored\":0,\"distinct\":0,\"overflow\":false,\"entries\":[]}\n"},
      {R"({"cmd":"wtrace_boot_stats","id":4})",
       "{\"id\":4,\"ok\":true,\"total\":0,\"stored\":0,\"capacity\":262144,\"newest_seq\":0,\"ranges\":1,"
       "\"full\":false,\"env_ranges\":0,\"env_error\":\"\"}\n"},
      {R"({"cmd":"wtrace_all_dump","id":5})",
       "{\"id\":5,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0}\n"},
      {R"({"cmd":"wtrace_all_stats","id":6})",
       "{\"id\":6,\"ok\":true,\"total\":0,\"capacity\":4194304,\"oldest_seq\":0,\"newest_seq\":0}\n"},
      {R"({"cmd":"wtrace_trans_stats","id":7})",
       "{\"id\":7,\"ok\":true,\"total\":0,\"capacity\":1048576,\"oldest_seq\":0,\"newest_seq\":0,\"ranges\":1,"
       "\"env_ranges\":0,\"env_error\":\"\"}\n"},
      {R"({"cmd":"call_focus_dump","id":8,"count":99999})",
       "{\"id\":8,\"ok\":true,\"total\":0,\"available\":0,\"oldest\":0,\"seq_lo\":0,\"seq_hi\":0,\"entries\":[],"
       "\"emitted\":0}\n"},
      {R"({"cmd":"mmio_dump","id":9})",
       "{\"id\":9,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0}\n"},
      {R"({"cmd":"gp1_dump","id":10})",
       "{\"id\":10,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0}\n"},
      {R"({"cmd":"wtrace_clear","id":11})", "{\"id\":11,\"ok\":true}\n"},
      {R"({"cmd":"mmio_clear","id":12})", "{\"id\":12,\"ok\":true}\n"},
      {R"({"cmd":"call_focus_reset","id":13})", "{\"id\":13,\"ok\":true}\n"},
  };
  for (const CommandRow& r : rows) EXPECT_EQ(run(r.line), r.reply) << r.line;
}

}  // namespace
