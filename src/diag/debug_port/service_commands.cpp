// Debug commands over services around the emulation core: the warm CD-ROM read routes, the persisted in-game
// options, the netplay status (no session is possible in this build beyond what the host reports), data-shard
// recording, the text translation layer and the resident disc-content cache.
#include <cstdio>
#include <cstring>
#include <utility>

#include "cdrom/controller.h"
#include "config/game_options.h"
#include "diag/debug_port/handlers.h"
#include "diag/debug_port/json_args.h"
#include "diag/debug_port/reply.h"
#include "diag/debug_port_host.h"
#include "enhance/translation.h"
#include "overlay/data_shards.h"
#include "overlay/resident_cache.h"

namespace {

// A service switched by "enable" (0 or 1; other values leave it), then its status members (at most `Size`
// bytes) inside the reply object, followed by `tail`.
template <size_t Size, class Set, class Members>
void reply_switched(int32_t id, const char* line, const char* tail, Set set, Members members) {
  const int32_t enable = dbg_json_int(line, "enable", -1);
  if (enable == 0 || enable == 1) set(enable == 1);
  char status[Size] = "";
  members(status, Size);
  dbg_reply("{\"id\":%d,\"ok\":true,%s}%s", id, status, tail);
}

}  // namespace

void dbg_cmd_warm_cd_route(int32_t id, const char* line) {
  reply_switched<512>(id, line, "\n", cdrom_warm_route_enable, cdrom_warm_route_status_json);
}

void dbg_cmd_game_options(int32_t id, const char*) {
  char status[3072] = "";
  if (game_options_status_json(status, sizeof status) == 0) status[0] = 0;
  dbg_reply("{\"id\":%d,\"ok\":true,\"go\":%s}", id, status[0] != 0 ? status : "{}");
}

// The session flags come from the host; the netplay library is not part of this build, so the architecture and
// stall read "off" and every count 0.
void dbg_cmd_netplay_status(int32_t id, const char*) {
  const DebugPortHost& ops = debug_port_host;
  const int active = ops.netplay_active != nullptr ? ops.netplay_active() : 0;
  const int host = ops.netplay_is_host != nullptr ? ops.netplay_is_host() : 0;
  dbg_reply(
      "{\"id\":%d,\"ok\":true,\"active\":%d,\"host\":%d,\"rollback\":%d,\"architecture\":\"%s\","
      "\"max_players\":%d,\"players\":%d,\"tick\":%u,\"resolved_through\":%u,\"stall\":\"%s\",\"remote_lead\":%d,"
      "\"desync\":%d,\"desync_tick\":%u,\"local_hash\":%u,\"remote_hash\":%u}",
      id, active, host, 0, "off", 0, 0, 0u, 0u, "off", 0, 0, 0u, 0u, 0u);
}

void dbg_cmd_data_shards(int32_t id, const char* line) {
  reply_switched<1024>(id, line, "", datashard_set_enabled, datashard_stats_json);
}

// The translation layer's answer is kept in its buffer until the next call.
void dbg_cmd_xlate(int32_t id, const char* line) {
  constexpr size_t kSize = 0x100000;
  static char buffer[kSize];
  char sub[32];
  if (dbg_json_str(line, "sub", sub, sizeof sub) == nullptr) std::snprintf(sub, sizeof sub, "stats");
  const size_t length = xlate_debug_json(sub, buffer, kSize);
  buffer[length > kSize - 1 ? kSize - 1 : length] = 0;
  dbg_reply("{\"id\":%d,\"ok\":true,\"xlate\":%s}", id, buffer[0] != 0 ? buffer : "null");
}

namespace {

// Calls `write` with buffers of the sizes in `sizes` in turn until its text fits, then replies the text (its first
// `skip` characters left out) between "{"id":N,"ok":true," + `head` and `tail`, in a buffer 64 bytes larger:
// `too_large` when no size fits, or memory runs out while growing, "alloc failed" for the reply buffer.
template <class Write> void reply_grown_text(int32_t id, const size_t* sizes, size_t count, const char* too_large,
                                             const char* head, size_t skip, const char* tail, Write write) {
  DbgHeap<char> text;
  size_t size = 0;
  for (size_t i = 0; i < count && !text; ++i) {
    DbgHeap<char> buffer = dbg_heap<char>(sizes[i]);
    if (!buffer) break;
    if (write(buffer.get(), sizes[i]) && std::strlen(buffer.get()) >= skip) {
      text = std::move(buffer);
      size = sizes[i];
    }
  }
  if (!text) {
    dbg_reply_error(id, too_large);
    return;
  }
  DbgHeap<char> reply = dbg_heap<char>(size + 64);
  if (!reply) {
    dbg_reply_error(id, "alloc failed");
    return;
  }
  std::snprintf(reply.get(), size + 64, "{\"id\":%d,\"ok\":true,%s%s%s", id, head, text.get() + skip, tail);
  dbg_reply_text(reply.get());
}

}  // namespace

void dbg_cmd_resident_status(int32_t id, const char*) {
  static const size_t kSizes[] = {4096, 0x4000, 0x10000, 0x40000, 0x100000, 0x400000};
  reply_grown_text(id, kSizes, 6, "resident status too large", "\"packs\":", 0, "}", resident_status_json);
}

// The writer's object continues this reply's: its members follow "ok".
void dbg_cmd_resident_events(int32_t id, const char* line) {
  const int32_t count = dbg_json_int(line, "count", 4096);
  if (count <= 0) {
    dbg_reply_error(id, "count must be positive");
    return;
  }
  const int32_t lo = dbg_json_int(line, "frame_lo", 0);
  const int32_t hi = dbg_json_int(line, "frame_hi", -1);
  const int32_t first = lo < 0 ? 0 : lo;
  const int32_t last = hi < 0 ? -1 : hi;
  static const size_t kSizes[] = {0x10000, 0x40000, 0x100000, 0x400000, 0x1000000};
  reply_grown_text(id, kSizes, 5, "resident events too large", "", 1, "",
                   [first, last, count](char* out, size_t capacity) {
                     return resident_events_json(out, capacity, first, last, count);
                   });
}
