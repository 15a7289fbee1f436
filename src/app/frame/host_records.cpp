/*
 * Connects other modules to the host by filling global records of function pointers, so that they
 * call through a record entry instead of naming a host function. The records are split between two
 * fill functions, and both assign whole records, so an entry left out of the braces falls back to
 * the record's default. The probe builds on this: it compares each listed entry with a
 * default-constructed record and reports those that are equal. Its report is therefore useful only
 * after both fills have run.
 */
#include "app/frame/host_records.h"

#include <cstdio>

#include "app/frame/debug_host_ops.h"
#include "app/frame/frame_input.h"
#include "app/frame/host_after_load.h"
#include "app/frame/host_control.h"
#include "app/frame/host_frame.h"
#include "app/frame/menu_host.h"
#include "app/frame/sw_presenter.h"
#include "app/netplay/netplay_library.h"
#include "app/startup/disc_choice.h"
#include "app/startup/launch_timing.h"
#include "cdrom/disc_access.h"
#include "core/vblank.h"
#include "diag/debug_port_host.h"
#include "enhance/render_pass.h"
#include "menus/menu_run.h"
#include "mods/mod_counters.h"
#include "mods/mod_disc_files.h"
#include "mods/mod_host.h"
#include "mods/mod_memory.h"
#include "mods/mod_plan_apply.h"
#include "menus/osd.h"
#include "overlay/overlay_host.h"
#include "platform/env_switch.h"
#include "render_gl/gl_host.h"
#include "savestate/rollback_check.h"
#include "savestate/savestate_host.h"
#include "spu/spu_ports.h"

// The arguments are stored as bare function pointers with no user data, so they must stay callable
// for as long as the records are in use.
void host_records_fill_frame(void (*audio_clock)(), int (*audio_output_suppressed)()) {
  core_host = CoreHost{.audio_clock = audio_clock};
  // A null argument leaves the record at its declared default, whereas writing the null into the
  // entry would replace that default. audio_clock above has no such test and is stored as passed.
  spu_host = audio_output_suppressed != nullptr ? SpuHost{.output_suppressed = audio_output_suppressed} : SpuHost{};
  // The lambdas capture nothing, which lets them convert to function pointers; they turn bool
  // results into 1 or 0 and pick the first element of the layer offset. Designated entries must
  // keep the order of the struct's declaration. host_frame_count can be called from the render
  // thread because it is a single atomic load.
  gl_host = GlHost{
      .frame_count = host_frame_count,
      .present_vsync_matches_guest = [] { return present_vsync_matches_guest() ? 1 : 0; },
      .present_shot_take = present_shot_take,
      .present_shot_done = present_shot_done,
      .osd_any_visible = [] { return osd_any_visible() ? 1 : 0; },
      .osd_layer_image = menu_host_layer_image,
      .osd_bottom_layer_offset = [] { return osd_bottom_layer_offset().value[0]; },
      .osd_frame_done = osd_frame_done,
  };
  savestate_host = SavestateHost{
      .report_result = savestate_report_result,
      .toast = savestate_toast,
      .after_state_load = host_after_state_load,
      .present_resync_after_load = present_resync_after_load,
      .pad_apply_input_frame =
          [](int32_t port, uint16_t buttons, const uint8_t* analog, uint8_t type) {
            // Four bytes are read through analog, so the caller must supply at least that many.
            // The frame is a local, and its address is good only until pad_apply_input_frame
            // returns.
            const PadInputFrame f{buttons, {analog[0], analog[1], analog[2], analog[3]}, type, 1};
            pad_apply_input_frame(port, &f);
          },
  };
  render_pass_host = RenderPassHost{
      .fast_forward_active = fast_forward_active,
      .netplay_pass_blocked = netplay_pass_blocked,
      .rollback_check_busy = rbcheck_busy,
      .rewind_open = rewind_open,
      .netplay_note_render_pass = netplay_note_render_pass,
      .set_interpolation_source = host_set_interpolation_source,
      .set_interpolation_blend = host_set_interpolation_blend,
      .set_interpolation_rate = host_set_interpolation_rate,
  };
  // menu_host and debug_port_host, which the probe also walks, are left to these two calls.
  menu_host_install();
  debug_port_host_fill();
}

// Until this runs, the 14 entries of mod_host, cdrom_host and overlay_host (7 + 1 + 6) are
// reported by the probe, unless something else has set them.
void host_records_fill_launch() {
  mod_host = ModHost{
      .set_load_acceleration = host_set_load_acceleration,
      .set_disc_speed = host_set_disc_speed,
      .set_bezel_artwork = host_set_bezel_artwork,
      .local_view_active = local_view_active,
      .launch_scope_open = launch_timing_host_open,
      .launch_scope_close = launch_timing_host_close,
      .netplay_session_info = netplay_session_info,
  };
  cdrom_host = CdromHost{.damage_report = disc_damage_report};
  // The plan name is borrowed text: its pointer is good only while the string returned by
  // mod_plan_name lives unchanged.
  overlay_host = OverlayHost{
      .frame_count = host_frame_count,
      .mod_counter_add = mod_counter_add,
      .mod_read8 = mod_read8,
      .mod_plan_name = [] { return mod_plan_name().c_str(); },
      .mod_disc_file_locate = mod_disc_file_locate,
      .mod_disc_file_read = mod_disc_file_read_grow,
  };
}

// One line per entry of `record` that still equals the record's default.
#define HOST_PROBE(record, entry) \
  if (record.entry == decltype(record){}.entry) line(#record "." #entry, user)

// The list is written out by hand, so a new record entry goes unreported until it gets a line
// here. HOST_PROBE uses the names line and user directly, so these parameters cannot be renamed
// alone. The callback runs before this function returns, in the order below, and gets a string
// literal such as "core_host.audio_clock", which it may keep.
void host_records_unfilled(void (*line)(const char* entry, void* user), void* user) {
  HOST_PROBE(core_host, audio_clock);
  HOST_PROBE(spu_host, output_suppressed);
  HOST_PROBE(cdrom_host, damage_report);
  HOST_PROBE(gl_host, frame_count);
  HOST_PROBE(gl_host, present_vsync_matches_guest);
  HOST_PROBE(gl_host, present_shot_take);
  HOST_PROBE(gl_host, present_shot_done);
  HOST_PROBE(gl_host, osd_any_visible);
  HOST_PROBE(gl_host, osd_layer_image);
  HOST_PROBE(gl_host, osd_bottom_layer_offset);
  HOST_PROBE(gl_host, osd_frame_done);
  HOST_PROBE(render_pass_host, fast_forward_active);
  HOST_PROBE(render_pass_host, netplay_pass_blocked);
  HOST_PROBE(render_pass_host, rollback_check_busy);
  HOST_PROBE(render_pass_host, rewind_open);
  HOST_PROBE(render_pass_host, netplay_note_render_pass);
  HOST_PROBE(render_pass_host, set_interpolation_source);
  HOST_PROBE(render_pass_host, set_interpolation_blend);
  HOST_PROBE(render_pass_host, set_interpolation_rate);
  HOST_PROBE(savestate_host, report_result);
  HOST_PROBE(savestate_host, toast);
  HOST_PROBE(savestate_host, after_state_load);
  HOST_PROBE(savestate_host, present_resync_after_load);
  HOST_PROBE(savestate_host, pad_apply_input_frame);
  HOST_PROBE(menu_host, window);
  HOST_PROBE(menu_host, renderer);
  HOST_PROBE(menu_host, present_texture);
  HOST_PROBE(menu_host, display_mode);
  HOST_PROBE(menu_host, set_display_mode);
  HOST_PROBE(menu_host, fullscreen_preference);
  HOST_PROBE(menu_host, set_fullscreen_preference);
  HOST_PROBE(menu_host, renderer_kind);
  HOST_PROBE(menu_host, internal_scale);
  HOST_PROBE(menu_host, headless);
  HOST_PROBE(menu_host, input_lockout_arm);
  HOST_PROBE(menu_host, close_gamepads);
  HOST_PROBE(menu_host, savestate_shortcut_held);
  HOST_PROBE(menu_host, fast_forward_toggle);
  HOST_PROBE(menu_host, fps_display_toggle);
  HOST_PROBE(menu_host, scanlines);
  HOST_PROBE(menu_host, set_scanlines);
  HOST_PROBE(menu_host, exit_with_reason);
  // debug_port_host has four entries with these same names; the record name in front, as in
  // menu_host.netplay_active, tells them apart in the report.
  HOST_PROBE(menu_host, netplay_active);
  HOST_PROBE(menu_host, netplay_is_host);
  HOST_PROBE(menu_host, netplay_save_state);
  HOST_PROBE(menu_host, netplay_load_state);
  HOST_PROBE(mod_host, set_load_acceleration);
  HOST_PROBE(mod_host, set_disc_speed);
  HOST_PROBE(mod_host, set_bezel_artwork);
  HOST_PROBE(mod_host, local_view_active);
  HOST_PROBE(mod_host, launch_scope_open);
  HOST_PROBE(mod_host, launch_scope_close);
  HOST_PROBE(mod_host, netplay_session_info);
  HOST_PROBE(overlay_host, frame_count);
  HOST_PROBE(overlay_host, mod_counter_add);
  HOST_PROBE(overlay_host, mod_read8);
  HOST_PROBE(overlay_host, mod_plan_name);
  HOST_PROBE(overlay_host, mod_disc_file_locate);
  HOST_PROBE(overlay_host, mod_disc_file_read);
  HOST_PROBE(debug_port_host, debug_key);
  HOST_PROBE(debug_port_host, present_shot_count);
  HOST_PROBE(debug_port_host, present_shot_last_ok);
  HOST_PROBE(debug_port_host, exit_with_reason);
  HOST_PROBE(debug_port_host, launch_timings_copy);
  HOST_PROBE(debug_port_host, present_ring_count);
  HOST_PROBE(debug_port_host, present_ring_get);
  HOST_PROBE(debug_port_host, netplay_active);
  HOST_PROBE(debug_port_host, netplay_is_host);
  HOST_PROBE(debug_port_host, netplay_save_state);
  HOST_PROBE(debug_port_host, netplay_load_state);
  HOST_PROBE(debug_port_host, savestate_request_save);
  HOST_PROBE(debug_port_host, savestate_request_load);
  HOST_PROBE(debug_port_host, savestate_status_json);
  HOST_PROBE(debug_port_host, rewind_enabled);
  HOST_PROBE(debug_port_host, rewind_open);
  HOST_PROBE(debug_port_host, rewind_title_blocked);
  HOST_PROBE(debug_port_host, rewind_snapshot_count);
  HOST_PROBE(debug_port_host, osd_layer_image);
  HOST_PROBE(debug_port_host, renderer_setting);
  HOST_PROBE(debug_port_host, renderer_counter);
  HOST_PROBE(debug_port_host, bloom);
  HOST_PROBE(debug_port_host, interpolation);
  HOST_PROBE(debug_port_host, perf_aggregate);
  HOST_PROBE(debug_port_host, perf_prim_split);
  HOST_PROBE(debug_port_host, batch_diag);
  HOST_PROBE(debug_port_host, batch_sites);
  HOST_PROBE(debug_port_host, surface_diag);
  HOST_PROBE(debug_port_host, fbo_peek);
  HOST_PROBE(debug_port_host, vram_diff);
  HOST_PROBE(debug_port_host, scanlines);
  HOST_PROBE(debug_port_host, display_aspect);
  HOST_PROBE(debug_port_host, window_size);
  HOST_PROBE(debug_port_host, native_wide);
  HOST_PROBE(debug_port_host, present_shot_request);
  HOST_PROBE(debug_port_host, video_info);
  HOST_PROBE(debug_port_host, dynres_report_json);
  HOST_PROBE(debug_port_host, dynres_force_level);
  HOST_PROBE(debug_port_host, dynres_ceiling);
  HOST_PROBE(debug_port_host, dynres_level);
  HOST_PROBE(debug_port_host, dynres_step_to);
  HOST_PROBE(debug_port_host, fmv_skip_state);
  HOST_PROBE(debug_port_host, turbo_loads);
  HOST_PROBE(debug_port_host, turbo_audio_sink);
  HOST_PROBE(debug_port_host, load_transition_count);
  HOST_PROBE(debug_port_host, load_transition_get);
}

#undef HOST_PROBE

void host_records_probe_at_start() {
  // Read on the first call and kept for the life of the process, so changing PSX_HOST_PROBE later
  // has no effect.
  static const bool on = env_set_not_zero("PSX_HOST_PROBE");
  if (!on) return;
  int count = 0;
  host_records_unfilled(
      [](const char* entry, void* user) {
        // A lambda without captures cannot reach count, so the counter travels through the user
        // pointer and is cast back to the int it came from.
        ++*static_cast<int*>(user);
        std::fprintf(stderr, "unfilled: %s\n", entry);
      },
      &count);
  // Printed even at 0, which tells a run with nothing unfilled from one with the probe off. With
  // two entries left, two named lines come first and this one reports 2.
  std::fprintf(stderr, "host records: %d unfilled\n", count);
  std::fflush(stderr);
}
