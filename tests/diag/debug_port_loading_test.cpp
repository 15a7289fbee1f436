// Turbo loading, its silent sound, the loading transitions and the movie auto-skip state through the host's
// debug operations: the switches take only 0 and 1, the transitions come a line per edge, oldest first, and
// without a host everything reads off and empty.
#include <gtest/gtest.h>

#include <string>

#include "core/machine_fixture.h"
#include "debug_port_run.h"
#include "diag/debug_port_host.h"

namespace {

// Sends command lines to the debug port with run() and compares the replies, first with an empty
// host table and then with callbacks that give fixed values. The table is the global
// debug_port_host, so the test swaps it between the two groups of rows and the fixture empties it
// afterwards. This variable is the fake host's only state: the turbo callback writes it and
// reports it back, so a reply shows whether the value sent was taken.
int32_t g_turbo = 0;

DebugPortHost fake_loading() {
  DebugPortHost ops;
  ops.turbo_loads = [](int32_t on, uint64_t* frames) {
    // A value other than 0 or 1 leaves the switch alone and still reports it, so n=2 after n=1
    // answers enabled 1.
    if (on == 0 || on == 1) g_turbo = on;
    *frames = 12;
    return g_turbo;
  };
  ops.load_transition_count = [] { return uint64_t{600}; };
  ops.load_transition_get = [](uint64_t index, HostLoadTransition* out) {
    // Records 0 to 87 are refused, which leaves 88 to 599, exactly 512 of the 600 counted.
    if (index < 88) return false;
    *out = HostLoadTransition{static_cast<uint32_t>(index * 2), 7, 3, 1, 1, 0};
    return true;
  };
  ops.fmv_skip_state = [](int32_t* skip, uint32_t* table, uint32_t* movie, int32_t* hold) -> const char* {
    *skip = 1;
    *table = 0x80012340u;
    *movie = 2;
    *hold = 0;
    return "game \"one\".toml";
  };
  return ops;
}

class LoadingCommands : public Machine {
 protected:
  void TearDown() override { debug_port_host = DebugPortHost{}; }
};

TEST_F(LoadingCommands, WithAndWithoutAHost) {
  debug_port_host = DebugPortHost{};
  // Ends inside the pad1 value, whose digits are left open; a find() that must return 0 then
  // compares only the fixed part of the reply.
  const std::string fmv_tail =
      ",\"mdec_decode_count\":0,\"mdec_decode_macroblocks\":0,\"mdec_dma_out_words\":0,"
      "\"xa_stream_active\":0,\"cd_dataready_fires\":0,\"cd_irq_delivered\":0,\"pad1\":\"0x";
  const CommandRow bare[] = {
      {R"({"cmd":"turbo_loads","id":1,"n":1})",
       "{\"id\":1,\"ok\":true,\"enabled\":0,\"load_active\":0,\"game_started\":0,\"turbo_frames\":0}\n\n"},
      {R"({"cmd":"turbo_audio_sink","id":2})",
       "{\"id\":2,\"ok\":true,\"enabled\":0,\"active\":0,\"discarded_spu_frames\":0}\n\n"},
      {R"({"cmd":"load_transitions","id":3})", "{\"id\":3,\"ok\":true,\"total\":0,\"edges\":[\n]}\n\n"},
  };
  for (const CommandRow& r : bare) EXPECT_EQ(run(r.line), r.reply) << r.line;
  // Position 18 is just behind the id and ok members, so nothing else may stand before
  // config_path.
  EXPECT_EQ(run(R"({"cmd":"fmv_state","id":4})").find("\"config_path\":\"(null)\",\"auto_skip_fmv\":0,"), 18u);

  debug_port_host = fake_loading();
  g_turbo = 0;
  const CommandRow hosted[] = {
      {R"({"cmd":"turbo_loads","id":5,"n":1})",
       "{\"id\":5,\"ok\":true,\"enabled\":1,\"load_active\":0,\"game_started\":0,\"turbo_frames\":12}\n\n"},
      {R"({"cmd":"turbo_loads","id":6,"n":2})",
       "{\"id\":6,\"ok\":true,\"enabled\":1,\"load_active\":0,\"game_started\":0,\"turbo_frames\":12}\n\n"},
      // 600 recorded, the newest 2 asked for: sequences 598 and 599.
      {R"({"cmd":"load_transitions","id":7,"count":2})",
       "{\"id\":7,\"ok\":true,\"total\":600,\"edges\":[\n"
       "{\"seq\":598,\"frame\":1196,\"host_ms\":7,\"read\":1,\"load\":1,\"turbo\":0,\"load_run\":3}\n"
       ",{\"seq\":599,\"frame\":1198,\"host_ms\":7,\"read\":1,\"load\":1,\"turbo\":0,\"load_run\":3}\n]}\n\n"},
  };
  // The second row relies on the first having switched turbo on. The fake frame number is twice
  // the sequence, so 1196 proves that record 598 was fetched.
  for (const CommandRow& r : hosted) EXPECT_EQ(run(r.line), r.reply) << r.line;
  // At most 512 asked for; those the host no longer keeps are left out.
  const std::string all = run(R"({"cmd":"load_transitions","id":8,"count":9999})");
  EXPECT_NE(all.find("[\n{\"seq\":88,"), std::string::npos);
  const std::string fmv = run(R"({"cmd":"fmv_state","id":9})");
  EXPECT_EQ(
      fmv.find(
          "{\"id\":9,\"ok\":true,\"config_path\":\"game \\\"one\\\".toml\",\"auto_skip_fmv\":1,"
          "\"fmv_skip_no_xa_hold\":0,\"fmv_skip_total_table\":\"0x80012340\",\"fmv_skip_movie_id\":\"0x00000002\"" +
          fmv_tail),
      0u)
      << fmv;
}

}  // namespace
