/*
 * Pulls single values out of a request line by searching its text. dbg_json_value finds the place
 * and the typed readers build on it: the integer reader converts there directly, while the
 * hexadecimal and 64-bit readers convert a copy made by dbg_json_str. dbg_ring_query_parse
 * combines these readers into one query. addr_range_list_parse does no key search and walks a list
 * that has already been extracted. Nothing is kept between calls except errno, which the range
 * parser uses to notice overflow.
 */
#include "diag/debug_port/json_args.h"

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// strtoul as a 32-bit unsigned long reads it: values past 32 bits saturate, a leading '-' negates modulo 2^32.
uint32_t strtoul32(const char* text, char** end, int base) {
  const char* p = text;
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v') ++p;
  bool negative = false;
  if (*p == '-' || *p == '+') negative = *p++ == '-';
  // strtoull would accept a sign of its own, so "+-5" has to be stopped here. Setting end back to
  // text tells the caller that nothing was read.
  if (*p == '-' || *p == '+') {  // a second sign is not a number
    if (end != nullptr) *end = const_cast<char*>(text);
    return 0;
  }
  char* stop = nullptr;
  // strtoull sets errno on failure but does not clear it on success.
  errno = 0;
  const unsigned long long v = std::strtoull(p, &stop, base);
  if (stop == p) {
    if (end != nullptr) *end = const_cast<char*>(text);
    return 0;
  }
  if (end != nullptr) *end = stop;
  // 0x100000000 fits strtoull but not 32 bits, so the range error is raised by hand.
  if (errno == ERANGE || v > 0xFFFFFFFFull) {
    errno = ERANGE;
    return 0xFFFFFFFFu;
  }
  return negative ? static_cast<uint32_t>(0u - static_cast<uint32_t>(v)) : static_cast<uint32_t>(v);
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

const char* dbg_json_value(const char* json, const char* key) {
  if (json == nullptr || key == nullptr) return nullptr;
  char quoted[128];
  const int n = std::snprintf(quoted, sizeof quoted, "\"%s\"", key);
  // A cut name would lose its closing quote and could match a longer key.
  if (n < 0 || static_cast<size_t>(n) >= sizeof quoted) return nullptr;
  const char* at = std::strstr(json, quoted);
  if (at == nullptr) return nullptr;
  at += n;
  while (*at == ' ' || *at == ':') ++at;
  // The result points into the caller's request line and lives only as long as that does.
  return at;
}

char* dbg_json_str(const char* json, const char* key, char* out, size_t size) {
  const char* v = dbg_json_value(json, key);
  if (v == nullptr || out == nullptr || size == 0) return nullptr;
  size_t n = 0;
  if (*v == '"') {
    for (++v; *v != '\0' && *v != '"' && n + 1 < size; ++v) out[n++] = *v;
    out[n] = '\0';
    return out;
  }
  for (; *v != '\0' && *v != ' ' && *v != ',' && *v != '}' && n + 1 < size; ++v) out[n++] = *v;
  out[n] = '\0';
  // Rewriting bare decimals lets dbg_json_hex treat all text as hexadecimal: a bare 16 becomes
  // "0x10" and reads as 16, while a quoted "16" reads as 22.
  bool digits = n > 0;
  for (size_t i = 0; i < n && digits; ++i) digits = out[i] >= '0' && out[i] <= '9';
  if (digits) {
    const unsigned long long value = std::strtoull(out, nullptr, 10);
    std::snprintf(out, size, "0x%llX", value);
  }
  return out;
}

int32_t dbg_json_int(const char* json, const char* key, int32_t fallback) {
  const char* v = dbg_json_value(json, key);
  if (v == nullptr) return fallback;
  if (*v == '"') ++v;
  // Without this test a word such as true would convert to 0 instead of giving the fallback.
  if (*v != '-' && !(*v >= '0' && *v <= '9')) return fallback;
  // strtol of a 32-bit long: saturates at the 32-bit bounds.
  const long long value = std::strtoll(v, nullptr, 0);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

bool dbg_json_hex(const char* json, const char* key, uint32_t* out) {
  char text[40];
  if (dbg_json_str(json, key, text, sizeof text) == nullptr) return false;
  const char* p = text;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
  if (out != nullptr) *out = strtoul32(p, nullptr, 16);
  return true;
}

bool dbg_json_u64(const char* json, const char* key, uint64_t* out) {
  char text[32];
  if (dbg_json_str(json, key, text, sizeof text) == nullptr) return false;
  if (out != nullptr) *out = std::strtoull(text, nullptr, 0);
  return true;
}

void dbg_ring_query_parse(const char* json, RingQuery* query) {
  if (query == nullptr) return;
  *query = RingQuery{};
  // The readers write only when their key is present, so absent keys keep the defaults.
  dbg_json_u64(json, "seq_lo", &query->seq_lo);
  dbg_json_u64(json, "seq_hi", &query->seq_hi);
  dbg_json_hex(json, "addr_lo", &query->addr_lo);
  dbg_json_hex(json, "addr_hi", &query->addr_hi);
  const int32_t count = dbg_json_int(json, "count", 256);
  query->count = count < 1 ? 1 : count > 2048 ? 2048 : count;
}

int addr_range_list_parse(const char* text, GuestAddrRange* ranges, int max) {
  if (text == nullptr || ranges == nullptr || max < 0) return -1;
  const char* p = text;
  while (is_space(*p)) ++p;
  if (*p == '\0') return 0;
  auto number = [&p](uint32_t* value) {
    while (is_space(*p)) ++p;
    // strtoul32 would turn -1 into 0xFFFFFFFF.
    if (*p == '-') return false;
    char* end = nullptr;
    errno = 0;
    *value = strtoul32(p, &end, 0);
    if (end == p || errno == ERANGE) return false;
    p = end;
    return true;
  };
  int count = 0;
  for (;;) {
    uint32_t lo = 0;
    uint32_t hi = 0;
    if (!number(&lo)) return -1;
    while (is_space(*p)) ++p;
    if (*p++ != ',') return -1;
    if (!number(&hi)) return -1;
    // Masked before the comparison, so 0x80010000,0x00010100 becomes the range 0x10000 to 0x10100.
    // An end of 0x20000000 masks to 0 and is refused.
    lo &= 0x1FFFFFFFu;
    hi &= 0x1FFFFFFFu;
    if (lo >= hi) return -1;
    // Tested after the extra range has parsed, so a malformed one gives -1, not -2.
    if (count == max) return -2;
    ranges[count++] = GuestAddrRange{lo, hi};
    if (*p == '\0') return count;
    while (is_space(*p)) ++p;
    if (*p == '\0') return count;
    if (*p++ != ';') return -1;
    while (is_space(*p)) ++p;
    // A trailing ';' promises another range, so it is an error.
    if (*p == '\0') return -1;
  }
}
