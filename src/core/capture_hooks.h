// Overlay capture as DMA and the code guard see it: the code a device load (the CD-ROM's DMA) is about to
// overwrite and the code it brings, and a CPU store over code that ran in the overlay region. The calls go
// through slots that overlay's start-up fills; with nothing filled nothing is captured.
#pragma once

#include <cstdint>

struct OverlayCaptureHooks {
  void (*preserve_outgoing)(uint32_t offset, uint32_t length);
  void (*note_load)(uint32_t offset, uint32_t length, const uint8_t* bytes);
  void (*preserve_stored)(uint32_t ram_offset);
};
extern OverlayCaptureHooks overlay_capture_hooks;

// Device loads (main thread): before a load overwrites RAM [offset, offset + length), and after it wrote it.
inline void overlay_capture_preserve_outgoing(uint32_t offset, uint32_t length) {
  overlay_capture_hooks.preserve_outgoing(offset, length);
}
inline void overlay_capture_note_load(uint32_t offset, uint32_t length, const uint8_t* bytes) {
  overlay_capture_hooks.note_load(offset, length, bytes);
}
// A CPU store (main thread) about to write over an executed word at RAM offset `ram_offset` at or above the
// overlay region floor: the run of executed pages around it is preserved as a device load's outgoing code is.
inline void overlay_capture_preserve_stored(uint32_t ram_offset) { overlay_capture_hooks.preserve_stored(ram_offset); }
