// What the host does around a save-state load or save: the result notice, the host state reset after a load,
// and the presentation resync after the determinism self-check loads its checkpoint.
#pragma once

#include <cstdint>

// "Saved slot N", "Loaded slot N", "Load failed slot N" or "Save failed slot N" (N = slot + 1) for 2 s. A save
// invalidates the save-state menu's picture first; a load releases the mouse and arms the input lockout.
void savestate_report_result(bool is_load, int32_t slot, bool ok);
// A save-state text for 3 s (the first two arguments are not used).
void savestate_toast(int32_t unused_a, int32_t unused_b, const char* text);
// After a successful load, before the guest resumes: empties the GTE capture lists, re-applies the mod patches,
// holds dynamic resolution for 2 s, restarts present tracking, smoothing, pacing, the FPS read-out, audio and
// the movie state, restages VRAM on the renderer and arms the post-load probe when it is asked for.
void host_after_state_load();
// After the self-check's checkpoint load: restarts audio and the movie hold; while a movie or a stream plays, the
// next present counts as the first after a load; restages VRAM.
void present_resync_after_load();
// Whether the resync restarts the movie state and present tracking: a 24-bit display, an MDEC decode within the
// last 8 frame times, CD streaming or XA streaming.
bool present_resync_applies(bool display_24bit, bool mdec_within_8, bool cd_stream, bool xa_stream);
