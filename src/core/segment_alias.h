// The segment-alias log: dispatches that reached code through another MIPS segment (KUSEG, KSEG0, KSEG1)
// than the one under which its translation is known. Diagnostics only (run report, debug port).
#pragma once

#include <cstdint>

struct SegmentMissRecord {
  uint64_t sequence;
  uint32_t pc, home, r31, r29, frame, kind;  // kind 1 BIOS, 0 game
};

constexpr uint32_t SEGMENT_MISS_RING = 4096;
constexpr uint32_t SEGMENT_MISS_SLOTS = 1024;

using SegmentEntryTest = bool (*)(uint32_t address);

void segment_miss_note(uint32_t pc, uint32_t home, uint32_t r31, uint32_t r29, uint32_t frame, uint32_t kind);
void segment_miss_note_plain(uint32_t pc, uint32_t home, uint32_t r31, uint32_t r29, uint32_t frame);
// The alias of `address` that `accepts` knows, or 0 (also 0 when the address itself is accepted).
uint32_t segment_alias_find(uint32_t address, SegmentEntryTest accepts);
// The same, logging a found alias with kind 0.
uint32_t segment_alias_note(uint32_t address, SegmentEntryTest accepts, uint32_t r31, uint32_t r29, uint32_t frame);
void segment_miss_reset();
uint64_t segment_miss_total();
uint32_t segment_miss_unique();
const SegmentMissRecord& segment_miss_entry(uint64_t n);
const char* segment_name(uint32_t kind);
// The n unique entries with the largest counts (ties: lower pc first); returns how many were filled.
uint32_t segment_miss_top(uint32_t n, uint32_t* pc, uint32_t* home, uint64_t* count, uint32_t* kind);
