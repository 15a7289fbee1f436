// Debug commands over the overlay code system: the guest RAM pages that hold loaded code written out, the
// native-overlay candidates, rings and shadow state the overlay system formats, and its switches for native
// execution, the native/interpreter comparison and the native block list.
#include <cstdio>
#include <cstdlib>

#include "base/hash.h"
#include "core/bus.h"
#include "core/code_validity.h"
#include "diag/debug_port/capture.h"
#include "diag/debug_port/handlers.h"
#include "diag/debug_port/json_args.h"
#include "diag/debug_port/reply.h"
#include "overlay/native_dispatch.h"

namespace {

constexpr uint32_t kPageBytes = 4096;

bool page_dirty(uint32_t page) { return ((code_dirty_word(page / 32) >> (page % 32)) & 1u) != 0; }

// The text an overlay formatter writes into `size` bytes, wrapped as {"id":N,"ok":true,"<key>":<text>} plus
// `tail`; the buffer is the handler's own and kept between calls.
template <size_t Size, class Format>
void wrapped_fragment(int32_t id, const char* key, const char* tail, Format format) {
  static char fragment[Size];
  fragment[0] = 0;
  format(fragment, Size);
  fragment[Size - 1] = 0;
  dbg_reply("{\"id\":%d,\"ok\":true,\"%s\":%s}%s", id, key, fragment[0] != 0 ? fragment : "null", tail);
}

}  // namespace

// Each run of code-dirty pages from "lo" on, written as "<dir>/<CRC-32>.bin" beneath the working folder (a file
// that cannot be written is left out silently).
void dbg_cmd_overlay_dump(int32_t id, const char* line) {
  char text[32];
  uint32_t first = 0x98000u / kPageBytes;
  if (dbg_json_str(line, "lo", text, sizeof text) != nullptr && text[0] != 0) {
    first = static_cast<uint32_t>(std::strtoul(text, nullptr, 0)) / kPageBytes;
  }
  char dir[512] = "overlays";
  dbg_json_str(line, "dir", dir, sizeof dir);
  const uint32_t pages = 32 * code_dirty_word_count();
  const uint8_t* ram = bus_ram_base();
  static char buffer[65536];
  FixedText out = fixed_text(buffer, sizeof buffer);
  text_printf(out, "{\"id\":%d,\"ok\":true,\"regions\":[", id);
  bool listed = false;
  for (uint32_t page = first; page < pages && ram != nullptr;) {
    if (!page_dirty(page)) {
      ++page;
      continue;
    }
    uint32_t end = page;
    while (end < pages && page_dirty(end)) ++end;
    const uint32_t address = page * kPageBytes;
    const uint32_t size = (end - page) * kPageBytes;
    const uint32_t crc = crc32(ram + address, size);
    char name[16];
    std::snprintf(name, sizeof name, "%08X.bin", crc);
    char path[540];
    std::snprintf(path, sizeof path, "%s/%s", dir, name);
    if (std::FILE* file = confined_file_open(path, nullptr)) {
      const bool whole = std::fwrite(ram + address, 1, size, file) == size;
      if (std::fclose(file) == 0 && whole) {
        text_printf(out, "%s{\"addr\":\"0x%08X\",\"size\":%u,\"crc32\":\"0x%08X\",\"file\":\"%s\"}", listed ? "," : "",
                    address, size, crc, name);
        listed = true;
      }
    }
    page = end;
  }
  text_printf(out, "]}\n");
  dbg_reply("%s", buffer);
}

// The candidates of an address ("lazy": the unloaded libraries' entries there), or every candidate.
void dbg_cmd_overlay_candidates(int32_t id, const char* line) {
  uint32_t pc = 0;
  const bool has_pc = dbg_json_hex(line, "pc", &pc);
  const bool lazy = dbg_json_int(line, "lazy", 0) != 0;
  wrapped_fragment<65536>(id, "candidates", "\n", [&](char* out, size_t size) {
    if (!has_pc) return overlay_candidates_json(out, size);
    return lazy ? overlay_region_entries_json(pc, out, size) : overlay_candidates_index_json(pc, out, size);
  });
}

void dbg_cmd_overlay_static_entries(int32_t id, const char*) {
  dbg_reply_error(id, "no static overlay dispatcher linked (GAME_OVERLAY_STATIC_C unset)");
}

void dbg_cmd_overlay_native_ring(int32_t id, const char*) {
  constexpr size_t kSize = 2u << 20;
  static char* ring = static_cast<char*>(std::malloc(kSize));
  if (ring == nullptr) return dbg_reply("{\"id\":%d,\"ok\":false,\"error\":\"oom\"}\n", id);
  ring[0] = 0;
  const size_t length = overlay_native_ring_json(ring, kSize);
  ring[kSize - 1] = 0;
  const size_t size = length + 128;
  DbgHeap<char> buffer = dbg_heap<char>(size);
  if (!buffer) return dbg_reply("{\"id\":%d,\"ok\":false,\"error\":\"oom\"}\n", id);
  FixedText text = fixed_text(buffer.get(), size);
  text_printf(text, "{\"id\":%d,\"ok\":true,\"ring\":%s}", id, length > 0 ? ring : "null");
  dbg_reply_text(buffer.get());
}

void dbg_cmd_overlay_diff_on(int32_t id, const char*) {
  overlay_diff_set_enabled(true);
  dbg_reply("{\"id\":%d,\"ok\":true,\"diff_mode\":1}\n", id);
}

void dbg_cmd_overlay_diff_off(int32_t id, const char*) {
  overlay_diff_set_enabled(false);
  dbg_reply("{\"id\":%d,\"ok\":true,\"diff_mode\":0}\n", id);
}

void dbg_cmd_overlay_shadow_dump(int32_t id, const char*) {
  wrapped_fragment<262144>(id, "shadow", "\n", overlay_shadow_dump_json);
}

void dbg_cmd_overlay_shadow_detail(int32_t id, const char*) {
  wrapped_fragment<8192>(id, "detail", "\n", overlay_shadow_detail_json);
}

void dbg_cmd_overlay_native_on(int32_t id, const char*) {
  overlay_native_set_enabled(true);
  dbg_reply("{\"id\":%d,\"ok\":true,\"native_exec\":1}\n", id);
}

void dbg_cmd_overlay_native_off(int32_t id, const char*) {
  overlay_native_set_enabled(false);
  dbg_reply("{\"id\":%d,\"ok\":true,\"native_exec\":0}\n", id);
}

// A nonzero "clear" empties the block list, then an "addr" is added (64 at most; a full list is not reported).
void dbg_cmd_overlay_native_block(int32_t id, const char* line) {
  if (dbg_json_int(line, "clear", 0) != 0) overlay_native_block_clear();
  uint32_t address = 0;
  if (dbg_json_hex(line, "addr", &address)) overlay_native_block_add(address);
  uint32_t blocked[64];
  const int count = overlay_native_block_list(blocked, 64);
  char buffer[1024];
  FixedText text = fixed_text(buffer, sizeof buffer);
  text_printf(text, "{\"id\":%d,\"ok\":true,\"count\":%d,\"hits\":%llu,\"blocked\":[", id, count,
              static_cast<unsigned long long>(overlay_native_block_hits()));
  for (int i = 0; i < count && i < 64; ++i) text_printf(text, "%s\"0x%08X\"", i == 0 ? "" : ",", blocked[i]);
  text_printf(text, "]}\n");
  dbg_reply("%s", buffer);
}

void dbg_cmd_overlay_rescan(int32_t id, const char*) {
  overlay_cache_rescan();
  dbg_reply("{\"id\":%d,\"ok\":true}\n", id);
}
