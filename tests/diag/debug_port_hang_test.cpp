// The hang-chasing commands: the rings this build does not keep answer with their whole shape, the
// freeze-capture frame compares in unsigned arithmetic, the interrupt-context ring filters by frame, and every
// reply parses with Python's json with the keys and values a client relies on.
#include <gtest/gtest.h>

#include <string>

#include "core/irq_delivery.h"
#include "core/machine_fixture.h"
#include "core/trace_rings.h"
#include "debug_port_run.h"
#include "python_judge.h"

namespace {

// Exercises the commands used to study a stalled guest, first by exact text and then through
// Python. The frame counter and the stored freeze frame are both global, so the teardown clears
// them. It does so for the freeze frame by sending the command with frame 0, since -1 would keep
// the old value.
class HangCommands : public Machine {
 protected:
  void TearDown() override {
    dbg_frame_counter = 0;
    run(R"({"cmd":"capture_freeze","id":0,"frame":0})");
  }
};

TEST_F(HangCommands, UnrecordedRingsAndFreezeFrame) {
  // The freeze rows are judged against this frame. A freeze frame of 5 is already past and reads
  // as frozen, while 11 is still ahead and does not. The row with -1 relies on the 5 stored by the
  // row before it.
  dbg_frame_counter = 10;
  const CommandRow rows[] = {
      {R"({"cmd":"d44_ring","id":1})", "{\"id\":1,\"ok\":true,\"total\":0,\"entries\":[]}\n"},
      {R"({"cmd":"sp_ring","id":2,"count":5})", "{\"id\":2,\"ok\":true,\"total\":0,\"entries\":[]}\n"},
      {R"({"cmd":"disp_ring","id":3})", "{\"id\":3,\"ok\":true,\"total\":0,\"entries\":[]}\n"},
      {R"({"cmd":"dma_hold_ring","id":4})", "{\"id\":4,\"ok\":true,\"total\":0,\"entries\":[],\"emitted\":0}\n"},
      // Frame 0 is never frozen (0 - 1 wraps); -1 keeps the stored frame.
      {R"({"cmd":"capture_freeze","id":5,"frame":0})",
       "{\"id\":5,\"ok\":true,\"freeze_frame\":0,\"cur_frame\":10,\"frozen\":0}\n"},
      {R"({"cmd":"capture_freeze","id":6,"frame":5})",
       "{\"id\":6,\"ok\":true,\"freeze_frame\":5,\"cur_frame\":10,\"frozen\":1}\n"},
      {R"({"cmd":"capture_freeze","id":7,"frame":-1})",
       "{\"id\":7,\"ok\":true,\"freeze_frame\":5,\"cur_frame\":10,\"frozen\":1}\n"},
      {R"({"cmd":"capture_freeze","id":8,"frame":11})",
       "{\"id\":8,\"ok\":true,\"freeze_frame\":11,\"cur_frame\":10,\"frozen\":0}\n"},
  };
  for (const CommandRow& r : rows) EXPECT_EQ(run(r.line), r.reply) << r.line;
}

TEST_F(HangCommands, RepliesParse) {
  uint64_t total = 0;
  // Read before the commands run, because the ring may hold entries from earlier tests and the
  // reply reports the total whatever the filter.
  irq_ctx_ring(&total);
  // A window of 0 is raised to 1 and 70000 is cut to 65536. The interrupt-context query has its
  // lower frame above its upper one, so it matches nothing and must emit 0 entries.
  const std::string replies = run(R"({"cmd":"freeze_check","id":1,"window":0})") +
                              run(R"({"cmd":"freeze_check","id":2,"window":70000})") +
                              run(R"({"cmd":"irqctx_ring","id":3,"frame_lo":100,"frame_hi":99})") +
                              run(R"({"cmd":"irq_exc_stats","id":4})") + run(R"({"cmd":"dma_hold_stats","id":5})");
  if (!python_available()) GTEST_SKIP() << "no python3";
  // The replies are told apart by the keys they hold, so the order of the branches counts. Blank
  // lines are not skipped here, so each reply has to be exactly one line of JSON.
  const PythonResult seen = python_run_on_text(
      "import json, sys\nfor l in open(sys.argv[1]):\n  o = json.loads(l)\n"
      "  if 'window' in o: print(o['id'], o['window'], o['hist'], o['paused'], o['fn_entry_total'], len(o))\n"
      "  elif 'emitted' in o: print(o['id'], o['total'], o['emitted'], o['entries'])\n"
      "  elif 'src' in o: print(o['id'], list(o['src'])[0], list(o['src'])[-1], len(o['src']))\n"
      "  else: print(o['id'], sorted(o)[0], len(o))\n",
      replies);
  ASSERT_TRUE(seen.ok) << seen.out;
  // The last number on several lines is a count of keys: 66 for freeze_check, 12 interrupt sources
  // and 11 for dma_hold_stats. A field added to one of those replies changes it.
  EXPECT_EQ(seen.out,
            "1 1 [] 0 0 66\n2 65536 [] 0 0 66\n3 " + std::to_string(total) + " 0 []\n4 vblank sw 12\n5 count 11");
}

}  // namespace
