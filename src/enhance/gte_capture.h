// GTE capture: every RTPS and RTPT of a guest frame is recorded with its input vertices and the rotation and
// translation in force; during a render pass, one that recognisably repeats a recorded command is given the
// transform interpolated to the pass's time, for that one command. The lists own the GTE's projection hook slot
// (gte/gte.h) in turn; a state load and mod activation reset them all.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "enhance/guest_transform.h"
#include "gte/gte.h"

struct GteTransform {
  int16_t rotation[9];  // RT11..RT33
  int16_t padding;
  int32_t translation[3];  // TRX, TRY, TRZ
};

struct GteCaptureRecord {
  uint64_t key;
  uint32_t vxy0, vz0, vxy1, vz1, vxy2, vz2;  // the second and third vertex for RTPT only, else 0
  uint32_t ra;                               // the guest return address, physical
  uint32_t command;
  GteTransform current;
  GteTransform previous;  // of the matched record of the previous frame
  uint8_t interpolable;
};
static_assert(sizeof(GteCaptureRecord) == 112, "a record is 112 bytes");

struct GteCaptureStats {
  uint32_t records, interpolable, moving, unmatched, rejected, overflow, replaced;
};

struct GteCaptureList {
  uint32_t capacity = 0;
  std::vector<GteCaptureRecord> current;
  std::vector<GteCaptureRecord> previous;
  std::unordered_map<uint64_t, std::vector<uint32_t>> by_key;  // into `current`, for replay
  std::vector<uint8_t> used;  // one per record of the vector being matched against
  GteCaptureStats counters{};
  uint8_t recording = 0, replaying = 0, has_data = 0;
  double alpha = 1.0;
  GteCaptureList* next = nullptr;  // every list, for the reset after a state load
};

GteCaptureList* gte_capture_create(uint32_t capacity);
void gte_capture_destroy(GteCaptureList* list);
void gte_capture_reset(GteCaptureList* list);
// Resets every list and leaves the GTE's hook slot empty (after a state load and mod activation).
void gte_capture_reset_all();
void gte_capture_record_begin(GteCaptureList* list);
void gte_capture_record_end(GteCaptureList* list, uint32_t frames, double max_motion);
void gte_capture_replay_begin(GteCaptureList* list, uint32_t alpha_q16);
void gte_capture_replay_end(GteCaptureList* list);
void gte_capture_stats(const GteCaptureList* list, GteCaptureStats* out);
// The GTE's projection hook while a list records or replays: nonzero when it replaced the rotation and
// translation for this command.
int gte_capture_hook(CpuContext* ctx, uint32_t command);
// The record key: FNV-style over ra, command and the input vertices (all three for RTPT).
uint64_t gte_capture_key(uint32_t ra, uint32_t command, const uint32_t inputs[6]);
