// A finished frame slot made by hand for the frame-generation passes' tests and benchmark: its journal, the
// ordinal map into its projection log, the log and one placement per logged vertex, kept in vectors the slot
// points into.
#pragma once

#include <cstring>
#include <vector>

#include "render_gl/framegen/frame_slot.h"

struct TestSlot {
  FrameSlot slot;
  std::vector<uint8_t> bytes;
  std::vector<uint32_t> offsets;
  std::vector<int32_t> map;
  std::vector<ProjectionRecord> records;
  std::vector<VertexPlacement> placements;

  // Appends a journal entry; `record` (may be null) becomes its projection record, with the three placements
  // `placed` (null: unchanged).
  void add(int16_t op, const void* payload, uint32_t length, const ProjectionRecord* record = nullptr,
           const VertexPlacement* placed = nullptr) {
    offsets.push_back(static_cast<uint32_t>(bytes.size()));
    uint8_t head[8];
    const int16_t flags = 0;
    std::memcpy(head, &op, 2);
    std::memcpy(head + 2, &flags, 2);
    std::memcpy(head + 4, &length, 4);
    bytes.insert(bytes.end(), head, head + 8);
    const uint8_t* p = static_cast<const uint8_t*>(payload);
    bytes.insert(bytes.end(), p, p + length);
    bytes.resize(bytes.size() + ((4 - length % 4) % 4), 0);
    map.push_back(record != nullptr ? static_cast<int32_t>(records.size()) : -1);
    if (record != nullptr) {
      ProjectionRecord r = *record;
      r.ordinal = static_cast<int32_t>(offsets.size()) - 1;
      records.push_back(r);
      for (int k = 0; k < 3; ++k) placements.push_back(placed != nullptr ? placed[k] : VertexPlacement{});
    }
  }
  // Points the slot at the vectors (after the last add) and gives it the display area.
  FrameSlot& finish(float dx, float dy, float dw, float dh) {
    slot.valid = 1;
    slot.display[0] = dx;
    slot.display[1] = dy;
    slot.display[2] = dw;
    slot.display[3] = dh;
    slot.journal.bytes = bytes.data();
    slot.journal.used = slot.journal.allocated = static_cast<uint32_t>(bytes.size());
    slot.journal.offsets = offsets.data();
    slot.journal.count = slot.journal.capacity = static_cast<uint32_t>(offsets.size());
    slot.ordinal_map = map.data();
    slot.ordinal_capacity = static_cast<uint32_t>(map.size());
    slot.log.records = records.data();
    slot.log.count = slot.log.capacity = static_cast<uint32_t>(records.size());
    return slot;
  }
  FrameGenPair pair(const CameraSolveResult* result) const {
    FrameGenPair p;
    p.result = result;
    p.placements = placements.data();
    p.placement_count = static_cast<uint32_t>(placements.size());
    p.usable = 1;
    return p;
  }
};
