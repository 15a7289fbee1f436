// The debug commands built over the guest CPU and memory, the probes the port's start arms from the
// environment, the sampling profiler's counts, and the capture mark on the software renderer. Each command row
// runs one request line as the emulation thread does and compares the reply.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "core/bus.h"
#include "core/cpu_context.h"
#include "core/irq.h"
#include "core/machine_fixture.h"
#include "core/segment_alias.h"
#include "core/trace_rings.h"
#include "core/vblank.h"
#include "gpu/gpu_ports.h"
#include "gpu/renderer_backend.h"
#include "diag/debug_port.h"
#include "diag/debug_port/capture.h"
#include "diag/debug_port/commands.h"
#include "diag/debug_port/probes.h"
#include "diag/debug_port/profiler.h"
#include "diag/debug_port/reply.h"
#include "diag/present_images.h"
#include "debug_port_run.h"
#include "python_judge.h"
#include "work_folder.h"

namespace fs = std::filesystem;

namespace {

// Puts a known CPU, interrupt and memory state behind the debug commands, then checks their
// replies and the effects they leave in the core. SetUp publishes the fixture's own context,
// stamps frame 42, empties the probe state and writes the bytes A0 to AF at 0x80001000, and many
// expected replies are derived from these values. The command tables run from top to bottom, and a
// row may rely on what an earlier one stored. Much of the state is global, so TearDown withdraws
// the context and resets the probes, and tests that arm a further feature mostly switch it off
// themselves.
class DebugCommands : public Machine {
 protected:
  void SetUp() override {
    Machine::SetUp();
    dbg_test_context(&ctx_, 0x1000u);
    ctx_.pc = 0x80010000u;
    ctx_.hi = 0x11u;
    ctx_.lo = 0x22u;
    ctx_.cop0[COP0_SR] = 0x401u;
    ctx_.cop0[COP0_CAUSE] = 0x400u;
    ctx_.cop0[COP0_EPC] = 0x80020000u;
    // Status 0x5 and mask 0xD share bits 0 and 2, so irq_state must report 0x5 as pending.
    irq_ctl.i_stat = 0x5u;
    irq_ctl.i_mask = 0xDu;
    dbg_frame_counter = 42;
    dispatch_trace_reset();
    dbg_probes_reset();
    display_ring_reset();
    for (uint32_t i = 0; i < 16; ++i) bus_host_write8(0x80001000u + i, 0xA0u + i);
  }
  void TearDown() override {
    // The context is a member of this fixture and dies with it, so the global pointer must not
    // outlive the test.
    dbg_cpu_context = nullptr;
    dbg_frame_counter = 0;
    dbg_probes_reset();
  }
  CpuContext ctx_{};
};

// Builds the expected reply from the values of SetUp: register n holds 0x1000 + n, except register
// 0, which reads as zero on this CPU.
std::string registers_reply(int id) {
  std::string gpr;
  for (uint32_t i = 0; i < 32; ++i) {
    char w[16];
    std::snprintf(w, sizeof w, "%s\"0x%08X\"", i == 0 ? "" : ",", i == 0 ? 0u : 0x1000u + i);
    gpr += w;
  }
  return "{\"id\":" + std::to_string(id) + ",\"ok\":true,\"frame\":42,\"gpr\":[" + gpr +
         "],\"hi\":\"0x00000011\",\"lo\":\"0x00000022\",\"cop0_sr\":\"0x00000401\",\"cop0_cause\":\"0x00000400\","
         "\"cop0_epc\":\"0x80020000\",\"i_stat\":\"0x00000005\",\"i_mask\":\"0x0000000D\",\"pc\":\"0x80010000\"}\n";
}

// The distance to the next event is asked of the core instead of being written down, since it
// depends on the clock. The four devices report 4294967295, the largest 32-bit value, when nothing
// is scheduled.
std::string idle_events() {
  char text[512];
  std::snprintf(text, sizeof text,
                "{\"id\":15,\"ok\":true,\"i_stat\":\"0x00000005\",\"i_mask\":\"0x0000000D\",\"cycles_to_next_event\":%u,"
                "\"timers\":4294967295,\"cdrom\":4294967295,\"dma\":4294967295,\"sio\":4294967295}\n",
                irq_cycles_to_next_event());
  return text;
}

TEST_F(DebugCommands, CpuAndMemory) {
  // Order matters in the memory rows. Writing 0x1234 stores only the low byte, so the following
  // read gives a0 34 in place of a0 a1. The decimal address 2147487748 is 0x80001004, and a count
  // of 0 still reads one word there, little-endian: bytes A4 A5 A6 A7 become 0xA7A6A5A4. The bare
  // word "ping" is accepted without JSON and answers with id 0, whereas "Ping" is unknown because
  // names are case-sensitive.
  const CommandRow rows[] = {
      {"ping", "{\"id\":0,\"ok\":true,\"frame\":42,\"dispatch_miss_total\":0,\"dispatch_miss_unique\":0,"
               "\"segment_miss_total\":0}\n"},
      {R"({"cmd":"frame","id":3})", "{\"id\":3,\"ok\":true,\"frame\":42}\n"},
      {R"({"cmd":"get_registers","id":4})", registers_reply(4)},
      // One byte without "len"; a quoted address with or without 0x; a bare decimal is its value.
      {R"({"cmd":"read_ram","id":5,"addr":"0x80001000"})",
       "{\"id\":5,\"ok\":true,\"addr\":\"0x80001000\",\"len\":1,\"hex\":\"a0\"}\n"},
      {R"({"cmd":"dump_ram","id":5,"addr":"80001002","len":3})",
       "{\"id\":5,\"ok\":true,\"addr\":\"0x80001002\",\"len\":3,\"hex\":\"a2a3a4\"}\n"},
      {R"({"cmd":"read_ram","id":5,"addr":2147487748,"len":2})",
       "{\"id\":5,\"ok\":true,\"addr\":\"0x80001004\",\"len\":2,\"hex\":\"a4a5\"}\n"},
      {R"({"cmd":"read_ram","id":5,"len":2})", "{\"id\":5,\"ok\":false,\"error\":\"missing addr\"}\n"},
      {R"({"cmd":"write_ram","id":6,"addr":"0x80001001","val":"0x1234"})", "{\"id\":6,\"ok\":true}\n"},
      {R"({"cmd":"read_ram","id":7,"addr":"0x80001000","len":2})",
       "{\"id\":7,\"ok\":true,\"addr\":\"0x80001000\",\"len\":2,\"hex\":\"a034\"}\n"},
      {R"({"cmd":"write_ram","id":6,"val":"1"})", "{\"id\":6,\"ok\":false,\"error\":\"missing addr\"}\n"},
      {R"({"cmd":"write_ram","id":6,"addr":"0x80001001"})", "{\"id\":6,\"ok\":false,\"error\":\"missing val\"}\n"},
      {R"({"cmd":"mem_words","id":8,"addr":"0x80001004","count":0})",
       "{\"id\":8,\"ok\":true,\"addr\":\"0x80001004\",\"words\":[\"0xA7A6A5A4\"]}\n"},
      {R"({"cmd":"record_frame","id":9,"frame":-5})",
       "{\"id\":9,\"ok\":true,\"armed_frame\":-1,\"cur_frame\":42}\n"},
      {R"({"cmd":"record_frame_dump","id":10})",
       "{\"id\":10,\"ok\":true,\"frame\":-1,\"total\":0,\"overflow\":0,\"offset\":0,\"entries\":[]}\n\n"},
      {R"({"cmd":"record_reads_dump","id":11,"offset":-3})",
       "{\"id\":11,\"ok\":true,\"frame\":-1,\"total\":0,\"offset\":0,\"entries\":[]}\n\n"},
      {R"({"cmd":"irq_state","id":13})",
       "{\"id\":13,\"ok\":true,\"i_stat\":\"0x00000005\",\"i_mask\":\"0x0000000D\",\"pending\":\"0x00000005\","
       "\"cop0_sr\":\"0x00000401\",\"IEc\":1,\"IM2\":1,\"BEV\":0,\"dpcr\":\"0x07654321\",\"dicr\":\"0x00000000\"}\n"},
      // Every device idle after power-on: no events.
      {R"({"cmd":"cycles_to_next_event","id":15})", idle_events()},
      {R"({"cmd":"host_profile","id":14,"top":0})",
       "{\"id\":14,\"ok\":true,\"supported\":0,\"seq\":0,\"image_base\":\"0x0\",\"samples\":0,\"unbinned\":0,"
       "\"top\":[]}\n"},
      {R"({"cmd":"Ping","id":12})", "{\"id\":12,\"ok\":false,\"error\":\"unknown command\"}\n"},
  };
  for (const CommandRow& r : rows) EXPECT_EQ(run(r.line), r.reply) << r.line;
  // Without a published context the same request must report an error instead of reading
  // registers.
  dbg_cpu_context = nullptr;
  EXPECT_EQ(run(R"({"cmd":"get_registers","id":4})"), "{\"id\":4,\"ok\":false,\"error\":\"no cpu\"}\n");
}

TEST_F(DebugCommands, LengthsAreClamped) {
  // "len" past the RAM size reads the RAM size; "count" past 256 reads 256 words.
  const std::string whole = run(R"({"cmd":"read_ram","addr":"0x80000000","len":99999999})");
  const std::string len = "\"len\":" + std::to_string(bus_ram_size()) + ",";
  EXPECT_NE(whole.find(len), std::string::npos);
  // Seven is the length of the key, colon and opening quote, so this index is that of the first
  // hex digit.
  const size_t hex = whole.find("\"hex\":\"") + 7;
  // Two digits stand for each byte; the remaining three characters are the closing quote, the
  // brace and the newline.
  EXPECT_EQ(whole.size() - hex, 2u * bus_ram_size() + 3u);  // the digits, then "}" and the newline
  const std::string words = run(R"({"cmd":"mem_words","addr":"0x80000000","count":1000})");
  size_t n = 0;
  for (size_t at = words.find("\"0x", 20); at != std::string::npos; at = words.find("\"0x", at + 1)) ++n;
  EXPECT_EQ(n, 256u + 1u);  // the words and the address
}

// The read watch logs 32-bit RAM reads of its range during the recorded frame only, as "ramr" entries.
TEST_F(DebugCommands, FrameReadLogKeepsTheWatchedReadsOfItsFrame) {
  // The range is physical and its end is exclusive: 0x1004 through the 0x80000000 segment is
  // logged, 0x1008 is not.
  ASSERT_TRUE(read_watch_arm(0x1000u, 0x1008u));
  EXPECT_EQ(run(R"({"cmd":"record_frame","id":1,"frame":42})"),
            "{\"id\":1,\"ok\":true,\"armed_frame\":42,\"cur_frame\":42}\n");
  bus_read32(0x80001004u);  // in the range
  bus_read32(0x80001008u);  // past it
  bus_read8(0x80001000u);   // not a word read
  // Moves past the recorded frame, so the next read is ignored although its address lies in the
  // range.
  dbg_frame_counter = 43;
  bus_read32(0x80001000u);  // another frame
  const std::string dump = run(R"({"cmd":"record_frame_dump","id":2})");
  // The comparison stops before the cycle stamp, whose value is not fixed by this test. The
  // address is logged in physical form.
  EXPECT_EQ(dump.substr(0, dump.find("\"cyc\":")),
            "{\"id\":2,\"ok\":true,\"frame\":42,\"total\":1,\"overflow\":0,\"offset\":0,\"entries\":[{\"i\":0,"
            "\"kind\":\"ramr\",\"addr\":\"0x00001004\",\"val\":\"0xA7A6A5A4\",\"pc\":\"0x00000000\","
            "\"ra\":\"0x00000000\",");
  // Only kind-3 entries are register reads: none here.
  EXPECT_EQ(run(R"({"cmd":"record_frame_dump","id":3,"kind":3})"),
            "{\"id\":3,\"ok\":true,\"frame\":42,\"total\":1,\"overflow\":0,\"offset\":0,\"entries\":[]}\n\n");
  // The total still counts the logged RAM read although the list is empty: filtering affects the
  // entries and not the total.
  EXPECT_EQ(run(R"({"cmd":"record_reads_dump","id":4})"),
            "{\"id\":4,\"ok\":true,\"frame\":42,\"total\":1,\"offset\":0,\"entries\":[]}\n\n");
  // The watch is global and would otherwise stay armed for later tests.
  read_watch_disarm();
  EXPECT_FALSE(record_frame_armed());
}

// The per-frame snapshot fills its record once the port's start mapped the ring; the display ring copies only
// an enabled display.
TEST_F(DebugCommands, FrameSnapshotRecordsTheFrame) {
  // With these arguments the command arms the ring and stores the option; without them, as in the
  // next request, it lists the entries.
  EXPECT_EQ(run(R"({"cmd":"frame_fingerprint","id":7,"count":5,"reset_on_load":1})"),
            "{\"id\":7,\"ok\":true,\"armed\":1}\n");
  EXPECT_EQ(fingerprint_ring().reset_on_load, 1);
  EXPECT_EQ(run(R"({"cmd":"frame_fingerprint","id":8})"),
            "{\"id\":8,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[]}\n\n");
  dbg_probes_start();
  // Points the second watched address at the pattern bytes. The snapshot then holds A3 at offset 3
  // of that block, while the first block reads zero.
  frame_snapshot_addresses()[1] = 0x80001000u;
  // The record is stored under the current frame, 42, and the counter then moves to 43. The next
  // snapshot in this test therefore belongs to frame 43.
  dbg_frame_snapshot();
  EXPECT_EQ(dbg_frame_counter, 43u);
  const FrameSnapshotRecord* ring = dbg_probe_rings().frame_snapshots;
  ASSERT_NE(ring, nullptr);
  // Every ring is mapped and empty.
  const DbgProbeRings& rings = dbg_probe_rings();
  EXPECT_TRUE(rings.writes && rings.boot_writes && rings.all_writes && rings.write_transitions &&
              rings.function_entries && rings.function_exits && rings.call_focus && rings.evcb_walks && rings.mmio &&
              rings.gp1 && rings.read_trace);
  EXPECT_EQ(rings.all_writes->total(), 0u);
  EXPECT_EQ(rings.all_writes->kCapacity, 4194304u);
  // An empty ring gives a null pointer for an index instead of a blank record, so callers have to
  // check.
  EXPECT_EQ(rings.call_focus->at(0), nullptr);
  const FrameSnapshotRecord& r = ring[42];
  EXPECT_EQ(r.frame, 42u);
  EXPECT_EQ(r.verify, -1);
  // Register 31 is 0x1000 + 31, which is 0x101F.
  EXPECT_EQ(r.gpr[31], 0x101Fu);
  EXPECT_EQ(r.epc, 0x80020000u);
  EXPECT_EQ(r.i_mask, 0xDu);
  EXPECT_EQ(r.ram[1][3], 0xA3u);
  EXPECT_EQ(r.ram[0][0], 0u);
  EXPECT_STREQ(r.last_function, "(no tracking)");
  const std::string fp = run(R"({"cmd":"frame_fingerprint","id":9,"frame_lo":42,"frame_hi":42})");
  // Cut before the cycle stamp, so that only fields with a fixed value are compared.
  EXPECT_EQ(fp.substr(0, fp.find(",\"cyc\":")),
            "{\"id\":9,\"ok\":true,\"total\":1,\"available\":1,\"entries\":[{\"frame\":42,\"wr\":\"0x14650fb0739d0383\","
            "\"pc\":\"0x0000000000000000\",\"wc\":1469598103934665603,\"ws\":\"0x0000000000000000\","
            "\"mmio\":\"0x0000000000000000\",\"mc\":0,\"sp\":\"0x0000000000000000\",\"sc\":0,\"qc\":0");
  // The one entry is of frame 42, so a lower bound of 43 leaves the list empty.
  EXPECT_NE(run(R"({"cmd":"frame_fingerprint","id":9,"frame_lo":43})").find("\"entries\":[]"), std::string::npos);
  EXPECT_EQ(run(R"({"cmd":"display_ring_stats","id":1})"),
            "{\"id\":1,\"ok\":true,\"capacity\":64,\"valid\":0,\"oldest_frame\":0,\"newest_frame\":0}\n");
  // With the display on, the frame's VRAM is kept in the ring's slot (frame AND 63).
  gpu_gp1_write(0x03000000u);
  DisplayInfo info{};
  gpu_display_info(&info);
  ASSERT_EQ(info.disabled, 0);
  ASSERT_GT(info.width, 0);
  // VRAM rows are 1024 pixels wide, so this is column 5 of row 7. The pixel is cleared again right
  // after the snapshot, so finding 0x7C1F in the ring proves that it holds a copy.
  gpu_vram()->pixels[1024 * 7 + 5] = 0x7C1F;
  dbg_frame_snapshot();
  gpu_vram()->pixels[1024 * 7 + 5] = 0;
  const DisplayRingEntry* kept = display_ring();
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept[43].valid, 1);
  EXPECT_EQ(kept[43].frame, 43u);
  EXPECT_EQ(kept[43].width, info.width);
  EXPECT_EQ(kept[43].vram[1024 * 7 + 5], 0x7C1Fu);
  // Only frame 43 was taken with the display on, so it is the oldest and the newest at once.
  EXPECT_EQ(run(R"({"cmd":"display_ring_stats","id":2})"),
            "{\"id\":2,\"ok\":true,\"capacity\":64,\"valid\":1,\"oldest_frame\":43,\"newest_frame\":43}\n");
  const std::string status = run(R"({"cmd":"capture_mark","id":3})");
  EXPECT_NE(status.find("\"display_ring\":[43,43]"), std::string::npos) << status;
  // While FMV quiet is active only the counter moves.
  setenv("PSX_DEBUG_FMV_QUIET", "1", 1);
  EXPECT_TRUE(dbg_fmv_quiet_set(true));
  dbg_frame_snapshot();
  EXPECT_EQ(dbg_frame_counter, 45u);
  // The counter went from 44 to 45, yet slot 44 still holds zero, so no record was written for
  // that frame.
  EXPECT_EQ(ring[44].frame, 0u);
  unsetenv("PSX_DEBUG_FMV_QUIET");
}

// The core's checkers and probes: each reply, with the core's own report embedded, is one JSON object that
// Python's json reads; the echoing and fixed replies are compared whole.
TEST_F(DebugCommands, CoreProbesReplyWithTheCoreReports) {
  // Numbers may arrive as quoted hex: "0x40" is answered as 64. An empty target list is accepted,
  // with a note that the dump will be empty, and a list of two replaces it.
  const CommandRow rows[] = {
      {R"({"cmd":"ce_profile","id":1})",
       "{\"id\":1,\"ok\":true,\"ce\":{\"cur_frame\":4294967295,\"cur_entries\":0,\"cur_max_kb\":0,\"trip\":{\"frame\":0,"
       "\"kb\":0,\"base\":\"0x0\",\"dealloc\":\"0x0\",\"sp\":\"0x0\"},\"frames\":[]}}\n"},
      {R"({"cmd":"stack_profile","id":11})",
       "{\"id\":11,\"ok\":true,\"sp\":{\"now\":{\"f\":0,\"kb\":0},\"max_kb\":0,\"stride\":0,\"count\":0,"
       "\"samples\":[]}}\n"},
      {R"({"cmd":"xprobe_arm","id":2,"frame_trip":3,"stk_kb":"0x40"})",
       "{\"id\":2,\"ok\":true,\"frame_trip\":3,\"stk_kb\":64,\"warmup\":0}\n"},
      {R"({"cmd":"xprobe_watch","id":3,"targets":""})",
       "{\"id\":3,\"ok\":true,\"count\":0,\"watching\":[],\"note\":\"no targets watched - the xprobe watched dump will "
       "be empty regardless of what the game calls; pass targets=0x... to watch\"}\n"},
      {R"({"cmd":"xprobe_watch","id":4,"targets":"0x80010000,0x80020000"})",
       "{\"id\":4,\"ok\":true,\"count\":2,\"watching\":[\"0x00010000\",\"0x00020000\"]}\n"},  // kept physical
  };
  for (const CommandRow& r : rows) EXPECT_EQ(run(r.line), r.reply) << r.line;
  // Empties the watch list, which the last row left with two addresses.
  run(R"({"cmd":"xprobe_watch","targets":""})");
  // The replies compared above need no Python, so they are checked before the test can be skipped.
  if (!python_available()) GTEST_SKIP() << "no python3";
  const std::string file = diag_temp_path("core_probes.txt");
  {
    std::FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    for (const char* line : {R"({"cmd":"lockstep","id":5})", R"({"cmd":"lockstep_func","id":6})",
                             R"({"cmd":"idle_skip","id":7})", R"({"cmd":"vsync_query_hle","id":8})",
                             R"({"cmd":"kernel_bless","id":9})", R"({"cmd":"xprobe","id":10})"}) {
      std::fputs(run(line).c_str(), f);
    }
    std::fclose(f);
  }
  // The xprobe report spans lines of its own: the replies are read as a stream of objects.
  const PythonResult seen = python_run(
      "import json, sys\ntext = open(sys.argv[1]).read()\ndecoder = json.JSONDecoder()\nat = 0\n"
      "while text[at:].strip():\n  at += len(text[at:]) - len(text[at:].lstrip())\n"
      "  o, at = decoder.raw_decode(text, at)\n"
      "  print(o['id'], o['ok'], sorted(k for k in o if k not in ('id', 'ok'))[:2])\n",
      file);
  EXPECT_TRUE(seen.ok) << seen.out;
  EXPECT_EQ(seen.out,
            "5 True ['lockstep']\n6 True ['lockstep_func']\n7 True ['cycles_skipped', 'enabled']\n"
            "8 True ['calls', 'enabled']\n9 True ['clean', 'entries']\n10 True ['xprobe']");
  std::remove(file.c_str());
}

// Overrides of pad 1 and pad 2, as the override reads hand them out, and what clear_input leaves in place.
TEST_F(DebugCommands, PadOverridesAndTheirClearing) {
  // A negative button word counts as missing, and a pad type outside -1 to 2 is rejected before
  // the press is stored.
  const CommandRow refusals[] = {
      {R"({"cmd":"set_input","id":1,"lx":3})", "{\"id\":1,\"ok\":false,\"error\":\"missing buttons\"}\n"},
      {R"({"cmd":"press","id":2,"buttons":-4})", "{\"id\":2,\"ok\":false,\"error\":\"missing buttons\"}\n"},
      {R"({"cmd":"press","id":3,"buttons":1,"pad_type":3})",
       "{\"id\":3,\"ok\":false,\"error\":\"pad_type must be -1 (automatic), 0, 1, or 2\"}\n"},
  };
  for (const CommandRow& r : refusals) EXPECT_EQ(run(r.line), r.reply) << r.line;
  EXPECT_EQ(dbg_pad_override_buttons(), -1);  // a refusal stores nothing

  // "FFBF" is read as hex without a prefix.
  EXPECT_EQ(run(R"({"cmd":"set_input","id":4,"buttons":"FFBF","lx":300,"ry":7,"pad_type":1})"), "{\"id\":4,\"ok\":true}\n");
  uint32_t axes = 0;
  ASSERT_TRUE(dbg_pad_override_analog(&axes));
  // The axes are packed from the low byte up as lx, ly, rx, ry, which gives 0x078080FF. Axes not
  // named in the request stay at the centre, 0x80.
  EXPECT_EQ(axes, 0x07808080u | 0xFFu);  // lx 255 (clamped), ly and rx centred, ry 7
  EXPECT_EQ(dbg_debug_initial_pad_type(), 1);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(dbg_pad_override_buttons(), 0xFFBF);  // held until cleared
  // A press counts override reads: "frames" of 2 hands the buttons out twice and then expires,
  // unlike set_input, which holds them.
  EXPECT_EQ(run(R"({"cmd":"press","id":5,"buttons":"0xFFEF","frames":2,"port":2})"), "{\"id\":5,\"ok\":true}\n");
  EXPECT_EQ(dbg_pad_override_buttons_p2(), 0xFFEF);
  EXPECT_EQ(dbg_pad_override_buttons_p2(), 0xFFEF);
  EXPECT_EQ(dbg_pad_override_buttons_p2(), -1);  // two reads, then the real controller
  // The host layer is kept apart from the pad 1 override above and has triggers of its own. A
  // trigger of 257 wraps to 1, whereas the axis value of 300 was clamped to 255.
  EXPECT_EQ(run(R"({"cmd":"set_input","id":6,"layer":"host","buttons":"0xFFFE","lt":257})"), "{\"id\":6,\"ok\":true}\n");
  uint16_t host_buttons = 0;
  uint32_t host_axes = 0;
  // Starting rt at 9 shows that the call really writes the 0 for the trigger missing from the
  // request.
  uint8_t lt = 0, rt = 9;
  ASSERT_TRUE(dbg_pad_override_extra(&host_buttons, &host_axes, &lt, &rt));
  EXPECT_EQ(host_buttons, 0xFFFEu);
  EXPECT_EQ(host_axes, 0x80808080u);
  EXPECT_EQ(lt, 1u);  // the low byte
  EXPECT_EQ(rt, 0u);

  EXPECT_EQ(run(R"({"cmd":"set_input","id":7,"buttons":"0xFFFD","port":2})"), "{\"id\":7,\"ok\":true}\n");
  // Clearing port 1 drops both its held buttons and the host layer, while pad 2 keeps its
  // override. Without a port, as further down, pad 2 is cleared too.
  EXPECT_EQ(run(R"({"cmd":"clear_input","id":8,"port":1})"), "{\"id\":8,\"ok\":true}\n");
  EXPECT_EQ(dbg_pad_override_buttons(), -1);
  EXPECT_FALSE(dbg_pad_override_extra(nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(dbg_pad_override_buttons_p2(), 0xFFFD);  // pad 2 stays
  EXPECT_EQ(run(R"({"cmd":"clear_input","id":9})"), "{\"id\":9,\"ok\":true}\n");
  EXPECT_EQ(dbg_pad_override_buttons_p2(), -1);
}

// The scripted route: appended, started, played out through the pad-1 override reads, then over by itself.
TEST_F(DebugCommands, InputRoutePlaysOnceAndTurboSwitches) {
  // The rows build one route in order: a step of two frames, then one of a single frame. Refused
  // requests add no step, so the count stays 2. The largest button word is 65535, and 65536 is
  // refused. A start at frame 10 lies behind the current frame 42 and is reported as starting at
  // 42.
  const CommandRow rows[] = {
      {R"({"cmd":"input_route_start","id":1})", "{\"id\":1,\"ok\":false,\"error\":\"input route is empty\"}\n"},
      {R"({"cmd":"input_route_append","id":2,"frames":2,"buttons":"0xFFBF"})", "{\"id\":2,\"ok\":true,\"steps\":1}\n\n"},
      {R"({"cmd":"input_route_append","id":3,"frames":1,"buttons":65535})", "{\"id\":3,\"ok\":true,\"steps\":2}\n\n"},
      {R"({"cmd":"input_route_append","id":4,"frames":0,"buttons":1})",
       "{\"id\":4,\"ok\":false,\"error\":\"frames must be positive\"}\n"},
      {R"({"cmd":"input_route_append","id":5,"frames":1,"buttons":65536})",
       "{\"id\":5,\"ok\":false,\"error\":\"buttons must be a 16-bit pad word\"}\n"},
      {R"({"cmd":"input_route_start","id":6,"at_frame":10})",
       "{\"id\":6,\"ok\":true,\"steps\":2,\"start_frame\":42}\n\n"},  // at or below the frame: at once
      {R"({"cmd":"input_route_append","id":7,"frames":1,"buttons":1})",
       "{\"id\":7,\"ok\":false,\"error\":\"input route is active\"}\n"},
      {R"({"cmd":"input_route_status","id":8})",
       "{\"id\":8,\"ok\":true,\"active\":true,\"steps\":2,\"index\":0,\"remaining\":2}\n\n"},
  };
  for (const CommandRow& r : rows) EXPECT_EQ(run(r.line), r.reply) << r.line;
  // Playback advances with each read here, not with the frame counter, which stays at 42. The
  // first step lasts two reads and the second one.
  EXPECT_EQ(dbg_pad_override_buttons(), 0xFFBF);
  EXPECT_EQ(dbg_pad_override_buttons(), 0xFFBF);
  EXPECT_EQ(dbg_pad_override_buttons(), 0xFFFF);
  EXPECT_EQ(dbg_pad_override_buttons(), -1);  // over: the real controller
  // The steps survive the end of playback, so the same route can be started again without
  // appending it anew.
  EXPECT_EQ(run(R"({"cmd":"input_route_status","id":9})"),
            "{\"id\":9,\"ok\":true,\"active\":false,\"steps\":2,\"index\":2,\"remaining\":0}\n\n");
  EXPECT_EQ(run(R"({"cmd":"input_route_start","id":10,"at_frame":50})"),
            "{\"id\":10,\"ok\":true,\"steps\":2,\"start_frame\":50}\n\n");
  EXPECT_EQ(dbg_pad_override_buttons(), -1);  // waits for frame 50
  // The route is still waiting for its frame, and appending to an active route is refused, so it
  // is stopped and cleared before the loop below fills it.
  EXPECT_EQ(run(R"({"cmd":"input_route_stop","id":11})"), "{\"id\":11,\"ok\":true}\n");
  EXPECT_EQ(run(R"({"cmd":"input_route_clear","id":12})"), "{\"id\":12,\"ok\":true}\n");
  // Fills the cleared route to its capacity, after which one more step must be refused.
  for (uint32_t i = 0; i < kInputRouteSteps; ++i) run(R"({"cmd":"input_route_append","frames":1,"buttons":1})");
  EXPECT_EQ(run(R"({"cmd":"input_route_append","id":13,"frames":1,"buttons":1})"),
            "{\"id\":13,\"ok\":false,\"error\":\"input route is full\"}\n");
  // Either "enabled" or "on" is accepted, and "enabled" wins when both are given. The last row
  // thus leaves turbo off.
  const CommandRow turbo[] = {
      {R"({"cmd":"turbo","id":1})", "{\"id\":1,\"ok\":false,\"error\":\"missing enabled\"}\n"},
      {R"({"cmd":"turbo","id":2,"on":1})", "{\"id\":2,\"ok\":true,\"enabled\":1}\n"},
      {R"({"cmd":"turbo_state","id":3})", "{\"id\":3,\"ok\":true,\"enabled\":1}\n"},
      {R"({"cmd":"turbo","id":4,"enabled":0,"on":1})", "{\"id\":4,\"ok\":true,\"enabled\":0}\n"},
  };
  for (const CommandRow& r : turbo) EXPECT_EQ(run(r.line), r.reply) << r.line;
}

TEST_F(DebugCommands, CycleWatchAndPcProbes) {
  // The hit limit is clamped to between 1 and 1024: 5000 becomes 1024 and 0 becomes 1. An end of
  // zero gives region 0, a real end gives region 1. Addresses are also shown in physical form,
  // where 0xA0013000 is 0x00013000. The probe's sample limit of 100 is cut to 64, and it is 32
  // when not given.
  const CommandRow rows[] = {
      {R"({"cmd":"cyc_watch","id":1})", "{\"id\":1,\"ok\":false,\"error\":\"cyc_watch requires pc\"}\n"},
      {R"({"cmd":"cyc_watch","id":2,"pc":"0x80012000","end":"0","n":5000})",
       "{\"id\":2,\"ok\":true,\"anchor\":\"0x80012000\",\"anchor_phys\":\"0x00012000\",\"end\":\"0x00000000\","
       "\"end_phys\":\"0x00000000\",\"region\":0,\"max_hits\":1024}\n"},
      {R"({"cmd":"cyc_watch","id":3,"pc":"80012000","end":"A0013000","n":0})",
       "{\"id\":3,\"ok\":true,\"anchor\":\"0x80012000\",\"anchor_phys\":\"0x00012000\",\"end\":\"0xA0013000\","
       "\"end_phys\":\"0x00013000\",\"region\":1,\"max_hits\":1}\n"},
      {R"({"cmd":"cyc_watch_dump","id":4})",
       "{\"id\":4,\"ok\":true,\"anchor\":\"0x80012000\",\"anchor_phys\":\"0x00012000\",\"end\":\"0xA0013000\","
       "\"end_phys\":\"0x00013000\",\"region\":1,\"armed\":1,\"max_hits\":1,\"hits\":0,\"entries\":[\n]}\n"},
      {R"({"cmd":"cyc_watch_clear","id":5})", "{\"id\":5,\"ok\":true}\n"},
      {R"({"cmd":"pc_probe_arm","id":6,"n":100})",
       "{\"id\":6,\"ok\":false,\"error\":\"pc_probe_arm needs pcs=... and/or xq_intro=1..5\"}\n"},
      {R"({"cmd":"pc_probe_arm","id":7,"xq_intro":7,"pcs":"0x80044580 0x80012340","n":100})",
       "{\"id\":7,\"ok\":true,\"armed\":1,\"n_pcs\":10,\"sample_max\":64,\"xq_intro\":7}\n"},
      {R"({"cmd":"pc_probe_clear","id":8})", "{\"id\":8,\"ok\":true}\n"},
      {R"({"cmd":"pc_probe_arm","id":9,"pcs":"0x80012340"})",
       "{\"id\":9,\"ok\":true,\"armed\":1,\"n_pcs\":1,\"sample_max\":32,\"xq_intro\":0}\n"},
      {R"({"cmd":"pc_probe_dump","id":10})",
       "{\"id\":10,\"ok\":true,\"armed\":1,\"n_pcs\":1,\"sample_max\":32,\"samples_n\":0,\"slots\":[\n"
       "{\"pc\":\"0x00012340\",\"count\":0,\"t0_zero\":0,\"t0_nonzero\":0,\"last_t0\":\"0x00000000\",\"last_fp\":\"0x00000000\","
       "\"last_v0\":\"0x00000000\",\"last_mode\":\"0x00000000\",\"last_depth\":\"0x00000000\",\"last_ot_base\":\"0x00000000\","
       "\"last_ot_index\":\"0x00000000\",\"last_frame\":0}\n],\"samples\":[\n]}\n"},
  };
  for (const CommandRow& r : rows) EXPECT_EQ(run(r.line), r.reply) << r.line;
  // The clear row must have removed the address as well as the armed flag.
  EXPECT_EQ(cycle_watch().armed, 0);
  EXPECT_EQ(cycle_watch().pc, 0u);
}

// Dispatch misses: the newest records, then the most frequent addresses (after which the count table holds
// again only what the ring keeps).
TEST_F(DebugCommands, DispatchMissesTailAndSummary) {
  // Six misses over three addresses: 0x1000 three times, 0x2000 twice, 0x3000 once. Their sequence
  // numbers run from 0 to 5, so a tail of 2 shows numbers 4 and 5, and the summary lists the
  // addresses by falling count.
  for (uint32_t phys : {0x1000u, 0x2000u, 0x1000u, 0x3000u, 0x1000u, 0x2000u}) {
    dispatch_miss_record(0x80000000u | phys, phys, 0x80011000u, 1, 2);
  }
  const CommandRow rows[] = {
      {R"({"cmd":"dispatch_stats","id":1})",
       "{\"id\":1,\"ok\":true,\"static_hits\":0,\"miss_total\":6,\"miss_unique\":3,\"segment_miss_total\":0,"
       "\"segment_miss_unique\":0}\n"},
      {R"({"cmd":"unknown_dispatch_log","id":2,"tail":2})",
       "{\"id\":2,\"ok\":true,\"total\":6,\"unique\":3,\"tail\":2,\"entries\":[{\"seq\":4,\"addr\":\"0x80001000\","
       "\"phys\":\"0x00001000\",\"ra\":\"0x80011000\",\"a0\":\"0x00000001\",\"a1\":\"0x00000002\",\"frame\":42},"
       "{\"seq\":5,\"addr\":\"0x80002000\",\"phys\":\"0x00002000\",\"ra\":\"0x80011000\",\"a0\":\"0x00000001\","
       "\"a1\":\"0x00000002\",\"frame\":42}]}\n\n"},
      {R"({"cmd":"unknown_dispatch_log","id":3})",
       "{\"id\":3,\"ok\":true,\"total\":6,\"unique\":3,\"summary\":[{\"phys\":\"0x00001000\",\"count\":3},"
       "{\"phys\":\"0x00002000\",\"count\":2},{\"phys\":\"0x00003000\",\"count\":1}]}\n\n"},
      {R"({"cmd":"dispatch_check","id":4,"addr":"0x80010000"})",
       "{\"id\":4,\"ok\":true,\"addr\":\"0x80010000\",\"found\":false,\"total\":0}\n\n"},
      {R"({"cmd":"dispatch_tail","id":5,"count":"3"})", "{\"id\":5,\"ok\":true,\"total\":0,\"count\":0,\"addrs\":[\n]}\n\n"},
      {R"({"cmd":"segment_misses","id":6,"tail":5})",
       "{\"id\":6,\"ok\":true,\"total\":0,\"unique\":0,\"tail\":0,\"entries\":[]}\n\n"},
      {R"({"cmd":"segment_misses","id":7})", "{\"id\":7,\"ok\":true,\"total\":0,\"unique\":0,\"summary\":[]}\n\n"},
  };
  for (const CommandRow& r : rows) EXPECT_EQ(run(r.line), r.reply) << r.line;
  EXPECT_EQ(dispatch_miss_count(0x1000u), 3u);  // rebuilt from the ring, which holds every miss
  EXPECT_EQ(dispatch_miss_unique(), 3u);
}

// Memory reader handed to the trace recorder. It answers zero for any address, so the records do
// not depend on the contents of RAM.
uint32_t zero_read(void*, uint32_t) { return 0; }

// Moves on one character after a match, so overlapping matches are counted too.
size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The two trace rings: switched and emptied by their control commands, dumped whole or with runs of the same
// dispatch collapsed, and filtered by cycle after the copy.
TEST_F(DebugCommands, TraceRingsControlAndDump) {
  // Reset and arm travel in one request, and the reply already shows an empty, armed ring.
  EXPECT_EQ(run(R"({"cmd":"parity_ctl","id":1,"reset":1,"arm":1})"),
            "{\"id\":1,\"ok\":true,\"armed\":1,\"frozen\":0,\"total\":0}\n\n");
  parity_trace_arm(0, 0, 136, 0, nullptr, 0);
  // The five records differ only in their second argument, which steps by 4. They still collapse
  // into one run below.
  for (int i = 0; i < 5; ++i) parity_trace_record(0, 0x80010000u + 4u * i, 0, 0, 0x80010000u, zero_read, nullptr);
  const std::string all = run(R"({"cmd":"parity_dump","id":2})");
  // The count selects the newest four records before runs are collapsed. The one remaining entry
  // therefore has 4 repetitions, not 5, and carries the sequence number of the last record, 4.
  const std::string runs = run(R"({"cmd":"parity_dump","id":3,"transitions":1,"count":4})");
  EXPECT_EQ(count_of(all, "\"reps\":1,"), 5u) << all;
  EXPECT_NE(all.find("\"total\":5,\"armed\":1,\"frozen\":0,\"count\":5,"), std::string::npos) << all;
  EXPECT_NE(all.find("],\"emitted\":5}\n\n"), std::string::npos);
  EXPECT_EQ(count_of(runs, "\"seq\":"), 1u) << runs;
  EXPECT_NE(runs.find("\"seq\":4,\"frame\":42,"), std::string::npos) << runs;
  EXPECT_NE(runs.find("\"reps\":4,\"kind\":\"dispatch\""), std::string::npos) << runs;
  EXPECT_NE(runs.find("],\"emitted\":1}"), std::string::npos);
  // Leaves the ring empty and disarmed, since it is shared with other tests.
  EXPECT_EQ(run(R"({"cmd":"parity_ctl","id":4,"reset":1,"arm":0})"),
            "{\"id\":4,\"ok\":true,\"armed\":0,\"frozen\":0,\"total\":0}\n\n");

  EXPECT_EQ(run(R"({"cmd":"devtrace_ctl","id":5,"reset":1,"arm":1})"), "{\"id\":5,\"ok\":true,\"armed\":1,\"total\":0}\n\n");
  for (uint32_t i = 0; i < 3; ++i) devtrace_record(i, 10 + i);
  // The count of 3 is what was copied from the ring and "emitted" is what passed the filter, so
  // asking for source 1 gives 3 and 1.
  const std::string events = run(R"({"cmd":"devtrace_dump","id":6,"src":1})");
  EXPECT_NE(events.find("\"total\":3,\"armed\":1,\"count\":3,\"events\":[{\"seq\":1,"), std::string::npos) << events;
  EXPECT_NE(events.find("\"srcn\":1,\"src\":\"" + std::string(devtrace_source_name(1)) + "\",\"detail\":11}],\"emitted\":1}"),
            std::string::npos)
      << events;
  // No event carries cycle stamp 5, so nothing is emitted although three were copied.
  EXPECT_NE(run(R"({"cmd":"devtrace_dump","id":7,"cyc_lo":5,"cyc_hi":5})").find("\"count\":3,\"events\":[],\"emitted\":0}"),
            std::string::npos);
  run(R"({"cmd":"devtrace_ctl","reset":1,"arm":0})");
}

// Pictures of the display and of kept frames, read back by Pillow; the raw copy as bytes. Each lands beneath the
// working folder and the reply names its full path.
TEST_F(DebugCommands, PicturesOfTheDisplayAndOfKeptFrames) {
  if (!python_available()) GTEST_SKIP() << "no python3";
  const DbgWorkFolder folder("cv_pictures");
  ASSERT_TRUE(folder.ok) << folder.error;
  const fs::path& work = folder.path;
  // Asked before the display is switched on, so the command has no picture to save and must say
  // so.
  EXPECT_EQ(run(R"({"cmd":"screenshot_file","id":1})"), "{\"id\":1,\"ok\":false,\"error\":\"display disabled\"}\n");
  gpu_gp1_write(0x03000000u);
  DisplayInfo info{};
  gpu_display_info(&info);
  // Coordinates are relative to the display's origin in VRAM. The value 0x7C1F is a 15-bit colour
  // with red and blue full and green zero.
  for (int i = 0; i < 64; ++i) gpu_vram()->pixels[1024 * (info.display_y + 7) + info.display_x + 5 + i] = 0x7C1F;
  uint8_t want[3];
  // The wanted colour is taken from the renderer's own conversion, and before the loop below
  // changes the pixel.
  gpu_display_pixel_rgb(&info, 5, 7, want, want + 1, want + 2);
  dbg_probes_start();
  dbg_frame_snapshot();  // keeps frame 42
  const std::string size = std::to_string(info.width) + "," + std::to_string(info.height);
  struct PictureRow {
    const char* line;
    const char* file;
  };
  // The live screenshot must come first, because the loop body clears the pixel in VRAM after each
  // round. The second picture can show the colour only if it comes from the kept frame.
  for (const PictureRow& r : {PictureRow{R"({"cmd":"screenshot","id":2})", "psx_screenshot.png"},
                              PictureRow{R"({"cmd":"display_ring_get","id":3,"frame":42,"path":"ring/f42.png"})",
                                         "ring/f42.png"}}) {
    const std::string reply = run(r.line);
    EXPECT_NE(reply.find("\"path\":\"" + (work / r.file).string() + "\",\"width\":" + std::to_string(info.width)),
              std::string::npos)
        << reply;
    const PythonResult seen = python_run(
        "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\nprint(im.mode, '%d,%d' % im.size, "
        "im.getpixel((5, 7)), im.getpixel((4, 7)))\n",
        (work / r.file).string());
    ASSERT_TRUE(seen.ok) << seen.out;
    char text[128];
    std::snprintf(text, sizeof text, "RGB %s (%u, %u, %u) ", size.c_str(), want[0], want[1], want[2]);
    // Only the start of the output is compared: mode, size and the marked pixel. The neighbour at
    // column 4 is printed but not checked.
    EXPECT_EQ(seen.out.substr(0, std::strlen(text)), text) << r.file;
    // The kept frame does not follow VRAM.
    gpu_vram()->pixels[1024 * (info.display_y + 7) + info.display_x + 5] = 0;
  }
  const std::string aux = run(R"({"cmd":"display_ring_aux","id":4,"frame":42,"path":"f42.vram"})");
  // A VRAM copy is 1024 * 512 = 524288 words of two bytes, which makes a file of 1048576 bytes.
  EXPECT_NE(aux.find("\"vram_words\":524288}"), std::string::npos) << aux;
  EXPECT_EQ(fs::file_size(work / "f42.vram"), 1048576u);
  // Frame 106 shares slot 42 with the kept frame, as 106 AND 63 is 42, so the command has to
  // compare the stored frame number as well. An absolute path and one that climbs out of the
  // folder both fail to open.
  const CommandRow rows[] = {
      {R"({"cmd":"display_ring_get","id":5,"path":"x.png"})", "{\"id\":5,\"ok\":false,\"error\":\"missing frame\"}\n"},
      {R"({"cmd":"display_ring_get","id":5,"frame":42})", "{\"id\":5,\"ok\":false,\"error\":\"missing path\"}\n"},
      {R"({"cmd":"display_ring_aux","id":5,"frame":106,"path":"x"})",
       "{\"id\":5,\"ok\":false,\"error\":\"frame not in display ring\"}\n"},
      {R"({"cmd":"display_ring_get","id":5,"frame":42,"path":"/tmp/x.png"})",
       "{\"id\":5,\"ok\":false,\"error\":\"cannot open file\"}\n"},
      {R"({"cmd":"screenshot_file","id":5,"path":"../x.png"})", "{\"id\":5,\"ok\":false,\"error\":\"cannot open file\"}\n"},
      {R"({"cmd":"present_shot_seq","id":6})", "{\"id\":6,\"ok\":true,\"seq\":0,\"wrote\":0}\n"},
  };
  for (const CommandRow& r : rows) EXPECT_EQ(run(r.line), r.reply) << r.line;
}

// ---- Capture mark on the software renderer ----------------------------------------------------------------------

TEST_F(DebugCommands, CaptureMarkFreezesOnceUntilReleased) {
  const DbgWorkFolder folder("cv_capture");
  const fs::path& work = folder.path;
  // The mark and the present image are global, so both are reset to give the first status reply
  // its zero counts.
  capture_mark_reset();
  present_image_reset();
  // The common end of the full replies; its last field is the current frame, not the marked one.
  const std::string frame = ",\"display_ring\":[0,0],\"gp0_ring\":[0,0],\"frame\":42}\n";
  EXPECT_EQ(run(R"({"cmd":"capture_mark","id":1})"),
            "{\"id\":1,\"ok\":true,\"frozen\":0,\"mark_frame\":0,\"count\":0,\"wide_path\":\"\",\"wide_ok\":0" + frame);
  // The software renderer has no wide compositor: the mark is taken, frozen, and its capture failed.
  uint32_t w = 0, h = 0;
  // The function returns the reason for a failure as text, which explains the wide_ok of 0 in the
  // replies below.
  EXPECT_STREQ(wide_capture_png("x.png", &w, &h, nullptr), "active backend has no wide compositor");
  const std::string marked = "{\"id\":2,\"ok\":true,\"frozen\":1,\"mark_frame\":42,\"count\":1,"
                             "\"wide_path\":\"capture_mark_42_wide.png\",\"wide_ok\":0" + frame;
  EXPECT_EQ(run(R"({"cmd":"capture_mark","id":2,"op":"mark"})"), marked);
  EXPECT_TRUE(present_image_frozen());
  dbg_frame_counter = 50;
  std::string second = marked;
  // Replaces only the current frame at the end of the reply. The opening quote and the brace in
  // the search text keep it from matching "mark_frame":42, which must stay as it was.
  second.replace(second.find("\"frame\":42}"), 11, "\"frame\":50}");
  EXPECT_EQ(run(R"({"cmd":"capture_mark","id":2,"op":"mark"})"), second);  // changes nothing
  EXPECT_EQ(run(R"({"cmd":"capture_mark","id":3,"op":"Status"})"),
            "{\"id\":3,\"ok\":false,\"error\":\"op must be status|mark|release\"}\n");
  // A release lifts the freeze but keeps the frame and count of the last mark.
  const std::string released = run(R"({"cmd":"capture_mark","id":4,"op":"release"})");
  EXPECT_NE(released.find("\"frozen\":0,\"mark_frame\":42,\"count\":1,"), std::string::npos) << released;
  EXPECT_FALSE(present_image_frozen());
  // Once released, a new mark is taken at the current frame, 50, and the count rises to 2.
  const std::string again = run(R"({"cmd":"capture_mark","id":5,"op":"mark"})");
  EXPECT_NE(again.find("\"frozen\":1,\"mark_frame\":50,\"count\":2,"), std::string::npos) << again;
  EXPECT_TRUE(fs::is_empty(work));  // no picture was written
  capture_mark_reset();
  // Marking did not add frames to the display ring, which is still empty.
  EXPECT_EQ(run(R"({"cmd":"display_ring_stats","id":6})"),
            "{\"id\":6,\"ok\":true,\"capacity\":64,\"valid\":0,\"oldest_frame\":0,\"newest_frame\":0}\n");
}

}  // namespace
