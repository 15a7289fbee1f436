// The GPU and geometry state commands: the exact-NCLIP switch changed after the reply is formatted, the column
// refresh fix and its scan, the mods' counter names made safe for JSON, and the snapshots read by Python's json
// with the shapes a client relies on.
#include <gtest/gtest.h>

#include <string>

#include "core/machine_fixture.h"
#include "debug_port_run.h"
#include "gpu/widescreen.h"
#include "gte/gte_screen_caches.h"
#include "mods/mod_counters.h"
#include "python_judge.h"

namespace {

// Checks the state commands both by exact reply text and by parsing the replies with Python. The
// switches and counters involved are process-wide, so the tests set their starting values and the
// teardown puts back the inexact NCLIP mode, the column refresh state and an empty counter list.
// Without that, the outcome of later tests would depend on the order in which they run.
class GpuStateCommands : public Machine {
 protected:
  void TearDown() override {
    gte_set_nclip_exact(false);
    bg2d_reset();
    mod_counters_clear();
  }
};

TEST_F(GpuStateCommands, SwitchesApplyAfterTheReply) {
  gte_set_nclip_exact(false);
  gte_nclip_stats_reset();
  uint32_t bad = 0;
  // The scan is run here first, and the command with validate set must report the same two
  // numbers. They are not fixed constants because they depend on the current state.
  const uint32_t cells = bg2d_freshfix_scan(&bad);
  // The NCLIP reply shows the value from before the command: row 1 asks for exact 1 and reads 0,
  // then row 2 asks for 0 and reads the 1 left by row 1. The freshfix reply shows the new value at
  // once. Without validate, a total of 0 and a bad count of -1 mean that no scan was made.
  const CommandRow rows[] = {
      {R"({"cmd":"nclip_stats","id":1,"exact":1,"reset":1})",
       "{\"id\":1,\"ok\":true,\"enabled\":" + std::to_string(ws_precise_nclip_active() ? 1 : 0) +
           ",\"exact\":0,\"hits\":0,\"fallbacks\":0,\"disagreements\":0,\"funcs\":[],\"sites\":[]}\n"},
      {R"({"cmd":"nclip_stats","id":2,"exact":0})",
       "{\"id\":2,\"ok\":true,\"enabled\":" + std::to_string(ws_precise_nclip_active() ? 1 : 0) +
           ",\"exact\":1,\"hits\":0,\"fallbacks\":0,\"disagreements\":0,\"funcs\":[],\"sites\":[]}\n"},
      {R"({"cmd":"vekt_freshfix","id":3,"on":0})",
       "{\"id\":3,\"ok\":true,\"freshfix\":0,\"last_refill_cols\":0,\"validate_total\":0,\"validate_bad\":-1}\n"},
      {R"({"cmd":"vekt_freshfix","id":4,"on":1,"validate":1})",
       "{\"id\":4,\"ok\":true,\"freshfix\":1,\"last_refill_cols\":0,\"validate_total\":" + std::to_string(cells) +
           ",\"validate_bad\":" + std::to_string(bad) + "}\n"},
  };
  for (const CommandRow& r : rows) EXPECT_EQ(run(r.line), r.reply) << r.line;
  // Row 2's request for 0 must have taken effect even though its reply still said 1.
  EXPECT_FALSE(gte_nclip_exact());
}

TEST_F(GpuStateCommands, RepliesParse) {
  mod_counters_clear();
  mod_counter_add("plain", 3);
  // The quote, the backslash and the tab are dropped from the name rather than escaped, so the
  // client reads "quotedname".
  mod_counter_add("quo\"te\\d\tname", 2);
  const std::string replies = run(R"({"cmd":"gpu_state","id":1})") + run(R"({"cmd":"geom_correction","id":2})") +
                              run(R"({"cmd":"bios_info","id":3})") + run(R"({"cmd":"mod_counters","id":4})");
  if (!python_available()) GTEST_SKIP() << "no python3";
  // The key counts pin the shape of the replies, so adding a field means updating the expected
  // numbers. The BIOS line checks only consistency: match must agree with the two word sums, and
  // the hash may be empty or 64 digits long.
  const PythonResult seen = python_run_on_text(
      "import json, sys\nfor l in open(sys.argv[1]):\n  if not l.strip(): continue\n  o = json.loads(l)\n"
      "  if o['id'] == 1: print(o['depth'], sorted(o['ws']['backdrop'])[0], len(o['ws']), len(o))\n"
      "  if o['id'] == 2: print(len(o['pgxp']), sorted(o['texcorr']))\n"
      "  if o['id'] == 3:\n"
      "    print(o['match'] == int(o['image_wordsum'] == o['loaded_wordsum']), len(o['sha256']) in (0, 64))\n"
      "  if o['id'] == 4: print([(c['name'], c['count']) for c in o['counters']], o['overflow'])\n",
      replies);
  ASSERT_TRUE(seen.ok) << seen.out;
  EXPECT_EQ(seen.out,
            "15 canon_pct 26 25\n28 ['armed', 'attempts', 'no_correction', 'no_depth', 'no_source']\nTrue True\n"
            "[('plain', 3), ('quotedname', 2)] 0");
}

}  // namespace
