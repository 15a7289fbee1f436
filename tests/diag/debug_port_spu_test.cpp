// The debug commands over the sound processor and the audio path: the edge rows answered exactly, and the
// listings of voices, events and statistics read by Python's json after the guest has keyed voices on through the
// SPU's registers.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/audio_taps.h"
#include "core/machine_fixture.h"
#include "debug_port_run.h"
#include "python_judge.h"
#include "spu/spu_ports.h"

namespace {

// Sends JSON command lines through run and checks the replies, first as exact text and then as
// objects parsed by Python. Set-up empties the voice event ring and the audio taps, because the
// expected totals count from zero. The second test writes registers and records audio events
// directly, takes a snapshot for its expected values, and only then asks for the listings, so that
// both sides describe the same state.
class SpuCommands : public Machine {
 protected:
  void SetUp() override {
    Machine::SetUp();
    spu_event_ring_clear();
    audio_taps_reset();
  }
};

TEST_F(SpuCommands, EdgeRows) {
  uint8_t* ram = spu_ram_pointer();
  // The pattern fills the last sixteen bytes below 0x80000, so the rows show how a range is
  // clipped: 64 bytes asked at 0x7FFF0 become 16, none are left at 0x80000, and a length of 0 at
  // 0x7FFFE is raised to 1, reading 0xA0 + 14 = 0xAE.
  for (uint32_t i = 0; i < 16; ++i) ram[0x7FFF0u + i] = static_cast<uint8_t>(0xA0u + i);
  const CommandRow rows[] = {
      {R"({"cmd":"spu_events","id":1})", "{\"id\":1,\"ok\":true,\"total\":0,\"count\":0,\"events\":[]}\n"},
      {R"({"cmd":"spu_events_reset","id":2})", "{\"id\":2,\"ok\":true}\n\n"},
      {R"({"cmd":"spu_ram","id":3,"addr":"0x7FFF0","len":64})",
       "{\"id\":3,\"ok\":true,\"addr\":\"0x7FFF0\",\"len\":16,\"hex\":\"A0A1A2A3A4A5A6A7A8A9AAABACADAEAF\"}\n"},
      {R"({"cmd":"spu_ram","id":4,"addr":"0x80000"})",
       "{\"id\":4,\"ok\":true,\"addr\":\"0x80000\",\"len\":0,\"hex\":\"\"}\n"},
      {R"({"cmd":"spu_ram","id":5,"addr":"0x7FFFE","len":0})",
       "{\"id\":5,\"ok\":true,\"addr\":\"0x7FFFE\",\"len\":1,\"hex\":\"AE\"}\n"},
      {R"({"cmd":"audio_wav","id":6,"tap":99})", "{\"id\":6,\"ok\":false,\"err\":\"missing path\"}\n"},
      {R"({"cmd":"audio_wav","id":7,"path":"out.wav","start":"0x10","count":5})",
       "{\"id\":7,\"ok\":false,\"err\":\"dump failed (bad tap/path or empty ring)\"}\n"},
      {R"({"cmd":"audio_wav","id":8,"path":"/tmp/out.wav"})",
       "{\"id\":8,\"ok\":false,\"err\":\"dump failed (bad tap/path or empty ring)\"}\n"},
  };
  for (const CommandRow& r : rows) EXPECT_EQ(run(r.line), r.reply) << r.line;
}

// Key-on writes of all sixteen low voices, 300 times, fill the voice event ring past the 4096 a reply lists.
TEST_F(SpuCommands, ListingsReadByPython) {
  spu_write_register(0x1F801D80u, 0x7000u);  // main volume left: fixed, negative
  for (int i = 0; i < 300; ++i) spu_write_register(0x1F801D88u, 0xFFFFu);
  // Read back instead of assumed, since the last sequence number expected below is total - 1.
  const uint64_t total = spu_event_count();
  ASSERT_GE(total, 4800u);
  audio_taps_reset();  // the register writes' own REG events
  // Kind 12 has no name and must be listed as "?", while kind 2 is RENDER.
  audio_event_record(12, 0x12u, 0x34u);
  audio_event_record(2, 7u, 0u);
  SpuStatusSnapshot snap{};
  spu_status_snapshot(&snap);
  // The sign check below proves something only if the value is negative.
  ASSERT_LT(snap.main_l, 0);
  char main_l[32];
  std::snprintf(main_l, sizeof main_l, "\"main_l\":%d,", snap.main_l);
  // Asked before the Python check, so the sign is tested without Python too.
  const std::string status = run(R"({"cmd":"spu_status","id":4})");
  EXPECT_NE(status.find(main_l), std::string::npos) << status;
  if (!python_available()) GTEST_SKIP() << "no python3";
  // The order of joining fixes the script's indices r[0] to r[4]; blank lines are skipped there.
  const std::string replies = run(R"({"cmd":"spu_events","id":1,"count":10000})") +
                              run(R"({"cmd":"spu_voices","id":2})") + run(R"({"cmd":"audio_events","id":3})") + status +
                              run(R"({"cmd":"audio_stats","id":5})");
  const PythonResult seen = python_run_on_text(
      "import json, sys\nr = [json.loads(l) for l in open(sys.argv[1]) if l.strip()]\n"
      "e = r[0]['events']\n"
      "print(r[0]['total'], r[0]['count'], len(e), {x['kind'] for x in e}, all(b['seq'] == a['seq'] + 1 for a, b in "
      "zip(e, e[1:])), e[-1]['seq'])\n"
      "print([v['v'] for v in r[1]['voices']] == list(range(24)), r[1]['kon'])\n"
      "print([(x['kind'], x['a'], x['b']) for x in r[2]['events']], r[2]['total'])\n"
      "print(r[3]['main_l'] < 0, r[3]['ctrl'])\n"
      "print([t['name'] for t in r[4]['taps']], r[4]['out']['mode'], r[4]['events_total'], r[4]['pump_calls'])\n",
      replies);
  ASSERT_TRUE(seen.ok) << seen.out;
  char ctrl[8];
  std::snprintf(ctrl, sizeof ctrl, "0x%04X", snap.ctrl);
  const std::string t = std::to_string(total);
  // The newest events are the ones kept: with a total of 4800 the 4096 listed would run from 704
  // to 4799 without a gap. Sixteen voices keyed on give the mask 0x00FFFF.
  EXPECT_EQ(seen.out, t + " 4096 4096 {'KEYON'} True " + std::to_string(total - 1) + "\nTrue 0x00FFFF\n" +
                          "[('?', '0x12', '0x34'), ('RENDER', '0x7', '0x0')] 2\nTrue " + ctrl +
                          "\n['spu_out', 'cd_in', 'host'] bridge-pull 2 1");
}

}  // namespace
