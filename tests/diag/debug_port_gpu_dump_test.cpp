// The GPU and GTE dump commands: opcode counts after GP0 writes made as the guest makes them, the empty GP0 ring
// and GTE traces with their headers, and the GTE register file of the registered context.
#include <gtest/gtest.h>

#include <string>

#include "core/bus.h"
#include "core/machine_fixture.h"
#include "debug_port_run.h"
#include "gpu/gpu_diag.h"
#include "python_judge.h"

namespace {

class GpuDumpCommands : public Machine {
 protected:
  void TearDown() override { dbg_cpu_context = nullptr; }
};

TEST_F(GpuDumpCommands, HeadersAndEmptyRings) {
  const CommandRow rows[] = {
      {R"({"cmd":"gpu_frame_dump","id":1})", "{\"id\":1,\"ok\":false,\"error\":\"missing frame\"}\n"},
      {R"({"cmd":"gpu_frame_dump","id":2,"frame":3,"count":0})",
       "{\"id\":2,\"ok\":true,\"frame\":3,\"count\":0,\"max_words\":12,\"entries\":[]}\n"},
      {R"({"cmd":"gpu_ring_stats","id":3})",
       "{\"id\":3,\"ok\":true,\"total\":0,\"capacity\":0,\"max_words\":12,\"oldest_frame\":0,\"newest_frame\":0}\n"},
      {R"({"cmd":"gte_ring_dump","id":4,"newest":0,"render":2})",
       "{\"id\":4,\"ok\":true,\"total\":0,\"emitted\":0,\"entries\":[]}\n"},
      {R"({"cmd":"gte_intpl_dump","id":5,"offset":7})",
       "{\"id\":5,\"ok\":true,\"total\":0,\"emitted\":0,\"offset\":7,\"entries\":[]}\n"},
      {R"({"cmd":"gte_frame_stats","id":6,"frames":9999})", "{\"id\":6,\"ok\":true,\"emitted\":0,\"frames\":[]}\n"},
      {R"({"cmd":"gte_latch_dump","id":7})", "{\"id\":7,\"ok\":true,\"latch_total\":0,\"emitted\":0,\"entries\":[]}\n"},
      {R"({"cmd":"gte_state","id":8})", "{\"id\":8,\"ok\":false,\"error\":\"no cpu\"}\n"},
      {R"({"cmd":"capture_quads","id":9})", "{\"id\":9,\"ok\":true}\n"},
      {R"({"cmd":"get_quads","id":10})", "{\"id\":10,\"ok\":true,\"count\":0,\"quads\":[]}\n"},
  };
  for (const CommandRow& r : rows) EXPECT_EQ(run(r.line), r.reply) << r.line;
}

// A fill rectangle written to GP0 counts opcode 0x02; the GTE registers come from the registered context.
TEST_F(GpuDumpCommands, OpcodesAndGteRegisters) {
  const uint32_t before = gpu_opcode_count(0x02);
  bus_write32(0x1F801810u, 0x02112233u);
  bus_write32(0x1F801810u, 0x00000000u);
  bus_write32(0x1F801810u, 0x00100010u);
  ASSERT_EQ(gpu_opcode_count(0x02), before + 1);
  CpuContext ctx{};
  dbg_test_context(&ctx, 0);
  for (uint32_t i = 0; i < 32; ++i) {
    ctx.gte_data[i] = 0xD0000000u + i;
    ctx.gte_ctrl[i] = 0xC0000000u + i;
  }
  if (!python_available()) GTEST_SKIP() << "no python3";
  const PythonResult seen = python_run_on_text(
      "import json, sys\nr = [json.loads(l) for l in open(sys.argv[1]) if l.strip()]\n"
      "print(r[0]['opcodes']['0x02'], r[1]['gte_ctrl'][31], r[1]['gte_data'][0], len(r[1]['gte_data']))\n",
      run(R"({"cmd":"gpu_opcodes","id":1})") + run(R"({"cmd":"gte_state","id":2})"));
  ASSERT_TRUE(seen.ok) << seen.out;
  EXPECT_EQ(seen.out, std::to_string(before + 1) + " 0xC000001F 0xD0000000 32");
}

}  // namespace
