#include "overlay/data_shards.h"

#include <cstdio>

namespace {

bool g_enabled = false;

}  // namespace

void datashard_set_enabled(bool on) { g_enabled = on; }

size_t datashard_stats_json(char* out, size_t capacity) {
  if (out == nullptr || capacity == 0) return 0;
  const int n = std::snprintf(
      out, capacity,
      "\"enabled\":%d,\"enters\":0,\"replays\":0,\"captures_armed\":0,\"captures_ok\":0,\"captures_poisoned\":0,"
      "\"verify_fail\":0,\"shards\":0,\"bytes_replayed\":0,\"cyc_credited\":0,\"recording\":0,"
      "\"last_key\":\"0x00000000\",\"last_poison_key\":\"0x00000000\",\"poison_mmio\":0,\"poison_dma\":0,"
      "\"poison_thread\":0,\"poison_budget\":0,\"poison_stale\":0",
      g_enabled ? 1 : 0);
  if (n < 0 || static_cast<size_t>(n) >= capacity) {
    out[0] = '\0';
    return 0;
  }
  return static_cast<size_t>(n);
}
