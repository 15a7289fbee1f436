// The host's two hotkey switches: fast forward (locked on until switched off again) and the FPS read-out in the
// window title, each confirmed by a short notice. Main thread only.
#pragma once

struct ShortcutEdges;

// Flips fast forward: "Fast forward: off", or "Fast forward: Nx (locked)" / "Fast forward: max (locked)" at the
// speed of "PSX_FAST_FORWARD_SPEED" (read once), for 900 ms.
void fast_forward_toggle();
// The same on a given shortcut state (the program's is frame_shortcut_edges()).
void fast_forward_toggle_on(ShortcutEdges* edges);
// Flips the FPS read-out ("PSX_FPS_TELEMETRY" gives the first state), zeroes its counters, restores the saved
// window title when switching off, and posts "FPS readout on" / "FPS readout off" for 1500 ms.
void fps_display_toggle();
