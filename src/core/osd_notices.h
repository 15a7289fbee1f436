// The on-screen notices that the layers below the display post (the mouse hold's messages, the host's setters).
// The on-screen display (savestate/osd.h) fills the slot at start-up through savestate_install_faces; until then
// a notice is discarded.
#pragma once

#include <cstdint>

struct OsdNotices {
  // A short notice for a number of milliseconds.
  void (*toast)(const char* text, uint32_t ms);
};
inline OsdNotices osd_notices = {.toast = [](const char*, uint32_t) {}};

inline void osd_toast(const char* text, uint32_t ms) { osd_notices.toast(text, ms); }
