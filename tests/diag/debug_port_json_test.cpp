// The debug commands' argument readers and reply writers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "diag/debug_port/commands.h"
#include "diag/debug_port/json_args.h"
#include "diag/debug_port/reply.h"

namespace {

// Runs `write` inside a capture and returns what the reply holds.
template <class Write>
std::string captured(Write write) {
  DbgReplyBuffer& r = dbg_reply_buffer();
  // The buffer has to exist before a reply is written into it, as the data pointer is read below.
  EXPECT_TRUE(dbg_reply_buffer_reserve());
  // The buffer is shared by the whole process, so text from an earlier capture has to be discarded
  // first.
  r.length = 0;
  r.capture = 1;
  write();
  r.capture = 0;
  // Copies by length, so the result stays valid when the next capture reuses the buffer.
  return std::string(r.data, r.length);
}

// One reading of an integer argument. The fallback is what the reader should return when the key
// is missing or its value is not a number.
struct IntRow {
  const char* line;
  const char* key;
  int32_t fallback;
  int32_t expected;
};

TEST(DebugPortJson, IntReader) {
  // Quoted numbers are accepted, and a leading 0x or 0 selects base 16 or 8, so 010 reads as 8.
  // The words true and null give the fallback. Values out of range are held at the limits instead
  // of wrapping: 4294967297 is 2^32 + 1 and would come out as 1 if it were truncated.
  const IntRow rows[] = {
      {R"({"n":"-5"})", "n", 9, -5},
      {R"({"n":true})", "n", 9, 9},
      {R"({"n":null})", "n", 9, 9},
      {R"({"m":1})", "n", 9, 9},
      {R"({"id":"12"})", "id", 0, 12},
      {R"({"id":0x0C})", "id", 0, 12},
      {R"({"id":010})", "id", 0, 8},
      {R"({"id" :  : 3})", "id", 0, 3},   // spaces and colons skipped
      {"{\"id\":\t3}", "id", 0, 0},       // a tab is not skipped
      {R"({"x":"id","id":7})", "id", 0, 0},  // the quoted key is first found as a string value
      {R"({"id":99999999999999999999999})", "id", 0, INT32_MAX},
      {R"({"id":-99999999999999999999999})", "id", 0, INT32_MIN},
      {R"({"id":4294967297})", "id", 0, INT32_MAX},
  };
  for (const IntRow& r : rows) EXPECT_EQ(dbg_json_int(r.line, r.key, r.fallback), r.expected) << r.line;
}

// One reading of a string argument. The size is the room offered to the reader, including the
// terminating NUL.
struct StrRow {
  const char* line;
  const char* key;
  size_t size;
  const char* expected;  // null: absent
};

TEST(DebugPortJson, StringReader) {
  // An unquoted number is converted to hex text, so 123 becomes 0x7B, while a quoted "123" is kept
  // as it is. Numbers too large for 64 bits stop at the maximum. A size of 4 leaves three
  // characters, which cuts "abcdef" to "abc" but just fits 0xC. Unquoted text runs up to the comma
  // or closing brace, so a value left out gives an empty string.
  const StrRow rows[] = {
      {R"({"addr":123})", "addr", 32, "0x7B"},
      {R"({"addr":"123"})", "addr", 32, "123"},
      {R"({"addr":,"n":1})", "addr", 32, ""},
      {R"({"n":1})", "addr", 32, nullptr},
      {R"({"s":"abcdef"})", "s", 4, "abc"},
      {R"({"s":abc]def})", "s", 32, "abc]def"},
      {R"({"s":"a\"b"})", "s", 32, "a\\"},  // no escape sequences
      {R"({"s":18446744073709551615})", "s", 32, "0xFFFFFFFFFFFFFFFF"},
      {R"({"s":99999999999999999999})", "s", 32, "0xFFFFFFFFFFFFFFFF"},
      {R"({"s":12})", "s", 4, "0xC"},
  };
  for (const StrRow& r : rows) {
    char out[64];
    const char* got = dbg_json_str(r.line, r.key, out, r.size);
    // A missing key returns null, which callers can tell apart from a key that is present with an
    // empty value.
    if (r.expected == nullptr) {
      EXPECT_EQ(got, nullptr) << r.line;
    } else {
      ASSERT_NE(got, nullptr) << r.line;
      EXPECT_STREQ(got, r.expected) << r.line;
    }
  }
}

// One reading of a 32-bit address or word, with whether the key was found and what the output
// variable holds afterwards.
struct HexRow {
  const char* line;
  bool present;
  uint32_t expected;
};

TEST(DebugPortJson, HexAndU64Readers) {
  // A quoted value is read as hex even without a prefix, so "123" gives 0x123. An unquoted one is
  // decimal unless it has a prefix or hex letters: 2147590144 and 8001A000 both give 0x8001A000. A
  // quoted -5 wraps to 0xFFFFFFFB.
  const HexRow rows[] = {
      {R"({"a":"0x8001A000"})", true, 0x8001A000u}, {R"({"a":"8001A000"})", true, 0x8001A000u},
      {R"({"a":0x8001A000})", true, 0x8001A000u},   {R"({"a":8001A000})", true, 0x8001A000u},
      {R"({"a":2147590144})", true, 0x8001A000u},   {R"({"a":"123"})", true, 0x123u},
      {R"({"a":"1FFFFFFFF"})", true, 0xFFFFFFFFu},  {R"({"a":"-5"})", true, 0xFFFFFFFBu},
      {R"({"b":1})", false, 0x5555u},
  };
  for (const HexRow& r : rows) {
    // The marker value shows that a missing key leaves the output untouched, so callers can load a
    // default beforehand.
    uint32_t v = 0x5555u;
    EXPECT_EQ(dbg_json_hex(r.line, "a", &v), r.present) << r.line;
    EXPECT_EQ(v, r.expected) << r.line;
  }
  uint64_t u = 0;
  EXPECT_TRUE(dbg_json_u64(R"({"s":"0x10"})", "s", &u));
  EXPECT_EQ(u, 16u);
  // The largest 64-bit value must survive exactly, which would fail if the number passed through a
  // double.
  EXPECT_TRUE(dbg_json_u64(R"({"s":18446744073709551615})", "s", &u));
  EXPECT_EQ(u, UINT64_MAX);
}

TEST(DebugPortJson, RingQuery) {
  const struct {
    const char* line;
    // The count is held between 1 and 2048 and becomes 256 when it is absent.
    int32_t count;
  } rows[] = {{R"({"count":0})", 1}, {R"({"count":99999})", 2048}, {"{}", 256}, {R"({"count":-4})", 1}};
  for (const auto& r : rows) {
    RingQuery q;
    // Preset to a value that no row expects, which proves that the parser writes the count itself,
    // even for an empty object.
    q.count = 7;
    dbg_ring_query_parse(r.line, &q);
    EXPECT_EQ(q.count, r.count) << r.line;
  }
  RingQuery q;
  // Quoted and unquoted forms follow different bases here too: "80010000" is hex without a prefix,
  // while a bare 100 is decimal.
  dbg_ring_query_parse(R"({"seq_lo":5,"seq_hi":"0x20","addr_lo":"80010000","addr_hi":100})", &q);
  EXPECT_EQ(q.seq_lo, 5u);
  EXPECT_EQ(q.seq_hi, 32u);
  EXPECT_EQ(q.addr_lo, 0x80010000u);
  EXPECT_EQ(q.addr_hi, 100u);
}

TEST(DebugPortJson, AddressRangeList) {
  // The result is the number of ranges, -1 for bad text, or -2 when there are more ranges than the
  // caller has room for. A blank list is valid and gives 0, but an empty item, as after a trailing
  // semicolon, is an error. Bounds are masked before they are compared, so 0x80000100 becomes
  // 0x100 and lies below 0x200.
  const struct {
    const char* text;
    int max;
    int expected;
  } rows[] = {
      {"0x100,0x200; 0x300,0x400", 8, 2}, {"0x200,0x100", 8, -1},       {"0x100,0x200;", 8, -1},
      {"1,2;3,4;5,6", 2, -2},             {"", 8, 0},                   {" \t ", 8, 0},
      {"-1,2", 8, -1},                    {"1,-2", 8, -1},              {"1 2", 8, -1},
      {"0x80000100,0x200", 8, 1},         {"0xA0000100,0x80000100", 8, -1},  // equal once masked
      {"1,0x100000000", 8, -1},           {"1,2 ", 8, 1},               {"1,2;;3,4", 8, -1},
      {"1,2", -1, -1},
  };
  for (const auto& r : rows) {
    // Eight entries cover the largest limit used in the rows.
    GuestAddrRange ranges[8];
    EXPECT_EQ(addr_range_list_parse(r.text, ranges, r.max), r.expected) << r.text;
  }
  GuestAddrRange ranges[2];
  // The stored bounds are the masked ones, not the addresses as typed.
  ASSERT_EQ(addr_range_list_parse("0x80000100,0x80000200", ranges, 2), 1);
  EXPECT_EQ(ranges[0].lo, 0x100u);
  EXPECT_EQ(ranges[0].hi, 0x200u);
  // Null text is an error, unlike the empty string, which is a valid list of no ranges.
  EXPECT_EQ(addr_range_list_parse(nullptr, ranges, 2), -1);
}

TEST(DebugPortReply, PiecesEnvelopesAndEscaping) {
  // Each piece gets a newline of its own, even one that already ends in a newline. The captures
  // run while this array is being built, one after another, and each row holds its own copy of the
  // text. The last row formats a single piece of 70000 characters to show that long output is not
  // cut.
  const struct {
    const char* name;
    std::string got;
    std::string expected;
  } rows[] = {
      {"two pieces", captured([] {
         dbg_reply("[");
         dbg_reply("]");
       }),
       "[\n]\n"},
      {"piece ending in newline", captured([] { dbg_reply_text("a\n"); }), "a\n\n"},
      {"ok", captured([] { dbg_reply_ok(-3); }), "{\"id\":-3,\"ok\":true}\n"},
      {"error escaped", captured([] { dbg_reply_error(2, "bad \"x\\y\"\x01\n"); }),
       "{\"id\":2,\"ok\":false,\"error\":\"bad \\\"x\\\\y\\\"\\u0001\\u000A\"}\n"},
      {"big piece", captured([] { dbg_reply("%070000d", 1); }), std::string(69999, '0') + "1\n"},
  };
  for (const auto& r : rows) EXPECT_EQ(r.got, r.expected) << r.name;
  // Outside a capture nothing is written.
  dbg_reply_buffer().length = 0;
  // With capture off, the length set to 0 above must not move.
  dbg_reply("lost");
  EXPECT_EQ(dbg_reply_buffer().length, 0u);
}

TEST(DebugPortReply, GrowsTo64MiBAndDropsThePieceBeyond) {
  // Static because a 1 MiB array is large for a stack frame.
  static char piece[1 << 20];
  // The text is one character short of 1 MiB, and the newline added by the writer fills it up to
  // exactly 2^20 bytes.
  std::memset(piece, 'p', sizeof piece - 1);
  piece[sizeof piece - 1] = '\0';
  // Seventy pieces go past the limit with several to spare, so the test also covers writes made
  // after the first drop.
  const std::string got = captured([] {
    for (int i = 0; i < 70; ++i) dbg_reply_text(piece);
  });
  // Each piece takes 1 MiB with its newline; 63 fit below 64 MiB with the NUL, the 64th and later are dropped.
  EXPECT_EQ(got.size(), 63u * (1u << 20));
  EXPECT_EQ(dbg_reply_buffer().capacity, kDbgReplyMaxCapacity);
  // Ending in a newline shows that the piece beyond the limit was left out whole, not cut in the
  // middle.
  EXPECT_EQ(got.back(), '\n');
  EXPECT_EQ(got[(1 << 20) - 1], '\n');
}

TEST(DebugPortReply, CardTransaction) {
  CardTxnRecord r{};
  r.id = 3;
  r.port = 1;
  r.command = 0x52;
  r.sector = 0x3F;
  r.probe_acks = 2;
  r.open_func = 0x80012340u;
  r.close_reason = 5;
  // This is itself a printf format. The byte count, the reason and the live flag are left open for
  // the helper below, and the other fields stay the same in the replies compared in full.
  const std::string header =
      "{\"txn_seq\":3,\"slot\":1,\"cmd\":\"0x52\",\"sector\":\"0x003F\",\"bytes\":%u,\"acks\":2,"
      "\"start_byte_seq\":0,\"end_byte_seq\":0,\"start_func\":\"0x80012340\",\"end_func\":\"0x00000000\","
      "\"end_reason\":\"%s\",\"terminal_state\":0,\"live\":%s,\"tx\":[\n";
  auto head = [&header](unsigned bytes, const char* reason, const char* live) {
    char text[512];
    std::snprintf(text, sizeof text, header.c_str(), bytes, reason, live);
    return std::string(text);
  };
  // With no bytes recorded both lists are empty, and reason 5 is spelled "abort_bad_cmd".
  EXPECT_EQ(captured([&] { card_txn_reply(r, true); }), head(0, "abort_bad_cmd", "true") + "],\"rx\":[\n]}\n");
  // The recorded count decides how many entries of tx and rx are listed. The first rx byte is
  // never set, so it is listed as 0x00.
  r.bytes_recorded = 2;
  r.tx[0] = 0x81;
  r.tx[1] = 0x52;
  r.rx[1] = 0x5A;
  // A reason code with no name of its own is reported as "unknown".
  r.close_reason = 9;
  EXPECT_EQ(captured([&] { card_txn_reply(r, false); }),
            head(2, "unknown", "false") + "\"0x81\"\n,\n\"0x52\"\n],\"rx\":[\n\"0x00\"\n,\n\"0x5A\"\n]}\n");
  // A transaction closed before its sector arrived keeps sector -1: four digits, not a sign-extended word.
  r.sector = -1;
  EXPECT_NE(captured([&] { card_txn_reply(r, false); }).find("\"sector\":\"0xFFFF\","), std::string::npos);
}

TEST(DebugPortReply, EscapeNeverCutsAnEscapeInHalf) {
  char out[8];
  // The two letters, the six-character escape and the NUL need 9 bytes, one more than there are.
  // Output stops at that point, so the z is left out too although it would have fitted.
  EXPECT_EQ(dbg_json_escape(out, sizeof out, "ab\x01z"), 2u);  // \u0001 would not fit with its NUL
  EXPECT_STREQ(out, "ab");
  // The returned length counts the added backslash but not the NUL.
  EXPECT_EQ(dbg_json_escape(out, sizeof out, "a\"b"), 4u);
  EXPECT_STREQ(out, "a\\\"b");
}

TEST(DebugPortReply, HexList) {
  const uint32_t words[] = {1, 0xDEADBEEF, 3};
  char buffer[64];
  FixedText text = fixed_text(buffer, sizeof buffer);
  dbg_hex_list_append(text, words, 3);
  EXPECT_EQ(std::string(buffer, text.length), "[\"0x00000001\",\"0xDEADBEEF\",\"0x00000003\"]");
  // The second word starts at position 13, below the mark of 30 - 16 = 14, and is written. That
  // moves the position to 26, so the third is left out, and the closing bracket still fits.
  char small[30];
  text = fixed_text(small, sizeof small);
  dbg_hex_list_append(text, words, 3);
  // Words stop once the position reaches 16 bytes before the end: the second word starts below that mark.
  EXPECT_EQ(std::string(small, text.length), "[\"0x00000001\",\"0xDEADBEEF\"]");
}

TEST(DebugPortCommands, TableAndDispatch) {
  int rows = 0;
  // The table has no stored length and ends at a row whose name is null, so this loop also proves
  // that the end marker is there.
  for (const DbgCommand* row = dbg_command_table.rows; row->name != nullptr; ++row) ++rows;
  // The count and the first and last names pin the table's order, so adding a command means
  // updating them. The test that asks for every name expects 354, because it leaves out two of
  // these 356.
  EXPECT_EQ(rows, 356);
  EXPECT_STREQ(dbg_command_table.rows[0].name, "phase_profile");
  EXPECT_STREQ(dbg_command_table.rows[355].name, "overlay_rescan");
  EXPECT_NE(dbg_command_find("read_ram"), nullptr);
  // Names are matched with their case.
  EXPECT_EQ(dbg_command_find("READ_RAM"), nullptr);
  // An empty line gets no reply at all. Text that is not JSON is answered as an unknown command
  // with id 0, and a line with an id but no cmd gets the same error under its own id, so a client
  // can still match the reply to its request.
  const struct {
    const char* line;
    std::string expected;
  } lines[] = {
      {"", ""},
      {"nosuch", "{\"id\":0,\"ok\":false,\"error\":\"unknown command\"}\n"},
      {"{\"cmd\":\"nosuch\",\"id\":-7}", "{\"id\":-7,\"ok\":false,\"error\":\"unknown command\"}\n"},
      {"{\"id\":3}", "{\"id\":3,\"ok\":false,\"error\":\"unknown command\"}\n"},
  };
  for (const auto& l : lines) EXPECT_EQ(captured([&] { dbg_dispatch_line(l.line); }), l.expected) << l.line;
}

}  // namespace
