// The function filter and traces and the narrow watches: the values armed are kept and echoed, the call-return
// window's five spellings, and the empty traces once the port's start mapped their rings.
#include <gtest/gtest.h>

#include <string>

#include "debug_port_run.h"
#include "diag/debug_port/probes.h"
#include "python_judge.h"

namespace {

// Sends command lines to the debug port and compares the replies byte for byte, including the
// trailing newlines. The fixture resets the probes before and after a test, so armed values carry
// over only between the commands of one test. In the first test the rows form a sequence in which
// later rows read what earlier ones armed. The second test starts the probes itself, because its
// trace commands answer with an error while the rings are unmapped.
class FunctionWatchCommands : public testing::Test {
 protected:
  void SetUp() override { dbg_probes_reset(); }
  void TearDown() override { dbg_probes_reset(); }
};

TEST_F(FunctionWatchCommands, WatchesKeepWhatWasArmed) {
  // Row order matters. Row 4 reads back the address armed by row 3, where 0xA0012340 has lost its
  // segment bits and become 0x00012340, while the target in row 5 is kept unmasked. A bound left
  // out takes a default: hi is 0xFFFFFFFF for fn_filter but 0 for s3_smear_watch, which therefore
  // stays unarmed. For callret_watch, row 8 stores a reversed window without arming it, row 9
  // arms, row 10 is refused and must leave row 9's window in place, and row 11 proves that by
  // reading it back.
  const CommandRow rows[] = {
      {R"({"cmd":"fn_filter","id":1,"lo":"0x80010000"})",
       "{\"id\":1,\"ok\":true,\"lo\":\"0x80010000\",\"hi\":\"0xFFFFFFFF\",\"active\":1}\n\n"},
      {R"({"cmd":"fn_disable","id":2})", "{\"id\":2,\"ok\":true,\"active\":0}\n\n"},
      {R"({"cmd":"insn_freeze","id":3,"addr":"0xA0012340"})",
       "{\"id\":3,\"ok\":true,\"freeze_addr\":\"0x00012340\",\"nth\":1}\n\n"},
      {R"({"cmd":"insn_freeze_status","id":4})",
       "{\"id\":4,\"ok\":true,\"freeze_addr\":\"0x00012340\",\"nth\":1,\"count\":0,\"frozen\":0,"
       "\"insn_log_seq\":0}\n\n"},
      {R"({"cmd":"insn_freeze_target","id":5,"target":"80020000"})",
       "{\"id\":5,\"ok\":true,\"freeze_on_target\":\"0x80020000\"}\n\n"},
      {R"({"cmd":"dirty_insn_gate","id":6,"hi":"0x100"})",
       "{\"id\":6,\"ok\":true,\"gate_lo\":\"0x00000000\",\"gate_hi\":\"0x00000100\"}\n\n"},
      {R"({"cmd":"s3_smear_watch","id":7,"lo":"0x80010000"})",
       "{\"id\":7,\"ok\":true,\"armed\":false,\"lo\":\"0x80010000\",\"hi\":\"0x00000000\",\"excl\":\"0x00000000\","
       "\"valid\":0,\"pc\":\"0x00000000\",\"insn\":\"0x00000000\",\"s3_old\":\"0x00000000\",\"s3_new\":\"0x00000000\","
       "\"call_target\":\"0x00000000\",\"frame\":0}\n\n"},
      {R"({"cmd":"callret_watch","id":8,"lo":"0x80020000","hi":"0x80010000"})",
       "{\"id\":8,\"ok\":true,\"lo\":\"0x80020000\",\"hi\":\"0x80010000\",\"armed\":false,"
       "\"note\":\"empty window (hi <= lo) - NOT recording\"}\n\n"},
      {R"({"cmd":"callret_watch","id":9,"lo":"0x80010000","hi":"0x80020000"})",
       "{\"id\":9,\"ok\":true,\"lo\":\"0x80010000\",\"hi\":\"0x80020000\",\"armed\":true}\n\n"},
      {R"({"cmd":"callret_watch","id":10,"lo":"0x80030000"})",
       "{\"id\":10,\"ok\":false,\"error\":\"lo without hi\",\"armed\":true,\"lo\":\"0x80010000\",\"hi\":\"0x80020000\","
       "\"note\":\"pass BOTH lo and hi (hi > lo) to arm, or disarm=true to stop; window left unchanged\"}\n\n"},
      {R"({"cmd":"callret_watch","id":11})",
       "{\"id\":11,\"ok\":true,\"armed\":true,\"lo\":\"0x80010000\",\"hi\":\"0x80020000\",\"total\":0,"
       "\"entries\":[]}\n"},
      {R"({"cmd":"callret_watch","id":12,"lo":0})",
       "{\"id\":12,\"ok\":true,\"armed\":false,\"lo\":\"0x00000000\",\"hi\":\"0x00000000\","
       "\"note\":\"disarmed (legacy lo=0 spelling; prefer disarm=true)\"}\n\n"},
      {R"({"cmd":"callret_watch","id":13,"disarm":1})",
       "{\"id\":13,\"ok\":true,\"armed\":false,\"lo\":\"0x00000000\",\"hi\":\"0x00000000\"}\n\n"},
  };
  for (const CommandRow& r : rows) EXPECT_EQ(run(r.line), r.reply) << r.line;
  if (!python_available()) GTEST_SKIP() << "no python3";
  // Both replies are joined into one text, and blank lines are skipped because a reply may end in
  // two newlines. Python keeps the key order of the JSON, so the first and last register names
  // check the order of the register file as well as its size of 32.
  const PythonResult seen = python_run_on_text(
      "import json, sys\nfor l in open(sys.argv[1]):\n  if not l.strip(): continue\n  o = json.loads(l)\n"
      "  print(o.get('watch', o.get('target')), list(o['regs'])[0], list(o['regs'])[31], len(o['regs']))\n",
      run(R"({"cmd":"ra_load_watch","id":14,"value":"0x80012345"})") +
          run(R"({"cmd":"insn_freeze_snapshot","id":15})"));
  ASSERT_TRUE(seen.ok) << seen.out;
  // The second line's 0x80020000 was armed by insn_freeze_target in row 5 above, so this check
  // fails if that row is removed or a reset is put in between.
  EXPECT_EQ(seen.out, "0x80012345 zero ra 32\n0x80020000 zero ra 32");
}

TEST_F(FunctionWatchCommands, FunctionTracesOnceMapped) {
  // The error can be seen only while the rings are unmapped. Another test in the same process may
  // have mapped them already, so the check is conditional.
  if (dbg_probe_rings().function_entries == nullptr) {
    EXPECT_EQ(run(R"({"cmd":"fn_entry_tail","id":1})"), "{\"id\":1,\"ok\":false,\"error\":\"not initialized\"}\n");
  }
  // Has to come before the rows below, which expect ok replies with empty entries instead of "not
  // initialized".
  dbg_probes_start();
  // A requested seq_lo of 5 is echoed even though the ring is empty. The filter in fn_stats is
  // back at 0 to 0xFFFFFFFF and inactive, which relies on the fixture's reset undoing any
  // fn_filter sent by an earlier test. Both capacities are 262144, or 2^18 records.
  const CommandRow rows[] = {
      {R"({"cmd":"fn_entry_dump","id":2,"seq_lo":5})",
       "{\"id\":2,\"ok\":true,\"total\":0,\"oldest\":0,\"seq_lo\":5,\"seq_hi\":0,\"entries\":[],\"emitted\":0}\n"},
      {R"({"cmd":"fn_exit_dump","id":3})",
       "{\"id\":3,\"ok\":true,\"total\":0,\"oldest\":0,\"seq_lo\":0,\"seq_hi\":0,\"entries\":[],\"emitted\":0}\n"},
      {R"({"cmd":"fn_entry_tail","id":4})", "{\"id\":4,\"ok\":true,\"total\":0,\"entries\":[],\"emitted\":0}\n"},
      {R"({"cmd":"fn_clear","id":5})", "{\"id\":5,\"ok\":true}\n"},
      {R"({"cmd":"fn_stats","id":6})",
       "{\"id\":6,\"ok\":true,\"entry_total\":0,\"exit_total\":0,\"stack_top\":0,\"unmatched_returns\":0,"
       "\"stack_overflows\":0,\"tail_calls\":0,\"entry_capacity\":262144,\"exit_capacity\":262144,"
       "\"filter_lo\":\"0x00000000\",\"filter_hi\":\"0xFFFFFFFF\",\"active\":0,\"direct_seen\":0,\"direct_no_cpu\":0,"
       "\"direct_filtered\":0}\n\n"},
  };
  for (const CommandRow& r : rows) EXPECT_EQ(run(r.line), r.reply) << r.line;
}

}  // namespace
