#include "diag/debug_port/reply.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

DbgReplyBuffer g_reply;

// Appends one piece and its newline; a piece that would take the buffer past 64 MiB (or whose growth fails) is
// dropped and the earlier pieces stay.
void reply_append(const char* piece, size_t length) {
  DbgReplyBuffer& r = g_reply;
  if (r.capture != 1) return;
  const uint64_t need = r.length + length + 2;
  if (need > r.capacity) {
    uint64_t capacity = r.data != nullptr && r.capacity != 0 ? r.capacity : kDbgReplyStartCapacity;
    while (capacity < need) capacity *= 2;
    if (capacity > kDbgReplyMaxCapacity) return;
    char* grown = static_cast<char*>(std::realloc(r.data, capacity));
    if (grown == nullptr) return;
    r.data = grown;
    r.capacity = capacity;
  }
  std::memcpy(r.data + r.length, piece, length);
  r.data[r.length + length] = '\n';
  r.data[r.length + length + 1] = '\0';
  r.length += length + 1;
}

}  // namespace

DbgReplyBuffer& dbg_reply_buffer() { return g_reply; }

bool dbg_reply_buffer_reserve() {
  if (g_reply.data != nullptr) return true;
  g_reply.data = static_cast<char*>(std::malloc(kDbgReplyStartCapacity));
  if (g_reply.data == nullptr) return false;
  g_reply.capacity = kDbgReplyStartCapacity;
  g_reply.length = 0;
  g_reply.data[0] = '\0';
  return true;
}

void dbg_reply(const char* format, ...) {
  if (g_reply.capture != 1) return;
  char local[65536];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(local, sizeof local, format, args);
  va_end(args);
  if (n < 0) return;
  if (static_cast<size_t>(n) < sizeof local) {
    reply_append(local, static_cast<size_t>(n));
    return;
  }
  // A piece past 64 KiB is formatted again into a buffer of its own size.
  char* big = static_cast<char*>(std::malloc(static_cast<size_t>(n) + 1));
  if (big == nullptr) return;
  va_start(args, format);
  const int m = std::vsnprintf(big, static_cast<size_t>(n) + 1, format, args);
  va_end(args);
  if (m >= 0) reply_append(big, static_cast<size_t>(m));
  std::free(big);
}

void dbg_reply_text(const char* text) {
  if (text != nullptr) reply_append(text, std::strlen(text));
}

void dbg_reply_ok(int32_t id) { dbg_reply("{\"id\":%d,\"ok\":true}", id); }

void dbg_reply_error(int32_t id, const char* message) {
  char escaped[1024];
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
    if (n + len >= size) break;
    std::memcpy(out + n, piece, len);
    n += len;
  }
  out[n] = '\0';
  return n;
}

void dbg_hex_list_append(char* buffer, size_t size, size_t* position, const uint32_t* words, uint32_t count) {
  size_t& pos = *position;
  auto put = [&](const char* format, uint32_t value, bool with_value) {
    if (pos >= size) return;
    const int n = with_value ? std::snprintf(buffer + pos, size - pos, format, value)
                             : std::snprintf(buffer + pos, size - pos, "%s", format);
    if (n > 0) pos += static_cast<size_t>(n) < size - pos ? static_cast<size_t>(n) : size - pos - 1;
  };
  put("[", 0, false);
  if (count > 0 && size > 16 && pos < size - 16) {
    for (uint32_t i = 0; i < count && pos < size - 16; ++i) put(i == 0 ? "\"0x%08X\"" : ",\"0x%08X\"", words[i], true);
  }
  put("]", 0, false);
}

void DbgText::add(const char* format, ...) {
  if (size == 0 || length + 1 >= size) return;
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(data + length, size - length, format, args);
  va_end(args);
  if (n > 0) length += static_cast<size_t>(n) < size - length ? static_cast<size_t>(n) : size - length - 1;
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
