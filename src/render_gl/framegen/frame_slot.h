// Frame slots: every guest frame the render thread executes while frame generation is on is journalled into one
// of four slots, with its projection log and the draw state it started from, so that a later generated frame can
// analyse it and draw it again. Render thread only.
#pragma once

#include <cstdint>
#include <cstring>

#include "render_gl/framegen/camera_solve.h"

constexpr int32_t kFrameSlots = 4;

// The draw state a frame started with: what a replay of its journal sets before the first record.
struct FrameSlotDrawState {
  int32_t semi_enabled = 0, blend_mode = 0, set_mask = 0, check_mask = 0;
  int32_t texture_window[4] = {};  // mask x, mask y, offset x, offset y
  int32_t tint[4] = {128, 128, 128, 0};  // r, g, b, raw
  int32_t draw_area[4] = {0, 0, 1023, 511};
  int32_t draw_offset[2] = {};
  int32_t wide_selected = 0, wide_key = -1;
  int32_t wide_view[4] = {};
};

// The records of one frame in execution order. An entry is {i16 op, i16 flags, u32 payload length, payload};
// the next starts 8 + ((length + 3) & ~3) bytes later. `offsets` holds each entry's byte offset: an entry's
// ordinal is its position there.
struct FrameJournal {
  uint8_t* bytes = nullptr;
  uint32_t used = 0, allocated = 0;
  uint32_t* offsets = nullptr;
  uint32_t count = 0, capacity = 0;
};

struct FrameJournalEntry {
  int16_t op;
  int16_t flags;
  uint32_t length;
  const uint8_t* payload;
};

struct FrameSlot {
  int32_t valid = 0;
  float display[4] = {};  // x, y, width, height of the frame's present rectangle
  int32_t wide_width = 0, wide_margin = 0, scale = 1;
  // Journal ordinal -> projection log index (-1 for a record the log does not hold).
  int32_t* ordinal_map = nullptr;
  uint32_t ordinal_capacity = 0;
  ProjectionLog log;
  FrameSlotDrawState start;
  FrameJournal journal;
  // Set at the frame's flip: shown by the oversize present (op 32), and the two present arguments the generated
  // frame's present takes (op 31: its fifth and sixth; op 32: its fourth and 0).
  int32_t shown_wide = 0;
  int32_t present_args[2] = {};
};

// Entry `ordinal` of a journal; false past its end.
inline bool frame_journal_entry(const FrameJournal& j, uint32_t ordinal, FrameJournalEntry* out) {
  if (ordinal >= j.count) return false;
  const uint8_t* e = j.bytes + j.offsets[ordinal];
  std::memcpy(&out->op, e, 2);
  std::memcpy(&out->flags, e + 2, 2);
  std::memcpy(&out->length, e + 4, 4);
  out->payload = e + 8;
  return true;
}

// The pair a generated sequence interpolates: the solve between its two slots, with one placement per vertex of
// the source slot's log (3 x its record count), and whether this generated frame's image was warped.
struct FrameGenPair {
  const CameraSolveResult* result = nullptr;
  const VertexPlacement* placements = nullptr;
  uint32_t placement_count = 0;
  int32_t usable = 0;
  int32_t warped = 0;
};

// The pair of the running sequence (the render thread's; null members when none is armed).
const FrameGenPair& frame_gen_pair();
