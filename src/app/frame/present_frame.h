// Presentation of the guest's displayed area at the end of each host frame: a blank frame when the display is off,
// otherwise the display read out on the CPU into the present buffer, uploaded into the present texture and drawn
// letterboxed by the SDL renderer.
#pragma once

#include <cstdint>

#include "app/frame/sw_presenter.h"

// Destination rectangle in the renderer's logical presentation (logical width Lw x base scale B x 480).
PresentRect present_logical_rect(int logical_width, int base_scale, bool content_43, int lines);
// Destination rectangle in output pixels W x H. `aspect` is the current display aspect; the output-aspect
// override (0 = none) replaces the target aspect and `fill` stretches to the whole output.
PresentRect present_output_rect(int out_w, int out_h, bool content_43, int lines, int aspect_num, int aspect_den,
                                int override_num, int override_den, bool fill);

// Slow presents (251 ms or more) that may turn driver vsync off.
struct VsyncStall {
  uint32_t slow_presents;
};
// Counts one present of `ms`; true when driver vsync should be switched off now (the third slow present on,
// while the fallback is not set).
bool vsync_stall_note(VsyncStall* stall, double ms, bool fallback_set);

void frame_present();
// After a save-state load: the next frame presents even when a blank was shown.
void present_after_state_load();
// Presents of 251 ms or more since start-up.
uint32_t present_slow_count();
// The last software present's rectangles; false until one was made.
bool present_last_rects(PresentRect* source, PresentRect* destination);
