// The debug port's reply: the buffer a command handler writes its answer into, piece by piece, and the writers
// every handler shares. A piece is one formatted text followed by a newline; the buffer grows by doubling from
// 64 KiB up to 64 MiB and is reused from request to request. Outside a dispatch (capture flag clear) every
// writer discards its output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "base/text_builder.h"
#include "input/sio_diag.h"

// The reply is a growing text (base/text_builder.h) whose pieces are lines; a line past the limit is dropped.
struct DbgReplyBuffer : GrowingText {
  uint8_t capture = 0;
};

inline constexpr uint64_t kDbgReplyStartCapacity = 65536;
inline constexpr uint64_t kDbgReplyMaxCapacity = 67108864;

// The one reply buffer of the process; written only on the emulation thread.
DbgReplyBuffer& dbg_reply_buffer();
// Allocates the start capacity when there is no buffer yet; false when that fails.
bool dbg_reply_buffer_reserve();

// Formats one piece (printf rules) and appends it with its newline.
void dbg_reply(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Appends a finished text as one piece.
void dbg_reply_text(const char* text);
// {"id":N,"ok":true}
void dbg_reply_ok(int32_t id);
// {"id":N,"ok":false,"error":"..."}: the message is escaped, so a client's own text can be echoed in it.
void dbg_reply_error(int32_t id, const char* message);

// Writes `text` escaped for a JSON string (a backslash before '"' and '\\', \u00XX below 0x20) into out,
// NUL-terminated, never cutting an escape in half; returns the length written.
size_t dbg_json_escape(char* out, size_t size, const char* text);

// A handler builds its own text as a FixedText (base/text_builder.h) filled with text_printf: a piece that does
// not fit is dropped whole and the text stays NUL-terminated.

// Writes ["0x%08X",...] of `count` words into a handler's own text (the words stop once the text reaches 16
// bytes before its end).
void dbg_hex_list_append(FixedText& text, const uint32_t* words, uint32_t count);

// A memory-card transaction as the controller port records it (input/sio_diag.h): its close reason, 0..6, is
// named by card_txn_end_reason_name.
// "open", "success", "abort_reselect", "abort_reset", "abort_slot", "abort_bad_cmd", "abort_other"; else
// "unknown".
const char* card_txn_end_reason_name(uint32_t reason);
// Writes one record: a header piece that opens "tx", each byte and each comma a piece of its own, a piece that
// closes "tx" and opens "rx", the same for rx, and a closing piece (min(bytes, 256) bytes each).
void card_txn_reply(const CardTxnRecord& record, bool live);

// A handler's own heap buffer of `count` elements (null when it cannot be had), freed when it goes out of scope;
// a char buffer starts as an empty text.
struct DbgFree {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using DbgHeap = std::unique_ptr<T, DbgFree>;
template <class T>
DbgHeap<T> dbg_heap(size_t count) {
  DbgHeap<T> buffer(static_cast<T*>(std::malloc(count * sizeof(T))));
  if constexpr (sizeof(T) == 1) {
    if (buffer && count > 0) buffer.get()[0] = 0;
  }
  return buffer;
}
