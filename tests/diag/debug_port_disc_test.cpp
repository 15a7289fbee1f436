// The disc-loading commands: the multi-disc list with its paths escaped, the instant rate reported without a
// change, the device event ring's tail and file (read back by Python's json), and the records this build keeps
// empty.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "cdrom/controller.h"
#include "core/machine_fixture.h"
#include "core/trace_rings.h"
#include "debug_port_run.h"
#include "python_judge.h"
#include "work_folder.h"

namespace fs = std::filesystem;

namespace {

// The event ring and the disc list are reached through free functions, not through the fixture
// object, so their contents would carry over from one test to the next. The ring is therefore
// emptied before each test and the disc list after it.
class DiscCommands : public Machine {
 protected:
  void SetUp() override {
    Machine::SetUp();
    // The exact counts of 5 in EventRingTailAndFile hold only if the ring starts empty.
    event_ring_reset();
  }
  void TearDown() override { cdrom_set_disc_list(nullptr, 0, 0); }
};

TEST_F(DiscCommands, ListsAndEmptyRecords) {
  cdrom_set_disc_list(nullptr, 0, 0);
  char rate[128];
  // The expected rate is read before any command runs, so a request with n 0 that changed the rate
  // and reported the new one would fail the match.
  std::snprintf(rate, sizeof rate, "{\"id\":4,\"ok\":true,\"instant_max_per_frame\":%d}\n\n", cdrom_get_instant_rate());
  // Replies are compared byte for byte, including whether they end in one newline or two. For
  // cd_read_log the count stops at 256 while the total does not: a total of 300 expects a count of
  // 256.
  const CommandRow rows[] = {
      {R"({"cmd":"disc_select","id":1})", "{\"id\":1,\"ok\":false,\"error\":\"no multi-disc roster registered\"}\n"},
      {R"({"cmd":"card_mgr_trace","id":2,"count":5})",
       "{\"id\":2,\"ok\":true,\"total\":0,\"oldest\":0,\"entries\":[]}\n"},
      {R"({"cmd":"cd_overwrite","id":3})",
       "{\"id\":3,\"ok\":true,\"overwrites\":0,\"first\":{\"prev_int\":0,\"new_int\":0,\"frame\":0},"
       "\"last\":{\"prev_int\":0,\"new_int\":0,\"frame\":0}}\n\n"},
      {R"({"cmd":"cdrom_instant_rate","id":4,"n":0})", rate},
      {R"({"cmd":"event_ring_clear","id":5})", "{\"id\":5,\"ok\":true,\"cleared\":true}\n\n"},
      {R"({"cmd":"cd_read_log","id":6,"max_entries":0})",
       "{\"id\":6,\"ok\":true,\"total\":" + std::to_string(dma_cd_read_log_count()) + ",\"count\":" +
           std::to_string(dma_cd_read_log_count() < 256 ? dma_cd_read_log_count() : 256) + ",\"entries\":[\n]}\n\n"},
  };
  for (const CommandRow& r : rows) EXPECT_EQ(run(r.line), r.reply) << r.line;
  const char* paths[] = {"C:\\discs\\one.cue", "/discs/two \"b\".chd"};
  // Two discs with index 1 selected; the reply must still say 1 although the request passes n 0.
  cdrom_set_disc_list(paths, 2, 1);
  const std::string list = run(R"({"cmd":"disc_select","id":7,"n":0})");
  // rfind from position 0 gives 0 only when the reply starts with this text, which leaves the
  // has_disc value open.
  EXPECT_EQ(list.rfind("{\"id\":7,\"ok\":true,\"count\":2,\"selected\":1,\"discs\":[\"C:\\\\discs\\\\one.cue\","
                       "\"/discs/two \\\"b\\\".chd\"],\"has_disc\":",
                       0),
            0u)
      << list;
}

TEST_F(DiscCommands, EventRingTailAndFile) {
  for (uint32_t i = 0; i < 5; ++i) event_ring_record(1, i, 0);
  const DbgWorkFolder folder("cv_disc");
  ASSERT_TRUE(folder.ok) << folder.error;
  const fs::path& work = folder.path;
  const std::string dumped = run(R"({"cmd":"event_ring_dump","id":1})");
  EXPECT_EQ(dumped,
            "{\"id\":1,\"ok\":true,\"file\":\"" + (work / "event_ring.json").string() + "\",\"entries\":5}\n\n");
  // An absolute path is refused with an error reply.
  EXPECT_EQ(run(R"({"cmd":"event_ring_dump","id":2,"path":"/tmp/ring.json"})"),
            "{\"id\":2,\"ok\":false,\"error\":\"event_ring file open failed\"}\n");
  fs::copy_file(work / "event_ring.json", work / "events_copy.json");
  if (python_available()) {
    const PythonResult seen = python_run("import json, sys\nprint(len(json.load(open(sys.argv[1]))))\n",
                                         (work / "events_copy.json").string());
    ASSERT_TRUE(seen.ok) << seen.out;
    EXPECT_EQ(seen.out, "5");
    // Asking for 0 events still yields one, while the total stays 5.
    const PythonResult tail = python_run_on_text(
        "import json, sys\no = json.loads(open(sys.argv[1]).readline())\n"
        "print(o['id'], o['ring']['total'], len(o['ring']['events']))\n",
        run(R"({"cmd":"event_ring_tail","id":3,"n":0})"));
    ASSERT_TRUE(tail.ok) << tail.out;
    EXPECT_EQ(tail.out, "3 5 1");
  }
}

}  // namespace
