// The save-state, rewind and snapshot commands: refused and empty while the host fills no save-state service,
// and routed to the host's save states or to netplay (host only) when it does.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/irq_delivery.h"
#include "debug_port_run.h"
#include "diag/debug_port_host.h"

namespace {

// A request line goes through run() to the command, from there to an operation in filled_ops, and
// ends as text in g_calls. That global works both ways: its two netplay fields are answers the
// test prepares, and its last field is what the commands caused. The fixture clears it before each
// test and empties the host afterwards, so a test that does not install filled_ops runs without a
// service. No machine is set up here.
struct Calls {
  int netplay_active = 0;
  int netplay_host = 0;
  std::string last;
};
Calls g_calls;

int record(const char* what, int slot) {
  // Operation and slot become one text such as "save 11", so a single comparison checks both the
  // route and the number. Empty text means that no recording operation was reached.
  g_calls.last = std::string(what) + " " + std::to_string(slot);
  return 1;
}

DebugPortHost filled_ops() {
  DebugPortHost ops;
  ops.netplay_active = [] { return g_calls.netplay_active; };
  ops.netplay_is_host = [] { return g_calls.netplay_host; };
  ops.netplay_save_state = [](int slot) { return record("netplay_save", slot); };
  ops.netplay_load_state = [](int slot) { return record("netplay_load", slot); };
  ops.savestate_request_save = [](int slot) { return record("save", slot); };
  // This operation refuses without recording, so the empty call expected for the refused load does
  // not show whether the host was asked.
  ops.savestate_request_load = [](int) { return 0; };  // a run that cannot load states
  ops.savestate_status_json = [](char* buffer, int size) {
    // Only the inner fields are written, without braces, id or ok; the command puts its own frame
    // around them.
    std::snprintf(buffer, static_cast<size_t>(size),
                  "\"generation\":4,\"pending\":1,\"last_ok\":1,\"last_op\":\"load\",\"last_slot\":2");
  };
  ops.rewind_enabled = [] { return 1; };
  ops.rewind_snapshot_count = [] { return 17u; };
  return ops;
}

class SaveStateCommands : public testing::Test {
 protected:
  void SetUp() override { g_calls = Calls{}; }
  void TearDown() override { debug_port_host = DebugPortHost{}; }
};

constexpr const char* kRefused =
    "savestate request refused (LLE run cannot load states; check slot / configuration / netplay host)";

// The order of the checks shows in the replies: the slot comes first and text counts as missing,
// then the range 0 to 11, then op, which is case-sensitive. Only the row with id 6 passes them all
// and is refused for want of a service.
TEST_F(SaveStateCommands, WithoutAServiceEveryRequestIsRefused) {
  const CommandRow rows[] = {
      {R"({"cmd":"savestate","id":1,"op":"save"})", "{\"id\":1,\"ok\":false,\"error\":\"missing slot\"}\n"},
      {R"({"cmd":"savestate","id":2,"slot":"x","op":"save"})", "{\"id\":2,\"ok\":false,\"error\":\"missing slot\"}\n"},
      {R"({"cmd":"savestate","id":3,"slot":12,"op":"save"})",
       "{\"id\":3,\"ok\":false,\"error\":\"slot 12 out of range (0..11)\"}\n"},
      {R"({"cmd":"savestate","id":4,"slot":1})", "{\"id\":4,\"ok\":false,\"error\":\"missing op\"}\n"},
      {R"({"cmd":"savestate","id":5,"slot":1,"op":"Save"})",
       "{\"id\":5,\"ok\":false,\"error\":\"op must be save|load\"}\n"},
      {R"({"cmd":"savestate","id":6,"slot":0,"op":"save"})",
       "{\"id\":6,\"ok\":false,\"error\":\"" + std::string(kRefused) + "\"}\n"},
      {R"({"cmd":"rewind_status","id":7})",
       "{\"id\":7,\"ok\":true,\"enabled\":false,\"open\":false,\"title_blocked\":false,\"snaps\":0}\n\n"},
      {R"({"cmd":"savestate_status","id":8})",
       "{\"id\":8,\"ok\":true,\"generation\":0,\"pending\":0,\"last_ok\":0,\"last_op\":\"save\",\"last_slot\":-1}\n"},
  };
  for (const CommandRow& r : rows) EXPECT_EQ(run(r.line), r.reply) << r.line;
}

TEST_F(SaveStateCommands, RequestsGoToTheHostOrToNetplay) {
  debug_port_host = filled_ops();
  struct Row {
    int active, host;
    const char* line;
    std::string reply;
    const char* call;
  };
  const Row rows[] = {
      {0, 0, R"({"cmd":"savestate","id":1,"slot":11,"op":"save"})",
       "{\"id\":1,\"ok\":true,\"op\":\"save\",\"slot\":11}\n", "save 11"},
      {0, 0, R"({"cmd":"savestate","id":2,"slot":3,"op":"load"})",
       "{\"id\":2,\"ok\":false,\"error\":\"" + std::string(kRefused) + "\"}\n", ""},
      {1, 0, R"({"cmd":"savestate","id":3,"slot":3,"op":"save"})",
       "{\"id\":3,\"ok\":false,\"error\":\"savestate refused (netplay guest; host-only)\"}\n", ""},
      {1, 1, R"({"cmd":"savestate","id":4,"slot":5,"op":"load"})",
       "{\"id\":4,\"ok\":true,\"op\":\"load\",\"slot\":5}\n", "netplay_load 5"},
  };
  for (const Row& r : rows) {
    // Clearing the last call for each row matters: otherwise "save 11" from the first row would
    // still stand when the second expects an empty text.
    g_calls = Calls{r.active, r.host, ""};
    EXPECT_EQ(run(r.line), r.reply) << r.line;
    EXPECT_EQ(g_calls.last, r.call) << r.line;
  }
  EXPECT_EQ(
      run(R"({"cmd":"savestate_status","id":5})"),
      "{\"id\":5,\"ok\":true,\"generation\":4,\"pending\":1,\"last_ok\":1,\"last_op\":\"load\",\"last_slot\":2}\n");
  EXPECT_EQ(run(R"({"cmd":"rewind_status","id":6})"),
            "{\"id\":6,\"ok\":true,\"enabled\":true,\"open\":false,\"title_blocked\":false,\"snaps\":17}\n\n");
}

TEST_F(SaveStateCommands, SnapshotStatusReadsTheDispatchSite) {
  // The dispatch site is a global shared with other tests, so it is saved here and put back at the
  // end. The check in between is an EXPECT, which carries on after a mismatch and so still reaches
  // the restore.
  const uint32_t saved_pc = dispatch_site_pc;
  dispatch_site_pc = 0x80012340u;
  char expected[256];
  // Depth, site and safety are taken from the running program rather than fixed, so the test
  // checks that the command reports them for this address, not which values they have.
  std::snprintf(expected, sizeof expected,
                "{\"id\":9,\"ok\":true,\"callback_active\":false,\"host_call_depth\":%u,\"site\":%d,"
                "\"pc\":\"0x80012340\",\"safe\":%s}\n",
                static_cast<uint32_t>(host_call_depth()), static_cast<int32_t>(dispatch_site),
                snapshot_safe_at(0x80012340u) ? "true" : "false");
  EXPECT_EQ(run(R"({"cmd":"snapshot_status","id":9})"), expected);
  dispatch_site_pc = saved_pc;
}

}  // namespace
