// The debug commands' argument readers. There is no JSON parser: a reader finds the first occurrence of the
// quoted key anywhere in the request line (an earlier string value equal to the quoted key is found first),
// skips spaces and colons after it and reads the value there.
#pragma once

#include <cstddef>
#include <cstdint>

// The value text after "key", or null when the key is absent (or longer than 125 bytes).
const char* dbg_json_value(const char* json, const char* key);

// The value as text into out (at most size - 1 characters): a quoted value up to the next double quote, a bare
// one up to a space, a comma or '}'; a bare run of decimal digits becomes "0x%llX" of its value. Null when the
// key is absent; an empty value gives an empty text.
char* dbg_json_str(const char* json, const char* key, char* out, size_t size);
// A signed 32-bit number (decimal, 0x hexadecimal or leading-0 octal; quotes allowed), else `fallback`.
// Numbers past 32 bits saturate.
int32_t dbg_json_int(const char* json, const char* key, int32_t fallback);
// Hexadecimal with or without 0x (a bare decimal number reaches it as 0x...); true when the key is present.
bool dbg_json_hex(const char* json, const char* key, uint32_t* out);
// Base 0, unsigned 64-bit; true when the key is present.
bool dbg_json_u64(const char* json, const char* key, uint64_t* out);

struct RingQuery {
  uint64_t seq_lo = 0;
  uint64_t seq_hi = 0;
  uint32_t addr_lo = 0;
  uint32_t addr_hi = 0xFFFFFFFFu;
  int32_t count = 256;  // 1..2048 after parsing
};
void dbg_ring_query_parse(const char* json, RingQuery* query);

// A guest physical range [lo, hi).
struct GuestAddrRange {
  uint32_t lo;
  uint32_t hi;
};
// "lo,hi; lo,hi; ..." (each base 0, masked to 29 bits, lo below hi): the number of ranges, -1 on a syntax
// error, -2 when there are more than `max`.
int addr_range_list_parse(const char* text, GuestAddrRange* ranges, int max);
