#include "overlay/resident_cache.h"

#include <cstdio>

namespace {

bool write_all(char* out, size_t capacity, int n) {
  return out != nullptr && n >= 0 && static_cast<size_t>(n) < capacity;
}

}  // namespace

bool resident_status_json(char* out, size_t capacity) {
  return capacity > 0 && write_all(out, capacity, std::snprintf(out, capacity, "[]"));
}

bool resident_events_json(char* out, size_t capacity, int32_t, int32_t, int32_t) {
  return capacity > 0 && write_all(out, capacity,
                                   std::snprintf(out, capacity, "{\"total\":0,\"capacity\":%u,\"entries\":[]}",
                                                 RESIDENT_EVENT_CAPACITY));
}
