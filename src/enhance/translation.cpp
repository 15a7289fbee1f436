/*
 * Gives the translation hooks empty bodies and answers the debug command with fixed JSON. A null
 * action counts as "stats", which reports everything off and zero; "reload" reports no entries,
 * and any other action gets an empty array. No state is kept between calls, so an answer depends
 * only on the action and the buffer.
 */
#include "enhance/translation.h"

#include <cstdio>
#include <cstring>

void xlate_text_call(CpuContext* /*ctx*/, uint32_t /*target*/) {}

void xlate_vram_upload(int32_t /*x*/, int32_t /*y*/, int32_t /*w*/, int32_t /*h*/) {}

size_t xlate_debug_json(const char* action, char* out, size_t capacity) {
  if (out == nullptr || capacity < 1) return 0;
  const char* a = action != nullptr ? action : "stats";
  int n = 0;
  if (std::strcmp(a, "stats") == 0) {
    n = std::snprintf(out, capacity,
                      "{\"lang\":\"\",\"apply\":false,\"capture\":false,\"table_entries\":0,\"distinct_captured\":0,"
                      "\"calls\":0,\"hits\":0,\"glyph_labels\":0,\"glyph_patched\":0,\"glyph_pending\":0,"
                      "\"vram_patches\":0,\"vram_applied\":0,\"msg_inplace\":0,\"msg_inplace_patched\":0,"
                      "\"msg_inplace_pending\":0}");
  } else if (std::strcmp(a, "reload") == 0) {
    n = std::snprintf(out, capacity, "{\"reloaded\":true,\"entries\":0}");
  } else {
    n = std::snprintf(out, capacity, "[]");
  }
  return n < 0 ? 0 : static_cast<size_t>(n);
}
