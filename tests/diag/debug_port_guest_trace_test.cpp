// The guest thread context ring as the debug port lists it after saves and restores made through the scheduler's
// own calls, and the traces this build does not record answering their whole, empty replies.
#include <gtest/gtest.h>

#include <string>

#include "core/guest_threads.h"
#include "core/machine_fixture.h"
#include "debug_port_run.h"
#include "python_judge.h"

namespace {

// Registers a CPU context with the debug port, then reads back the guest thread trace commands.
// The context belongs to the fixture, so the base set-up runs first, the context is registered
// after it, and the teardown clears the port's global pointer before the object is destroyed. One
// test fills the context ring past its capacity through the scheduler calls, and the other checks
// the exact empty replies of traces with no records.
class GuestTraceCommands : public Machine {
 protected:
  void SetUp() override {
    Machine::SetUp();
    dbg_test_context(&ctx_, 0x100u);
  }
  void TearDown() override { dbg_cpu_context = nullptr; }
  CpuContext ctx_{};
};

TEST_F(GuestTraceCommands, ContextRingListsTheNewestOldestFirst) {
  // The sequence number runs for the whole process, so expectations are built from the value found
  // here.
  uint64_t before = 0;
  context_io_ring(&before);
  // 300 operations overfill the ring of 256, so the oldest 44 are overwritten. Even steps save and
  // odd steps restore, which lets the type of an entry be worked out from its sequence number.
  for (uint32_t i = 0; i < 300; ++i) {
    ctx_.gpr[29] = 0x801FF000u + i;
    if (i % 2 == 0) {
      save_context_to_tcb(&ctx_, 0x80010000u, 0x80020000u + 4 * i);
    } else {
      restore_context_from_tcb(&ctx_, 0x80010000u);
    }
  }
  const uint64_t total = before + 300;
  // A negative count lists no entries but still reports the full total and the 256 available.
  EXPECT_EQ(run(R"({"cmd":"thread_ctx_ring","id":1,"count":-4})"),
            "{\"id\":1,\"ok\":true,\"total\":" + std::to_string(total) + ",\"available\":256,\"entries\":[]}\n\n");
  if (!python_available()) GTEST_SKIP() << "no python3";
  // The first query asks for 1000 entries and gets the 256 that exist. The second gets the newest
  // 3, still in oldest-first order.
  const PythonResult seen = python_run_on_text(
      "import json, sys\nfor l in open(sys.argv[1]):\n  if not l.strip(): continue\n  o = json.loads(l)\n"
      "  e = o['entries']\n"
      "  print(o['total'], o['available'], len(e), e[0]['seq'], e[-1]['seq'], e[0]['op'], e[1]['op'], "
      "e[0]['tcb'])\n",
      run(R"({"cmd":"thread_ctx_ring","id":2,"count":1000})") + run(R"({"cmd":"thread_ctx_ring","id":3,"count":3})"));
  ASSERT_TRUE(seen.ok) << seen.out;
  const std::string t = std::to_string(total);
  // Starting from 0, the total is 300 and the ring holds 44 to 299. Step 44 is even, so the full
  // list opens with a save, while the last three start at step 297, a restore. The kinds do not
  // depend on the starting value, because step numbers are counted from it.
  EXPECT_EQ(seen.out, t + " 256 256 " + std::to_string(total - 256) + " " + std::to_string(total - 1) +
                          " save restore 0x80010000\n" + t + " 256 3 " + std::to_string(total - 3) + " " +
                          std::to_string(total - 1) + " restore save 0x80010000");
}

TEST_F(GuestTraceCommands, UnrecordedTracesAnswerEmpty) {
  // A byte_seq of -1 gets the same error as a missing one, while 7 is accepted and echoed. An
  // oversized count such as 99999 does no harm on an empty trace. The stats row reports the
  // capacity of 262144 even though nothing is recorded. The probe_trace reply has a newline inside
  // its entries list, and the comparison covers it.
  const CommandRow rows[] = {
      {R"({"cmd":"chain_trace","id":1})", "{\"id\":1,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[]}\n"},
      {R"({"cmd":"restore_trace","id":2})", "{\"id\":2,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[]}\n"},
      {R"({"cmd":"restore_trace_window","id":3})", "{\"id\":3,\"ok\":false,\"error\":\"missing byte_seq\"}\n"},
      {R"({"cmd":"restore_trace_window","id":4,"byte_seq":-1})",
       "{\"id\":4,\"ok\":false,\"error\":\"missing byte_seq\"}\n"},
      {R"({"cmd":"restore_trace_window","id":5,"byte_seq":7})",
       "{\"id\":5,\"ok\":true,\"total\":0,\"available\":0,\"byte_seq\":7,\"entries\":[],\"emitted\":0}\n"},
      {R"({"cmd":"thread_trace","id":6})",
       "{\"id\":6,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0,\"oldest_seq\":0}\n"},
      {R"({"cmd":"sreg_trace_dump","id":7,"count":99999})",
       "{\"id\":7,\"ok\":true,\"total\":0,\"available\":0,\"oldest_seq\":0,\"entries\":[],\"emitted\":0}\n"},
      {R"({"cmd":"sreg_trace_find","id":8})", "{\"id\":8,\"ok\":true,\"found\":false,\"total\":0,\"entries\":[]}\n"},
      {R"({"cmd":"sreg_trace_stats","id":9})",
       "{\"id\":9,\"ok\":true,\"total\":0,\"available\":0,\"capacity\":262144}\n"},
      {R"({"cmd":"probe_trace","id":10})", "{\"id\":10,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[\n]}\n\n"},
      {R"({"cmd":"probe_clear","id":11})", "{\"id\":11,\"ok\":true}\n"},
      {R"({"cmd":"thread_trace_clear","id":12})", "{\"id\":12,\"ok\":true}\n"},
  };
  for (const CommandRow& r : rows) EXPECT_EQ(run(r.line), r.reply) << r.line;
}

}  // namespace
