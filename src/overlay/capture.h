// Overlay capture: bytes the CD-ROM loads as code, and code about to be overwritten. Nothing is captured
// before the game has started, which is always the case until the overlay system is built.
#pragma once

#include <cstdint>

inline void overlay_capture_note_load(uint32_t /*address*/, uint32_t /*length*/, const uint8_t* /*bytes*/) {}
inline void overlay_capture_preserve_outgoing(uint32_t /*address*/, uint32_t /*length*/) {}

// Shutdown of the capture writers and the compile worker, in the order the runtime calls them; nothing runs
// while the overlay system is not built.
inline void overlay_autocompile_shutdown() {}
inline void overlay_autocapture_wait_write() {}
inline void overlay_capture_writers_shutdown() {}
inline void overlay_capture_write_now() {}

// The host frame's overlay work: the per-frame autocapture step, and the compile worker's operations, whose
// pump the host frame calls each frame when present. Nothing is captured and no worker exists yet.
inline void overlay_autocapture_tick() {}
inline bool overlay_autocompile_busy() { return false; }
struct OverlayAutocompileOps {
  const char* backend;
  bool (*configured)();
  bool (*start)();
  bool (*busy)();
  void (*pump)();
};
inline const OverlayAutocompileOps* overlay_autocompile_ops() { return nullptr; }
