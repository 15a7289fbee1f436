// The commands over how guest code runs: the dirty-code logs and their files, the function-trace targets, BIOS
// call counts and records, the guest TTY, the kernel-call summary and the event control blocks read from RAM.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/bios_hle.h"
#include "core/code_validity.h"
#include "core/game_entry.h"
#include "core/machine_fixture.h"
#include "core/trace_rings.h"
#include "debug_port_run.h"
#include "python_judge.h"
#include "work_folder.h"

namespace fs = std::filesystem;

namespace {

// Sends debug command lines through run() and compares the JSON replies with text built from the
// same core counters the commands report. The fixture empties the function-trace targets before
// and after a test, because they are kept outside the test object. Some counters may already have
// moved when a test starts, so the tests read them first and expect totals relative to that.
// Replies too large or too variable to compare whole are searched for fragments or parsed by
// Python when it is available.
class CodeTraceCommands : public Machine {
 protected:
  void SetUp() override {
    Machine::SetUp();
    fntrace_clear_targets();
  }
  void TearDown() override {
    fntrace_clear_targets();
    // A test may have pointed this at a CpuContext on its own stack. Clearing it prevents a
    // dangling pointer and gives the next test the "no cpu ptr" state.
    dbg_cpu_context = nullptr;
  }
};

TEST_F(CodeTraceCommands, LogsTargetsAndSummaries) {
  uint64_t tty_total = 0;
  // With no buffer and length 0 this only fetches the running total, which the guest_tty_dump row
  // must repeat.
  tty_ring_read(nullptr, 0, &tty_total);
  char hle[256];
  std::snprintf(
      hle, sizeof hle,
      "{\"id\":9,\"ok\":true,\"backend\":\"%s\",\"boot_skip\":%d,\"boot_turbo_active\":%d,\"total\":%llu}\n\n",
      bios_backend_label(), bios_shell_skip_enabled() ? 1 : 0, bios_shell_skip_pending() ? 1 : 0,
      static_cast<unsigned long long>(hle_call_ring_count()));
  // The fntrace rows depend on their order. Arming 0x80010000 gives one target, 0xFFFFFFFF leaves
  // the count at 1 and is not listed, and the unparsable "zz" empties the list, as the following
  // fntrace_armed row shows. A changed_only of 5 is reported as 1.
  const CommandRow rows[] = {
      {R"({"cmd":"dirty_block_log","id":1,"target_lo":"0x80000000"})",
       "{\"id\":1,\"ok\":true,\"total\":0,\"available\":0,\"target_lo\":\"0x80000000\",\"target_hi\":\"0xFFFFFFFF\","
       "\"entries\":[],\"emitted\":0}\n\n"},
      {R"({"cmd":"dirty_insn_log","id":2,"changed_only":5})",
       "{\"id\":2,\"ok\":true,\"total\":0,\"available\":0,\"pc_lo\":\"0x00000000\",\"pc_hi\":\"0xFFFFFFFF\","
       "\"changed_only\":1,\"entries\":[],\"emitted\":0}\n\n"},
      {R"({"cmd":"fntrace_arm","id":3})", "{\"id\":3,\"ok\":false,\"error\":\"missing target\"}\n"},
      {R"({"cmd":"fntrace_arm","id":4,"target":"0x80010000"})",
       "{\"id\":4,\"ok\":true,\"target\":\"0x80010000\",\"armed\":1}\n"},
      {R"({"cmd":"fntrace_arm","id":5,"target":"0xFFFFFFFF"})",
       "{\"id\":5,\"ok\":true,\"target\":\"0xFFFFFFFF\",\"armed\":1}\n"},
      {R"({"cmd":"fntrace_armed","id":6})", "{\"id\":6,\"ok\":true,\"count\":1,\"targets\":[\"0x80010000\"]}\n"},
      {R"({"cmd":"fntrace_arm","id":7,"target":"zz"})", "{\"id\":7,\"ok\":true}\n"},
      {R"({"cmd":"fntrace_armed","id":8})", "{\"id\":8,\"ok\":true,\"count\":0,\"targets\":[]}\n"},
      {R"({"cmd":"hle_dump","id":9})", hle},
      {R"({"cmd":"guest_tty_dump","id":10,"tail":0})",
       "{\"id\":10,\"ok\":true,\"total\":" + std::to_string(tty_total) + ",\"tail\":0,\"hex\":\"\"}\n\n"},
      {R"({"cmd":"evcb_snapshot","id":11})", "{\"id\":11,\"ok\":false,\"error\":\"no cpu ptr\"}\n"},
      {R"({"cmd":"evcb_walk_stats","id":12})",
       "{\"id\":12,\"ok\":true,\"total\":0,\"entry_count\":0,\"exit_count\":0,\"unwound_count\":0,"
       "\"pending_active\":0,\"ring_cap\":4096,\"max_entries\":32}\n\n"},
  };
  for (const CommandRow& r : rows) EXPECT_EQ(run(r.line), r.reply) << r.line;
  // Neither the 0xFFFFFFFF target nor the unparsable one has left tracing of everything switched
  // on.
  EXPECT_FALSE(fntrace_all());
}

TEST_F(CodeTraceCommands, BiosCallsCountedAndListed) {
  const uint64_t before = bioscall_total();
  bioscall_record(0xA0, 5, 0x80001000u, 1, 2, 3, 4, 0x80002000u);
  bioscall_record(0xA0, 5, 0x80001000u, 1, 2, 3, 4, 0x80002000u);
  bioscall_record(0xB0, 7, 0x80003000u, 0, 0, 0, 0, 0x80004000u);
  // The expected count comes from bioscall_count() instead of a fixed 2, so calls recorded earlier
  // in the process do not break the comparison.
  const std::string counts = run(R"({"cmd":"bioscall_dump","id":1,"table":"0xA0","index":5})");
  EXPECT_NE(counts.find("\"counts\":[{\"table\":\"0x000000A0\",\"index\":5,\"count\":" +
                        std::to_string(bioscall_count(0xA0, 5)) + "}]}\n"),
            std::string::npos)
      << counts;
  const std::string ring = run(R"({"cmd":"bioscall_dump","id":2,"tail":2})");
  // rfind() with position 0 tests for a prefix. The three records have sequence numbers before,
  // before + 1 and before + 2, so a tail of 2 starts at the second 0xA0 call.
  EXPECT_EQ(ring.rfind("{\"id\":2,\"ok\":true,\"total\":" + std::to_string(before + 3) +
                           ",\"tail\":2,\"entries\":[{\"seq\":" + std::to_string(before + 1) +
                           ",\"table\":\"0x000000A0\",\"index\":5,",
                       0),
            0u)
      << ring;
  EXPECT_NE(ring.find(",{\"seq\":" + std::to_string(before + 2) + ",\"table\":\"0x000000B0\",\"index\":7,"),
            std::string::npos);
}

// The table at the kernel words: 10000 bytes gives 32 entries, fewer than 28 none.
TEST_F(CodeTraceCommands, EventBlocksReadFromRam) {
  CpuContext ctx{};
  dbg_test_context(&ctx, 0x40u);
  bus_host_write32(0x80000120u, 0x80010000u);
  // An entry is 28 bytes, so 10000 bytes would hold 357, and the snapshot stops at 32. The loop
  // gives each entry its own first word, so entry 31 must show 0xF000001F.
  bus_host_write32(0x80000124u, 10000u);
  for (uint32_t i = 0; i < 32; ++i) bus_host_write32(0x80010000u + 28 * i, 0xF0000000u + i);
  if (python_available()) {
    const PythonResult seen = python_run_on_text(
        "import json, sys\no = json.loads(open(sys.argv[1]).read())\ns = o['snapshot']\n"
        "print(s['entry_count'], len(s['entries']), s['entries'][31]['class'], s['a0'], s['tag'], s['seq'])\n",
        run(R"({"cmd":"evcb_snapshot","id":1})"));
    ASSERT_TRUE(seen.ok) << seen.out;
    // Registers are filled as 0x40 plus their number, so a0, register 4, reads 0x44. The sequence
    // number is the largest 64-bit value, which Python's integers hold exactly.
    EXPECT_EQ(seen.out, "32 32 0xF000001F 0x00000044 entry 18446744073709551615");
  }
  bus_host_write32(0x80000124u, 10u);
  const std::string small = run(R"({"cmd":"evcb_snapshot","id":2})");
  EXPECT_NE(small.find("\"entry_count\":0,"), std::string::npos) << small;
  EXPECT_NE(small.find("\"entries\":[\n]}\n}\n\n"), std::string::npos) << small;
}

TEST_F(CodeTraceCommands, DumpFilesAndDirtyStatistics) {
  const DbgWorkFolder folder("cv_code_trace");
  ASSERT_TRUE(folder.ok) << folder.error;
  const fs::path& work = folder.path;
  EXPECT_EQ(run(R"({"cmd":"dirty_block_dump_file","id":1})"),
            "{\"id\":1,\"ok\":true,\"file\":\"" + (work / "dirty_block_log.json").string() + "\",\"entries\":0}\n\n");
  // A path that climbs out of the working folder is refused, while the default name above lands
  // inside it.
  EXPECT_EQ(run(R"({"cmd":"dirty_insn_dump_file","id":2,"path":"../x.json"})"),
            "{\"id\":2,\"ok\":false,\"error\":\"open failed\"}\n\n");
  std::ifstream in(work / "dirty_block_log.json");
  std::stringstream content;
  content << in.rdbuf();
  EXPECT_EQ(content.str(), "[]\n");
  if (!python_available()) GTEST_SKIP() << "no python3";
  // The request skips 9 entries but none match, so the reported skip is 0. The three bitmaps must
  // each have the word count that the core gives.
  const PythonResult seen = python_run_on_text(
      "import json, sys\no = json.loads(open(sys.argv[1]).read())\n"
      "print(o['per_pc_matching'], o['per_pc_skipped'], o['per_pc_emitted'], len(o['dirty_bitmap_words']), "
      "len(o['text_modified_bitmap_words']), len(o['text_diverged_bitmap_words']))\n",
      run(R"({"cmd":"dirty_ram_stats","id":3,"skip":9})"));
  ASSERT_TRUE(seen.ok) << seen.out;
  const std::string words = std::to_string(code_dirty_word_count());
  EXPECT_EQ(seen.out, "0 0 0 " + words + " " + words + " " + words);
}

}  // namespace
