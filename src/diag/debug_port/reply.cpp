/*
 * Gathers a command's answer as lines in one process-wide growing buffer. The buffer has to be
 * reserved and its capture flag set to 1 before a handler runs; the writers check only the flag.
 * Fixed replies and card records are built on dbg_reply and dbg_reply_text and so obey the same
 * flag, while the JSON escaper and the hex list write into memory their caller supplies.
 */
#include "diag/debug_port/reply.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A line that would take the buffer past 64 MiB (or whose growth fails) is dropped and the earlier lines stay.
constinit DbgReplyBuffer g_reply{{nullptr, 0, 0, kDbgReplyStartCapacity, kDbgReplyMaxCapacity, false}, 0};

}  // namespace

DbgReplyBuffer& dbg_reply_buffer() { return g_reply; }

bool dbg_reply_buffer_reserve() {
  // An existing buffer is kept with its length untouched; only a new one starts at length 0.
  if (g_reply.data != nullptr) return true;
  g_reply.length = 0;
  return growing_text_reserve(g_reply, 0);
}

void dbg_reply(const char* format, ...) {
  if (g_reply.capture != 1) return;
  va_list args;
  va_start(args, format);
  growing_text_vprintf_line(g_reply, format, args);
  va_end(args);
}

void dbg_reply_text(const char* text) {
  if (g_reply.capture == 1 && text != nullptr) growing_text_put_line(g_reply, text, std::strlen(text));
}

void dbg_reply_ok(int32_t id) { dbg_reply("{\"id\":%d,\"ok\":true}", id); }

void dbg_reply_error(int32_t id, const char* message) {
  char escaped[1024];
  // A null message becomes an empty one, and a long one is cut to at most 1023 escaped bytes.
  dbg_json_escape(escaped, sizeof escaped, message != nullptr ? message : "");
  dbg_reply("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id, escaped);
}

size_t dbg_json_escape(char* out, size_t size, const char* text) {
  if (size == 0) return 0;
  static const char kHex[] = "0123456789ABCDEF";
  size_t n = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
    char piece[6];
    size_t len = 0;
    if (*p == '"' || *p == '\\') {
      piece[len++] = '\\';
      piece[len++] = static_cast<char>(*p);
    } else if (*p < 0x20) {
      piece[len++] = '\\';
      piece[len++] = 'u';
      piece[len++] = '0';
      piece[len++] = '0';
      piece[len++] = kHex[*p >> 4];
      piece[len++] = kHex[*p & 15];
    } else {
      piece[len++] = static_cast<char>(*p);
    }
    // Keeps one byte for the terminator: with size 8, a six-byte escape at n = 2 no longer fits.
    // Bytes from 0x80 up pass unchanged, so UTF-8 text survives.
    if (n + len >= size) break;
    std::memcpy(out + n, piece, len);
    n += len;
  }
  out[n] = '\0';
  return n;
}

void dbg_hex_list_append(FixedText& text, const uint32_t* words, uint32_t count) {
  text_put_raw(text, "[", 1);
  // Testing the capacity first keeps the unsigned subtraction from wrapping. A word takes at most
  // 13 bytes, so the closing bracket still fits.
  for (uint32_t i = 0; i < count && text.capacity > 16 && text.length < text.capacity - 16; ++i) {
    text_put(text, i == 0 ? "\"0x%08X\"" : ",\"0x%08X\"", words[i]);
  }
  text_put_raw(text, "]", 1);
}

const char* card_txn_end_reason_name(uint32_t reason) {
  static constexpr const char* kNames[] = {"open",        "success",       "abort_reselect", "abort_reset",
                                           "abort_slot", "abort_bad_cmd", "abort_other"};
  return reason < 7 ? kNames[reason] : "unknown";
}

void card_txn_reply(const CardTxnRecord& r, bool live) {
  dbg_reply("{\"txn_seq\":%u,\"slot\":%u,\"cmd\":\"0x%02X\",\"sector\":\"0x%04X\",\"bytes\":%u,\"acks\":%u,"
            "\"start_byte_seq\":%u,\"end_byte_seq\":%u,\"start_func\":\"0x%08X\",\"end_func\":\"0x%08X\","
            "\"end_reason\":\"%s\",\"terminal_state\":%u,\"live\":%s,\"tx\":[",
            r.id, r.port, r.command, static_cast<uint16_t>(r.sector), r.bytes_recorded, r.probe_acks, r.open_byte,
            r.last_byte, r.open_func, r.close_func, card_txn_end_reason_name(r.close_reason), r.state_before_close,
            live ? "true" : "false");
  // The header reports the full count: 300 recorded bytes print as "bytes":300 with 256 listed.
  const uint32_t n = r.bytes_recorded < 256 ? r.bytes_recorded : 256;
  const uint8_t* lists[2] = {r.tx, r.rx};
  for (int list = 0; list < 2; ++list) {
    if (list == 1) dbg_reply_text("],\"rx\":[");
    for (uint32_t i = 0; i < n; ++i) {
      if (i > 0) dbg_reply_text(",");
      dbg_reply("\"0x%02X\"", lists[list][i]);
    }
  }
  dbg_reply_text("]}");
}
