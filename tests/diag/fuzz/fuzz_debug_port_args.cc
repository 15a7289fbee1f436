// Mutated request lines through the debug commands' argument readers and the address-range list parser.
#include <cstdint>
#include <cstring>
#include <string>

#include "diag/debug_port/json_args.h"

// Feeds one input as a request line to each reader and traps when two readers disagree or a result
// leaves its range. The parsed values themselves are not judged.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string line(reinterpret_cast<const char*>(data), size);  // NUL-terminated copy
  const char* text = line.c_str();
  static const char* const kKeys[] = {"id", "cmd", "addr", "n", "count", "seq_lo", ""};
  for (const char* key : kKeys) {
    char out[32];
    const char* s = dbg_json_str(text, key, out, sizeof out);
    if (s != nullptr && std::strlen(s) >= sizeof out) __builtin_trap();
    (void)dbg_json_int(text, key, 0);
    uint32_t h = 0;
    uint64_t u = 0;
    const bool present = dbg_json_hex(text, key, &h);
    // The hex and u64 readers must report a key as present exactly when dbg_json_value finds it,
    // whatever its value holds.
    if (present != dbg_json_u64(text, key, &u)) __builtin_trap();
    if (present != (dbg_json_value(text, key) != nullptr)) __builtin_trap();
  }
  RingQuery q;
  dbg_ring_query_parse(text, &q);
  if (q.count < 1 || q.count > 2048) __builtin_trap();
  GuestAddrRange ranges[4];
  const int n = addr_range_list_parse(text, ranges, 4);
  // A negative result, down to -2, skips the loop below.
  if (n < -2 || n > 4) __builtin_trap();
  for (int i = 0; i < n; ++i) {
    if (ranges[i].lo >= ranges[i].hi || ranges[i].hi > 0x1FFFFFFFu) __builtin_trap();
  }
  return 0;
}
