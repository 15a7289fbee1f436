// Pictures the debug port keeps and writes: the wide capture (the widescreen compositor's surface as PNG), the
// capture mark (one wide capture that freezes the diagnostic rings so the moment can be examined), and the
// display ring (the last 64 frames' VRAM, copied by the per-frame snapshot). Emulation thread only.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// Takes the render context for the emulation thread under `reason` (nothing without a renderer that has one).
void dbg_render_context_take(const char* reason);
// Opens `path` beneath the working folder for binary writing (created or truncated): null when the path is
// refused or cannot be opened; *real_path (may be null) gets its full path.
FILE* confined_file_open(const char* path, std::string* real_path);
// Writes tightly packed RGB rows as a PNG file at `path` beneath the working folder: null on success, else
// "cannot open file" or "png encode failed" (which leaves the partly written file).
const char* png_file_write(const char* path, const uint8_t* rgb, uint32_t width, uint32_t height,
                           std::string* real_path);

// Writes the displayed buffer's wide surface to `path` (beneath the working folder) as PNG: null on success
// with the size and the file's real path filled, else the reason ("active backend has no wide compositor",
// "native-wide not engaged (extra=0; need a wide game frame)", "display disabled", "alloc failed",
// "no wide surface for displayed buffer", "cannot open file", "png encode failed").
const char* wide_capture_png(const char* path, uint32_t* width, uint32_t* height, std::string* real_path);

struct CaptureMarkState {
  uint8_t frozen = 0;
  uint64_t mark_frame = 0;
  uint32_t count = 0;
  char last_file[512] = {};
  uint8_t last_ok = 0;
};
const CaptureMarkState& capture_mark_state();
// Takes one mark unless frozen: the wide capture "capture_mark_%llu_wide.png" of the current frame, then the
// present-image ring and the GPU timeline freeze.
void capture_mark();
// Clears the frozen flag and releases the present-image ring and the GPU timeline.
void capture_mark_release();
// 1 with the mark's frame and result when a mark was taken, else 0.
int capture_mark_result(uint64_t* frame, int* ok);
// Back to no mark, not frozen (tests).
void capture_mark_reset();

inline constexpr uint32_t kDisplayRingSlots = 64;
struct DisplayRingEntry {
  uint32_t frame;
  uint8_t valid;
  int32_t x, y, width, height;
  int32_t depth24;
  uint16_t* vram;  // 1024 x 512 words
};
// Copies the displayed frame's VRAM into entry (frame AND 63), unless PSX_DISPLAY_RING is off (read once; on
// unless it starts with "0") or a capture mark froze the rings. The 64 MiB of the ring are mapped on first use.
void display_ring_copy(uint32_t frame);
// Null until the first copy mapped the ring.
const DisplayRingEntry* display_ring();
// Forgets every kept frame; the mapping stays (tests).
void display_ring_reset();
// The lowest and highest frame over the valid entries; false (and zeros) when none is valid.
bool display_ring_frames(uint32_t* lowest, uint32_t* highest);
