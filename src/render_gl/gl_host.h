// What the OpenGL renderer asks of the host: the host frame count its logs stamp, whether vsync paces presents at
// the guest rate, the pending present shot, and the on-screen display it composites. Start-up fills the record;
// until then (and in tests that fill nothing) no frame has run, vsync does not match, no shot is pending and
// nothing of the display shows.
#pragma once

#include <cstdint>

#include "base/host_record.h"

struct GlHost {
  // Host frames run so far (0 before the first).
  uint64_t (*frame_count)() = host_unavailable<uint64_t>;
  // Whether vsync paces presents at the guest rate (a present is then never skipped as unchanged).
  int (*present_vsync_matches_guest)() = host_unavailable<int>;
  // The pending present shot: take copies its path into the buffer, clears the request and returns 1 (0 with
  // none, or when the path does not fit: the request stays); done reports whether the shot was written.
  int (*present_shot_take)(char* buffer, int length) = host_unavailable<int, char*, int>;
  void (*present_shot_done)(int ok) = host_unavailable<void, int>;
  // The on-screen display: 1 while any overlay shows; a layer's picture (0 text, 1 status, 2 bottom, 3 the
  // save-state menu; 32-bit pixels, first row on top), 1 with one; the bottom layer's slide-in fraction; told
  // once per finished or queued present.
  int (*osd_any_visible)() = host_unavailable<int>;
  int (*osd_layer_image)(int layer, const uint32_t** pixels, int32_t* width, int32_t* height) =
      host_unavailable<int, int, const uint32_t**, int32_t*, int32_t*>;
  float (*osd_bottom_layer_offset)() = host_unavailable<float>;
  void (*osd_frame_done)() = host_unavailable<void>;
};
extern GlHost gl_host;
