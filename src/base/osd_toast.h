// Short on-screen notices ("toasts"): the face that every layer may post through, the input layer's mouse hold as
// well as the menus. Nothing shows notices in this build: they go to the sink when a test has set one, else they
// are discarded.
#pragma once

#include <cstdint>

using OsdToastSink = void (*)(const char* text, uint32_t ms);
inline OsdToastSink osd_toast_sink = nullptr;
// A notice shown for a number of milliseconds.
inline void osd_toast(const char* text, uint32_t ms) {
  if (osd_toast_sink) osd_toast_sink(text, ms);
}
