// Boundary probe: watches crossings from native overlay code or the interpreter into translated code at a
// configured set of guest call targets, keeps per-frame summaries, and halts at the first frame in which
// crossings or host-stack use exceed armed thresholds.
#pragma once

#include <cstddef>
#include <cstdint>

struct CpuContext;

// Translated game functions currently running on behalf of the interpreter or native code.
extern int32_t xprobe_mixed_depth;

// The register the crossing records, watched or not: a0 before the call, v0 after it (what a nested call returns).
uint32_t xprobe_note_crossing(CpuContext* ctx, uint32_t target, uint32_t return_address, uint8_t after);
void xprobe_set_thresholds(uint32_t frame_trip, uint32_t stk_kb, uint32_t warmup);
void xprobe_watch_set(const char* text);
bool xprobe_watch_get(uint32_t index, uint32_t* address);
uint32_t xprobe_watch_count();
bool xprobe_is_watched(uint32_t address);
size_t xprobe_report_json(char* buffer, size_t length);
// Host stack in use below the thread's stack base, in bytes (0 when unknown).
size_t host_stack_in_use();
// Back to the start: no targets, no thresholds, empty rings (tests).
void xprobe_reset();
