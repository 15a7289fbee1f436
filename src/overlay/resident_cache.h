// The resident disc-content cache: packs of a disc's files kept in memory and served to CD-ROM reads. The cache
// is not built yet: no pack is listed and its event ring stays empty (capacity 8192).
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t RESIDENT_EVENT_CAPACITY = 8192;

// The pack list as a JSON array; false when it does not fit the buffer.
bool resident_status_json(char* out, size_t capacity);
// The events of frames first..last (last -1: no bound), at most `count`, as one JSON object with "total",
// "capacity" and "entries"; false when it does not fit the buffer.
bool resident_events_json(char* out, size_t capacity, int32_t first, int32_t last, int32_t count);
