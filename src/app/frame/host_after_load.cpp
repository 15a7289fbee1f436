/*
 * Reports save-state results and brings host-side state back in line with a machine state that has
 * just been replaced. A full load resets everything the host carries between frames; the resync is
 * the narrower variant and touches present tracking just when video or streaming is active. Both
 * end by restaging VRAM, and both expect the load to be finished, since they query the restored
 * display.
 */
#include "app/frame/host_after_load.h"

#include <SDL.h>

#include <cstdio>

#include "app/frame/dynres_host.h"
#include "app/frame/frame_diagnostics.h"
#include "app/frame/frame_input.h"
#include "app/frame/frame_pacer.h"
#include "app/frame/frame_smoothing.h"
#include "app/frame/frame_state.h"
#include "app/frame/host_control.h"
#include "app/frame/host_frame.h"
#include "app/frame/post_load_probe.h"
#include "app/frame/present_frame.h"
#include "app/frame/sw_presenter.h"
#include "cdrom/controller.h"
#include "enhance/gte_capture.h"
#include "gpu/gpu_ports.h"
#include "host_input/mouse_policy.h"
#include "mdec/mdec.h"
#include "menus/osd.h"
#include "mods/mod_plan_apply.h"
#include "render_gl/gl_backend.h"
#include "spu/audio_output.h"

namespace {

// The audio pump takes a new underrun baseline at its next run; a pending fade-in stays.
void audio_restart() { audio_output_fade_in(audio_output_fade_left()); }

void restage_renderer() {
  restage_vram_after_savestate();
  if (g_frontend.gl_active) invalidate_present();
}

}  // namespace

void savestate_report_result(bool is_load, int32_t slot, bool ok) {
  char text[64];
  // Slots count from 0 in code and from 1 on screen: slot 0 reads "Loaded slot 1".
  const int n = slot + 1;
  if (is_load) {
    std::snprintf(text, sizeof text, ok ? "Loaded slot %d" : "Load failed slot %d", n);
    // A failed load leaves the mouse and the input lockout alone.
    if (ok) {
      mouse_policy_release();
      savestate_input_lockout_arm(SDL_GetTicks());
    }
  } else {
    if (ok) osd_savestate_menu_invalidate();
    std::snprintf(text, sizeof text, ok ? "Saved slot %d" : "Save failed slot %d", n);
  }
  host_notice(text, 2000);
}

void savestate_toast(int32_t /*unused_a*/, int32_t /*unused_b*/, const char* text) { host_notice(text, 3000); }

void host_after_state_load() {
  gte_capture_reset_all();
  mouse_policy_release();
  mod_plan_reapply_after_restore();
  dynres_hold_after_load(2.0);
  present_after_state_load();
  smooth_60fps_reset();
  // Drops the deadline computed before the load, so pacing does not continue from it.
  host_frame_limiter()->deadline = 0;
  fps_counters_reset();
  audio_restart();
  gpu_clear_fmv_hold();
  movie_start_blank_clear_countdown();
  movie_start_blank_note_showing(gpu_display_is_24bit() != 0);
  restage_renderer();
  post_load_probe_arm();
}

bool present_resync_applies(bool display_24bit, bool mdec_within_8, bool cd_stream, bool xa_stream) {
  return display_24bit || mdec_within_8 || cd_stream || xa_stream;
}

void present_resync_after_load() {
  audio_restart();
  gpu_clear_fmv_hold();
  movie_start_blank_clear_countdown();
  const bool d24 = gpu_display_is_24bit() != 0;
  const bool mdec = mdec_recently_active(8);
  if (present_resync_applies(d24, mdec, cdrom_stream_active(), cdrom_xa_stream_active() != 0)) {
    // A recent MDEC decode counts as a showing movie even on a 15-bit display. With CD or XA
    // streaming alone this passes false, yet present tracking still restarts.
    movie_start_blank_note_showing(d24 || mdec);
    present_after_state_load();
  }
  // Runs in both cases, since VRAM was replaced whether or not a movie plays.
  restage_renderer();
}
