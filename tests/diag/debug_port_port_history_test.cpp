// The debug commands over the controller port, the memory cards and the pads, and over the frame history: bytes
// exchanged through the port's registers as the guest exchanges them, card images opened in a temporary folder,
// frames recorded by the per-frame recorder. Replies are compared whole where they are fixed and read by
// Python's json where they carry the port's live values.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "core/bus.h"
#include "core/cpu_context.h"
#include "core/irq.h"
#include "cdrom/controller.h"
#include "core/io_map.h"
#include "core/machine_fixture.h"
#include "debug_port_run.h"
#include "diag/debug_port.h"
#include "diag/debug_port/probes.h"
#include "input/memcard.h"
#include "input/sio_diag.h"
#include "input/sio_port.h"
#include "python_judge.h"

namespace fs = std::filesystem;

namespace {

// Exchanges bytes over the controller port's registers, opens card images and records frames, then
// asks the debug commands what they kept. Fixed replies are compared as text; those with live
// values are read by Python through judged(), or have their expected text built from the port's
// own getters. The port, the pads, the cards, the probes and the frame counter are global, so the
// fixture resets them before each test. Several tests check the empty replies first and must do so
// before they send a byte or record a frame.
constexpr uint32_t kSioData = 0x1F801040u, kSioCtrl = 0x1F80104Au;

// One byte through the data register with pad port 1 selected, and the cycles of its exchange.
void exchange(uint8_t tx) {
  sio_write(kSioData, tx);
  sio_advance(1088 + 170 + 100);
  // Setting bit 4 acknowledges the byte's interrupt. It is added to the current control value, so
  // the selection survives from one byte to the next.
  sio_write(kSioCtrl, sio_get_ctrl() | 0x10u);
}

// Ten bytes: two polls of pad 1.
void poll_pad_twice() {
  for (int poll = 0; poll < 2; ++poll) {
    sio_write(kSioCtrl, 0x1003u);
    for (uint8_t b : {0x01, 0x42, 0x00, 0x00, 0x00}) exchange(b);
    // Dropping the selection ends the transaction, so the next poll starts again at the address
    // byte 0x01.
    sio_write(kSioCtrl, 0);
  }
}

// The replies read as a stream of JSON objects by Python: per object, `expression` (over the object o) printed
// by json.dumps, one line each.
std::string judged(const std::string& replies, const std::string& expression) {
  // raw_decode takes one object at a time and returns where it ended, so replies may span several
  // lines and end in one newline or two. The expression is pasted into the program and must be
  // valid Python over o. A failure comes back as text, so the caller's comparison prints Python's
  // own message.
  const PythonResult seen = python_run_on_text(
      "import json, sys\ntext = open(sys.argv[1]).read()\ndecoder = json.JSONDecoder()\nat = 0\n"
      "while text[at:].strip():\n  at += len(text[at:]) - len(text[at:].lstrip())\n"
      "  o, at = decoder.raw_decode(text, at)\n"
      "  print(json.dumps(" +
          expression + "))\n",
      replies);
  return seen.ok ? seen.out : "python failed: " + seen.out;
}

class PortAndHistory : public Machine {
 protected:
  void SetUp() override {
    Machine::SetUp();
    // Fills the registers with 0x2000 plus their number, which is how later tests recognise them:
    // register 31 reads 0x201F.
    dbg_test_context(&ctx_, 0x2000u);
    ctx_.cop0[COP0_SR] = 0x401u;
    dbg_frame_counter = 0;
    dbg_probes_reset();
    // Drops the bytes that earlier tests traced; the tests expect totals that start at 0.
    sio_trace_release();
    irq_ctl.i_stat = 0;
    // Written straight into the controller state; the frame records later show it as 0x0000FFFF.
    irq_ctl.i_mask = 0xFFFF;
    sio_reset();
    sio_pads_reconnect();
    folder_ = fs::path(diag_temp_path("cards"));
    // An aborted run may have left cards here, and the card tests need paths at which no file
    // exists yet.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override {
    // Both slots let go of their images before the folder that holds them is deleted.
    memcard_set_slot_path(0, "");
    memcard_set_slot_path(1, "");
    fs::remove_all(folder_);
    sio_trace_release();
    // The context is a member of the fixture and dies with it, so the global pointer must not
    // outlive it.
    dbg_cpu_context = nullptr;
    dbg_frame_counter = 0;
    dbg_probes_reset();
  }
  CpuContext ctx_{};
  fs::path folder_;
};

TEST_F(PortAndHistory, ByteTraceAndItsWindow) {
  EXPECT_EQ(run(R"({"cmd":"sio_trace","id":1})"),
            "{\"id\":1,\"ok\":true,\"total\":0,\"count\":0,\"entries\":[\n]}\n\n");
  EXPECT_EQ(run(R"({"cmd":"sio_trace_window","id":2,"seq":5})"),
            "{\"id\":2,\"ok\":true,\"total\":0,\"oldest\":0,\"seq\":5,\"entries\":[\n],\"emitted\":0}\n\n");
  // The empty replies above had to come first. These ten bytes get the offsets 0 to 9 that the
  // rest of the test counts in.
  poll_pad_twice();
  const SioByteTraceEntry* base = nullptr;
  uint32_t head = 0;
  ASSERT_EQ(sio_trace_ring(&base, &head), 10u);
  ASSERT_NE(base, nullptr);
  // This numbering need not start at 0, so every expected sequence below is relative to it.
  const uint32_t first = base[0].seq;  // the port's own numbering of its first byte
  // The last three bytes in order, one piece each with "," pieces between them.
  const std::string three = run(R"({"cmd":"sio_trace","id":3,"count":3})");
  EXPECT_EQ(three.substr(0, three.find('\n')), "{\"id\":3,\"ok\":true,\"total\":10,\"count\":3,\"entries\":[");
  // The last three bytes are offsets 7, 8 and 9. The middle one has a comma line on both sides,
  // which shows that the separators are pieces of their own.
  EXPECT_NE(three.find("\n,\n{\"seq\":" + std::to_string(first + 8) + ",\"tx\":\"0x00\""), std::string::npos) << three;
  EXPECT_EQ(three.substr(three.size() - 5), "\n]}\n\n");
  const char* windows[] = {
      R"({"cmd":"sio_trace_window","id":4,"seq":%u,"before":10})",  // from the first byte held
      R"({"cmd":"sio_trace_window","id":5,"seq":%u,"before":2,"after":1})",
      R"({"cmd":"sio_trace_window","id":6,"seq":%u,"before":8})",  // past the newest: nothing
  };
  // The first window asks for ten bytes before offset 4 and is cut at the oldest byte, giving all
  // ten. The second covers 5 - 2 to 5 + 1, so four bytes. The third starts at offset 92, beyond
  // the last byte held.
  const uint32_t at[] = {first + 4, first + 5, first + 100};
  std::string replies = three;
  for (int i = 0; i < 3; ++i) {
    char line[160];
    std::snprintf(line, sizeof line, windows[i], at[i]);
    replies += run(line);
  }
  if (!python_available()) GTEST_SKIP() << "no python3";
  // Writes the list the way json.dumps prints it, with a comma and a space, so that the texts can
  // be compared directly.
  auto seqs = [first](uint32_t from, uint32_t to) {
    std::string text;
    for (uint32_t o = from; o <= to; ++o) text += (text.empty() ? "" : ", ") + std::to_string(first + o);
    return "[" + text + "]";
  };
  const std::string f = std::to_string(first);
  // The plain trace reply has no oldest or emitted member, hence the nulls for id 3.
  EXPECT_EQ(judged(replies, "[o['id'], o.get('oldest'), o.get('emitted'), [e['seq'] for e in o['entries']]]"),
            "[3, null, null, " + seqs(7, 9) + "]\n[4, " + f + ", 10, " + seqs(0, 9) + "]\n[5, " + f + ", 4, " +
                seqs(3, 6) + "]\n[6, " + f + ", 0, []]");
}

TEST_F(PortAndHistory, FixedRepliesOfThePortAndItsEmptyTraces) {
  // A byte_seq of -1 gets the same answer as a missing one, while a valid number on an empty trace
  // succeeds with no entries.
  const CommandRow rows[] = {
      {R"({"cmd":"sio_burst_stats","id":1})",
       "{\"id\":1,\"ok\":true,\"calls\":0,\"iters_total\":0,\"iter_max\":0,\"break_idle\":0,\"break_mode_clear\":0,"
       "\"break_capped\":0,\"fires_in_burst\":0,\"last_iters\":0,\"last_break_reason\":\"n/a\"}\n\n"},
      {R"({"cmd":"sio_pc_trace","id":2})", "{\"id\":2,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[\n]}\n\n"},
      {R"({"cmd":"sio_pc_window","id":3})", "{\"id\":3,\"ok\":false,\"error\":\"missing byte_seq\"}\n"},
      {R"({"cmd":"sio_pc_window","id":4,"byte_seq":3})",
       "{\"id\":4,\"ok\":true,\"total\":0,\"available\":0,\"byte_seq\":3,\"entries\":[\n],\"emitted\":0}\n\n"},
      {R"({"cmd":"sio_ctrl_reg_trace","id":5})",
       "{\"id\":5,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[\n]}\n\n"},
      {R"({"cmd":"sio_ctrl_reg_window","id":6,"byte_seq":-1})",
       "{\"id\":6,\"ok\":false,\"error\":\"missing byte_seq\"}\n"},
      {R"({"cmd":"sio_ctrl_reg_clear","id":7})", "{\"id\":7,\"ok\":true}\n"},
      {R"({"cmd":"sio_trace_window","id":8})", "{\"id\":8,\"ok\":false,\"error\":\"missing seq\"}\n"},
  };
  // Runs before any byte is exchanged; afterwards the totals would no longer be 0.
  for (const CommandRow& r : rows) EXPECT_EQ(run(r.line), r.reply) << r.line;
  poll_pad_twice();
  if (!python_available()) GTEST_SKIP() << "no python3";
  const std::string replies = run(R"({"cmd":"pace_state","id":9})") + run(R"({"cmd":"sio_state","id":10})") +
                              run(R"({"cmd":"sio_arm_audit","id":11})");
  char pad[16];
  // The expected buttons are read from the port, since the test does not set them.
  std::snprintf(pad, sizeof pad, "0x%04X", pad_buttons_port0());
  EXPECT_EQ(judged(replies,
                   "[o['id'], o.get('sio_model'), o.get('sio_quantum_cycles'), o.get('bus_owner'), "
                   "o.get('pad_buttons'), sorted(o.get('by_device', {}))]"),
            std::string("[9, \"cycle_paced\", 64, \"none\", null, []]\n[10, null, null, null, \"") + pad +
                "\", []]\n[11, null, null, null, null, [\"card\", \"none\", \"pad\"]]");
}

TEST_F(PortAndHistory, CardImagesAndTheirBounds) {
  const std::string card = (folder_ / "card\"1.mcd").string();  // a quote the path member must escape
  // No file exists at this path, and the status below shows that opening it yields a present,
  // clean card that starts with MC.
  ASSERT_EQ(memcard_set_slot_path(0, card.c_str()), 0);
  std::string escaped;
  // Only quotes are escaped here, so the temporary path must not contain other characters that
  // JSON escapes.
  for (char c : card) escaped += c == '"' ? std::string("\\\"") : std::string(1, c);
  EXPECT_EQ(run(R"({"cmd":"mc_status","id":1})"),
            "{\"id\":1,\"ok\":true,\"slot0\":{\"present\":true,\"dirty\":false,\"path\":\"" + escaped +
                "\",\"magic\":\"MC\",\"magic_hex\":\"4D43\"},\"slot1\":{\"present\":false,\"dirty\":false,\"path\":"
                "\"\",\"magic\":\"??\",\"magic_hex\":\"0000\"}}\n");
  uint8_t frame[128] = {0x01, 0xFF};
  frame[127] = 0x5A;
  // Frame 1023 starts at 1023 * 128 = 130944 and ends with the image at 131071, which puts the
  // 0x5A on the very last byte.
  ASSERT_EQ(memcard_write_frame(0, 1023, frame), 0);  // the image's last 128 bytes
  // Offset 131072 is the first one outside the image and fails like an empty slot. From 130999
  // there are 131072 - 130999 = 73 bytes left, so a request for 256 is cut to 73: 72 zeros and the
  // 0x5A.
  const CommandRow rows[] = {
      {R"({"cmd":"card_buffer_dump","id":2,"slot":2})", "{\"id\":2,\"ok\":false,\"error\":\"bad slot\"}\n"},
      {R"({"cmd":"card_buffer_dump","id":3,"offset":-1})", "{\"id\":3,\"ok\":false,\"error\":\"bad offset\"}\n"},
      {R"({"cmd":"card_buffer_dump","id":4,"len":0})", "{\"id\":4,\"ok\":false,\"error\":\"bad len\"}\n"},
      {R"({"cmd":"card_buffer_dump","id":5,"offset":131072})",
       "{\"id\":5,\"ok\":false,\"error\":\"slot empty or read failed\"}\n"},
      {R"({"cmd":"card_buffer_dump","id":6,"slot":1})",
       "{\"id\":6,\"ok\":false,\"error\":\"slot empty or read failed\"}\n"},
      {R"({"cmd":"card_buffer_dump","id":7,"len":2})",
       "{\"id\":7,\"ok\":true,\"slot\":0,\"offset\":0,\"len\":2,\"hex\":\"4d43\"}\n"},
      // 72 bytes below the end: only those 72 bytes, never past the image.
      {R"({"cmd":"card_buffer_dump","id":8,"offset":130999,"len":256})",
       "{\"id\":8,\"ok\":true,\"slot\":0,\"offset\":130999,\"len\":73,\"hex\":\"" + std::string(144, '0') + "5a\"}\n"},
  };
  for (const CommandRow& r : rows) EXPECT_EQ(run(r.line), r.reply) << r.line;
  ASSERT_EQ(memcard_write_frame(0, 0, frame), 0);
  const std::string status = run(R"({"cmd":"mc_status","id":9})");
  EXPECT_NE(status.find("\"dirty\":true,"), std::string::npos) << status;
  EXPECT_NE(status.find("\"magic\":\"??\",\"magic_hex\":\"01FF\"},\"slot1\""), std::string::npos) << status;
}

TEST_F(PortAndHistory, PadStatusShowsThePadsAndTheOverrides) {
  // The second pad gets four different stick values, so an exchanged axis or slot shows in the
  // reply.
  pad_set_type(1, kPadAnalog, 1, 2, 3, 4);
  pad_set_buttons(1, 0xFFF7);
  // A command without an id is answered with id 0. The status prints this override in decimal,
  // 0xFFBF being 65471, and the axes that were not given rest at 128.
  EXPECT_EQ(run(R"({"cmd":"press","buttons":"0xFFBF","frames":5,"lx":7})"), "{\"id\":0,\"ok\":true}\n");
  // The host layer keeps its own buttons and axes: the lx of the press above must not appear in
  // host_axes, nor this rt in the override.
  EXPECT_EQ(run(R"({"cmd":"set_input","layer":"host","buttons":"0x1234","rt":9})"), "{\"id\":0,\"ok\":true}\n");
  char pad0[16];
  // Read after both commands, so that the expected value includes whatever they do to the first
  // pad.
  std::snprintf(pad0, sizeof pad0, "0x%04X", pad_buttons(0));
  EXPECT_EQ(
      run(R"({"cmd":"pad_status","id":3})"),
      std::string("{\"id\":3,\"ok\":true,\"pad\":\"") + pad0 + "\",\"slot0\":{\"buttons\":\"" + pad0 +
          "\",\"connected\":true,\"analog\":false,\"type\":0,\"sticks\":[128,128,128,128],\"negcon\":[" +
          [] {
            uint8_t n[3];
            pad_negcon(0, n);
            return std::to_string(n[0]) + "," + std::to_string(n[1]) + "," + std::to_string(n[2]);
          }() +
          "],\"mode_locked\":false},\"slot1\":{\"buttons\":\"0xFFF7\",\"connected\":true,\"analog\":true,"
          "\"type\":1,\"sticks\":[1,2,3,4],\"negcon\":[" +
          [] {
            uint8_t n[3];
            pad_negcon(1, n);
            return std::to_string(n[0]) + "," + std::to_string(n[1]) + "," + std::to_string(n[2]);
          }() +
          "],\"mode_locked\":" + (pad_mode_locked(1) ? "true" : "false") +
          "},\"override\":65471,\"override_frames\":5,\"override_pad_type\":-1,\"override_p2\":-1,"
          "\"override_p2_frames\":0,\"override_axes\":[7,128,128,128],\"override_axes_valid\":true,"
          "\"host_layer\":true,\"host_buttons\":\"0x1234\",\"host_axes\":[128,128,128,128],\"host_lt\":0,"
          "\"host_rt\":9}\n\n");
}

TEST_F(PortAndHistory, FrameHistoryWindowsAndSnapshots) {
  // The rows run in order on probes that were just reset. Slot 2 is set by one row and listed as
  // active by the next, while the refused slots 4 and 1 leave no trace in that list.
  const CommandRow before[] = {
      {R"({"cmd":"history","id":1})", "{\"id\":1,\"ok\":true,\"count\":0,\"oldest\":0,\"newest\":0}\n"},
      // The ring stays mapped for the process once a start mapped it: then the frame is what is missing.
      {R"({"cmd":"read_frame_ram","id":2,"frame":0,"addr":"0x80001000"})",
       dbg_probe_rings().frame_snapshots == nullptr
           ? "{\"id\":2,\"ok\":false,\"error\":\"ring buffer not allocated\"}\n"
           : "{\"id\":2,\"ok\":false,\"error\":\"frame not in buffer\"}\n"},
      {R"({"cmd":"get_frame","id":3,"frame":0})", "{\"id\":3,\"ok\":false,\"error\":\"frame not in buffer\"}\n"},
      {R"({"cmd":"first_failure","id":4})", "{\"id\":4,\"ok\":true,\"frame\":-1,\"message\":\"no failures found\"}\n"},
      {R"({"cmd":"set_snapshot","id":5,"slot":4,"addr":"0x80001000"})",
       "{\"id\":5,\"ok\":false,\"error\":\"invalid slot (0-3)\"}\n"},
      {R"({"cmd":"set_snapshot","id":6,"slot":1})", "{\"id\":6,\"ok\":false,\"error\":\"missing addr\"}\n"},
      {R"({"cmd":"set_snapshot","id":7,"slot":2,"addr":"0x80001000"})",
       "{\"id\":7,\"ok\":true,\"slot\":2,\"addr\":\"0x80001000\"}\n"},
      {R"({"cmd":"get_snapshots","id":8})",
       "{\"id\":8,\"ok\":true,\"snapshots\":[{\"slot\":0,\"addr\":\"0x00000000\",\"active\":0},{\"slot\":1,\"addr\":"
       "\"0x00000000\",\"active\":0},{\"slot\":2,\"addr\":\"0x80001000\",\"active\":1},{\"slot\":3,\"addr\":"
       "\"0x00000000\",\"active\":0}]}\n"},
      {R"({"cmd":"pause","id":9})",
       "{\"id\":9,\"ok\":false,\"error\":\"pause is removed; query a ring buffer (fn_entry_tail, wtrace_dump, "
       "gpu_frame_dump, etc.) instead of synthesizing a snapshot\"}\n"},
      {R"({"cmd":"continue","id":10})",
       "{\"id\":10,\"ok\":false,\"error\":\"continue is removed (pause is removed; nothing to resume)\"}\n"},
      {R"({"cmd":"step","id":11})",
       "{\"id\":11,\"ok\":false,\"error\":\"step is removed; query a ring buffer over the window of interest instead "
       "of advancing N frames synchronously\"}\n"},
      {R"({"cmd":"run_to_frame","id":12})",
       "{\"id\":12,\"ok\":false,\"error\":\"run_to_frame is removed; use frame_range / read_frame_ram against the "
       "live frame ring buffer instead\"}\n"},
  };
  for (const CommandRow& r : before) EXPECT_EQ(run(r.line), r.reply) << r.line;
  // Written before the frames are recorded, because a snapshot holds the memory as it was at that
  // moment. Each byte equals its offset, so the hex shows where a read began.
  for (uint32_t i = 0; i < 128; ++i) bus_host_write8(0x80001000u + i, static_cast<uint8_t>(i));
  dbg_probes_start();
  // Sets slot 2 directly after the start, so the recorded regions do not depend on what the start
  // does with the address set by command.
  frame_snapshot_addresses()[2] = 0x80001000u;
  // The counter starts at 0, so these are frames 0, 1 and 2, and frame 3 is the first one not
  // recorded.
  for (int f = 0; f < 3; ++f) dbg_frame_snapshot();
  std::string gpr;
  for (uint32_t i = 0; i < 32; ++i) {
    char word[16];
    // Register 0 reads as zero, while the others hold 0x2000 plus their number.
    std::snprintf(word, sizeof word, "%s\"0x%08X\"", i == 0 ? "" : ",", i == 0 ? 0u : 0x2000u + i);
    gpr += word;
  }
  // Ranges include both ends, so 0 to 200 is 201 frames and exceeds the limit of 200, while a
  // reversed range is empty and no error. An unrecorded frame is marked unavailable in one listing
  // and null in the other. In a snapshot read a length of 0 becomes 1 and 500 becomes 128, but two
  // bytes from offset 0x7F would end at 129 and are refused.
  const CommandRow after[] = {
      {R"({"cmd":"history","id":1})", "{\"id\":1,\"ok\":true,\"count\":3,\"oldest\":0,\"newest\":2}\n"},
      {R"({"cmd":"get_frame","id":2,"frame":3})", "{\"id\":2,\"ok\":false,\"error\":\"frame not in buffer\"}\n"},
      {R"({"cmd":"get_frame","id":3})", "{\"id\":3,\"ok\":false,\"error\":\"missing frame\"}\n"},
      {R"({"cmd":"frame_range","id":4,"start":10,"end":5})", "{\"id\":4,\"ok\":true,\"frames\":[]}\n"},
      {R"({"cmd":"frame_range","id":5,"start":0,"end":200})",
       "{\"id\":5,\"ok\":false,\"error\":\"max 200 frames per request\"}\n"},
      {R"({"cmd":"frame_timeseries","id":6,"start":2})", "{\"id\":6,\"ok\":false,\"error\":\"missing start/end\"}\n"},
      {R"({"cmd":"frame_range","id":7,"start":2,"end":3})",
       "{\"id\":7,\"ok\":true,\"frames\":[{\"frame\":2,\"verify\":-1,\"sr\":\"0x00000401\",\"i_stat\":\"0x00000000\","
       "\"pad\":\"0x0000\"},{\"frame\":3,\"available\":false}]}\n"},
      {R"({"cmd":"frame_timeseries","id":8,"start":1,"end":3})",
       "{\"id\":8,\"ok\":true,\"ts\":[{\"f\":1,\"v\":-1,\"sr\":\"0x00000401\",\"ist\":\"0x00000000\",\"imk\":"
       "\"0x0000FFFF\",\"pad\":\"0x0000\",\"dc\":0},{\"f\":2,\"v\":-1,\"sr\":\"0x00000401\",\"ist\":\"0x00000000\","
       "\"imk\":\"0x0000FFFF\",\"pad\":\"0x0000\",\"dc\":0},null]}\n"},
      {R"({"cmd":"read_frame_ram","id":9,"frame":1,"addr":"0x80001010","len":0})",
       "{\"id\":9,\"ok\":true,\"frame\":1,\"addr\":\"0x80001010\",\"len\":1,\"hex\":\"10\"}\n"},
      {R"({"cmd":"read_frame_ram","id":10,"frame":1,"addr":"0x80001000","len":500})",
       "{\"id\":10,\"ok\":true,\"frame\":1,\"addr\":\"0x80001000\",\"len\":128,\"hex\":\"" +
           [] {
             std::string hex;
             char b[3];
             for (int i = 0; i < 128; ++i) hex += (std::snprintf(b, sizeof b, "%02x", i), b);
             return hex;
           }() +
           "\"}\n"},
      {R"({"cmd":"read_frame_ram","id":11,"frame":1,"addr":"0x8000107F","len":2})",
       "{\"id\":11,\"ok\":false,\"error\":\"address not in any snapshot region for this frame\"}\n"},
      {R"({"cmd":"get_frame","id":12,"frame":0})",
       "{\"id\":12,\"ok\":true,\"frame\":0,\"verify_pass\":-1,\"diff_count\":0,\"cop0_sr\":\"0x00000401\","
       "\"cop0_cause\":\"0x00000000\",\"cop0_epc\":\"0x00000000\",\"i_stat\":\"0x00000000\",\"i_mask\":"
       "\"0x0000FFFF\",\"display\":{\"x\":0,\"y\":0,\"w\":256,\"h\":240,\"disabled\":1},\"pad_buttons\":\"0x0000\","
       "\"sio_stat\":\"0x0000\",\"sio_ctrl\":\"0x0000\",\"dispatch_count\":0,\"total_dispatches\":0,\"last_func\":"
       "\"(no tracking)\",\"gpr\":[" +
           gpr + "]}\n"},
  };
  for (const CommandRow& r : after) EXPECT_EQ(run(r.line), r.reply) << r.line;
  // A slot rewritten for another frame is a mismatch for the frame asked.
  dbg_probe_rings().frame_snapshots[1].frame = 7;
  EXPECT_EQ(run(R"({"cmd":"get_frame","id":13,"frame":1})"),
            "{\"id\":13,\"ok\":false,\"error\":\"frame record mismatch\"}\n");
  // A verify of 0 counts as a failure. Frame 0 still holds -1 and is passed over, so the answer is
  // frame 2.
  dbg_probe_rings().frame_snapshots[2].verify = 0;
  EXPECT_EQ(run(R"({"cmd":"first_failure","id":14})"), "{\"id\":14,\"ok\":true,\"frame\":2,\"diff_count\":0}\n");
}

TEST_F(PortAndHistory, OneShotCallWatch) {
  // The upper bound is exclusive, so equal bounds describe no address and are refused. The last
  // row arms the watch that the checks below use.
  const CommandRow rows[] = {
      {R"({"cmd":"dirty_break_range","id":1,"hi":"0x80020000"})", "{\"id\":1,\"ok\":false,\"error\":\"missing lo\"}\n"},
      {R"({"cmd":"dirty_break_range","id":2,"lo":"0x80010000"})", "{\"id\":2,\"ok\":false,\"error\":\"missing hi\"}\n"},
      {R"({"cmd":"dirty_break_range","id":3,"lo":"0x80010000","hi":"0x80010000"})",
       "{\"id\":3,\"ok\":false,\"error\":\"invalid range\"}\n"},
      {R"({"cmd":"dirty_break_range","id":4,"lo":"0x80010000","hi":"0x80020000"})",
       "{\"id\":4,\"ok\":true,\"active\":true,\"lo\":\"0x80010000\",\"hi\":\"0x80020000\"}\n"},
  };
  for (const CommandRow& r : rows) EXPECT_EQ(run(r.line), r.reply) << r.line;
  // Larger than 32 bits on purpose: the hit reports only the low half, which is 5.
  dbg_frame_counter = 0x100000005ull;
  EXPECT_FALSE(dbg_dirty_break_check(0x80020000u));  // the range's end is outside it
  // The last word below the end is still inside the range. This hit stores the registers and
  // disarms the watch.
  EXPECT_TRUE(dbg_dirty_break_check(0x8001FFFCu));
  EXPECT_FALSE(dbg_dirty_break_check(0x8001FFFCu));  // one shot
  // The register values are 0x2000 plus the register number: 31 for ra, 29 for sp and 4 to 7 for
  // a0 to a3.
  const std::string hit =
      "\"lo\":\"0x80010000\",\"hi\":\"0x80020000\",\"hits\":1,\"target\":\"0x8001FFFC\",\"ra\":\"0x0000201F\","
      "\"a0\":\"0x00002004\",\"a1\":\"0x00002005\",\"a2\":\"0x00002006\",\"a3\":\"0x00002007\",\"sp\":\"0x0000201D\","
      "\"frame\":5,\"paused\":false}\n";
  EXPECT_EQ(run(R"({"cmd":"dirty_break_state","id":5})"), "{\"id\":5,\"ok\":true,\"active\":false," + hit);
  // Re-arming clears the hit but keeps the count; clearing disarms.
  run(R"({"cmd":"dirty_break_range","lo":"0x10","hi":"0x20"})");
  EXPECT_EQ(run(R"({"cmd":"dirty_break_clear","id":6})"), "{\"id\":6,\"ok\":true}\n");
  // The bounds of the second range survive the clear, although the watch is no longer active.
  EXPECT_EQ(run(R"({"cmd":"dirty_break_state","id":7})"),
            "{\"id\":7,\"ok\":true,\"active\":false,\"lo\":\"0x00000010\",\"hi\":\"0x00000020\",\"hits\":1,\"target\":"
            "\"0x00000000\",\"ra\":\"0x00000000\",\"a0\":\"0x00000000\",\"a1\":\"0x00000000\",\"a2\":\"0x00000000\","
            "\"a3\":\"0x00000000\",\"sp\":\"0x00000000\",\"frame\":0,\"paused\":false}\n");
  // The address lies between 0x10 and 0x20, so only the disarmed state can make this false.
  EXPECT_FALSE(dbg_dirty_break_check(0x18u));
}

// A whole card read of sector 7 and an interrupted one of port 2 leave transactions and interrupt records that the
// dumps list, filtered by slot and by source; the motion decoder reports its state and an empty trace.
TEST_F(PortAndHistory, CardTracesAndTheMotionDecoder) {
  ASSERT_EQ(memcard_set_slot_path(0, (folder_ / "card1.mcd").c_str()), 0);
  sio_write(kSioCtrl, 0x1003u);
  // The card's address byte and the read command come first; the sector number follows as high
  // byte 0x00 and low byte 0x07. Ten bytes in all pass before the data starts.
  for (uint8_t b : {0x81, 0x52, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0x00}) exchange(b);
  // These are the 128 data bytes, the checksum and the end byte. With fewer the transaction would
  // not be recorded as a success.
  for (int i = 0; i < 130; ++i) exchange(0x00);
  sio_write(kSioCtrl, 0);
  // The handoff and disc timing totals are read from their owners while the array is built, as
  // this fixture does not reset them. With nothing traced by the motion decoder, an upper bound of
  // 100 is cut to 0.
  const CommandRow rows[] = {
      {R"({"cmd":"card_trace_dump","id":1,"addr_hi":5})",
       "{\"id\":1,\"ok\":true,\"total\":0,\"count\":200,\"filtered\":1,\"entries\":[]}\n\n"},
      {R"({"cmd":"card_handoff","id":2,"count":0})",
       "{\"id\":2,\"ok\":true,\"armed\":" + std::to_string(card_handoff_armed() ? 1 : 0) + ",\"total\":" +
           [] {
             uint64_t total = 0;
             card_handoff_ring(nullptr, &total);
             return std::to_string(total);
           }() +
           ",\"count\":0,\"entries\":[\n]}\n\n"},
      {R"({"cmd":"sio_irq_window","id":3})", "{\"id\":3,\"ok\":false,\"error\":\"missing byte_seq\"}\n"},
      {R"({"cmd":"mdec_trace","id":4,"seq_lo":9,"seq_hi":100})",
       "{\"id\":4,\"ok\":true,\"total\":0,\"oldest\":0,\"seq_lo\":9,\"seq_hi\":0,\"entries\":[],\"emitted\":0}\n"},
      {R"({"cmd":"mdec_trace_clear","id":5})", "{\"id\":5,\"ok\":true}\n"},
      {R"({"cmd":"card_read_summary_reset","id":6})", "{\"id\":6,\"ok\":true}\n\n"},
      {R"({"cmd":"card_read_summary","id":7})", "{\"id\":7,\"ok\":true,\"count\":0,\"cap\":32,\"entries\":[]}\n"},
      {R"({"cmd":"card_data_writes_reset","id":8})", "{\"id\":8,\"ok\":true}\n\n"},
      {R"({"cmd":"card_data_writes","id":9})",
       "{\"id\":9,\"ok\":true,\"total_seq\":0,\"avail\":0,\"count\":0,\"entries\":[]}\n"},
      {R"({"cmd":"cdrom_timing_dump","id":10,"lba_lo":100,"lba_hi":100})",
       "{\"id\":10,\"ok\":true,\"total\":" + std::to_string(cdrom_timing_record_count()) + ",\"entries\":[\n]}\n\n"},
  };
  // Each reset row comes before the row that expects its list to be empty.
  for (const CommandRow& r : rows) EXPECT_EQ(run(r.line), r.reply) << r.line;
  if (!python_available()) GTEST_SKIP() << "no python3";
  const std::string replies =
      run(R"({"cmd":"card_txn_dump","id":11})") + run(R"({"cmd":"card_txn_dump","id":12,"slot":1})") +
      run(R"({"cmd":"sio_irq_dump","id":13,"count":3,"src":1})") + run(R"({"cmd":"sio_irq_dump","id":14,"src":2})") +
      run(R"({"cmd":"mdec_state","id":17})");
  // In the filtered dumps count is the number of records looked at and emitted the number that
  // passed: slot 1 looks at one transaction and lists none, and source 2 looks at 64 interrupts
  // and lists none. Source 1 is printed as card.
  EXPECT_EQ(judged(replies, "[o['id'], o.get('count', o.get('shown')), o.get('emitted'), "
                            "[(e.get('slot'), e.get('cmd'), e.get('sector'), e.get('end_reason'), e.get('src')) "
                            "for e in o.get('entries', [])][:3], o.get('trace_total')]"),
            "[11, 1, 1, [[0, \"0x52\", \"0x0007\", \"success\", null]], null]\n"
            "[12, 1, 0, [], null]\n"
            "[13, 3, 3, [[0, null, null, null, \"card\"], [0, null, null, null, \"card\"], [0, null, null, null, "
            "\"card\"]], null]\n"
            "[14, 64, 0, [], null]\n"
            "[17, null, null, [], 0]");
  // A window whose "before" reaches past byte 0 has no lower bound: every interrupt up to its byte.
  const SioIrqEntry* irqs = nullptr;
  const uint64_t irq_total = sio_irq_ring(&irqs, nullptr);
  // The second record is used as the centre below, so it has to exist.
  ASSERT_GT(irq_total, 2u);
  const uint32_t centre = irqs[1].byte_seq;
  std::string early;
  // Reads the records from index 0 up to the total, which is right only while the ring has not
  // wrapped.
  for (uint64_t i = 0; i < irq_total; ++i) {
    // With after=0 the centre is the upper bound, and records that carry the centre's own byte
    // number are included.
    if (irqs[i].byte_seq <= centre) early += (early.empty() ? "" : ", ") + std::to_string(irqs[i].byte_seq);
  }
  char window[128];
  // The value for before is five larger than the centre, so an unsigned centre - before would wrap
  // to a huge lower bound and list nothing.
  std::snprintf(window, sizeof window, R"({"cmd":"sio_irq_window","id":15,"byte_seq":%u,"before":%u,"after":0})",
                centre, centre + 5);
  EXPECT_EQ(judged(run(window), "[e['byte_seq'] for e in o['entries']]"), "[" + early + "]");
  // I_MASK writes: at least one slot, at most the count, oldest first.
  uint32_t imask_total = 0;
  imask_trace_ring(nullptr, &imask_total);
  // With no write recorded the reply still shows one entry, and with one write also one; from two
  // writes on it shows the two asked for.
  const uint32_t shown = imask_total < 2 ? 1 : 2;
  EXPECT_EQ(judged(run(R"({"cmd":"imask_trace","id":16,"count":2})"), "[o['total'], o['count'], len(o['entries'])]"),
            "[" + std::to_string(imask_total) + ", " + std::to_string(shown) + ", " + std::to_string(shown) + "]");
}

}  // namespace
