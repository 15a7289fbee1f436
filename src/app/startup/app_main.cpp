#include "app/startup/app_main.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/frame/frame_diagnostics.h"
#include "app/frame/host_control.h"
#include "app/frame/host_records.h"
#include "app/frame/host_video_setup.h"
#include "app/netplay/netplay_launch.h"
#include "app/netplay/netplay_library.h"
#include "app/netplay/netplay_session.h"
#include "app/netplay/netplay_start.h"
#include "app/netplay/netplay_variants.h"
#include "app/paths.h"
#include "app/startup/bios_choice.h"
#include "app/startup/build_identity.h"
#include "app/startup/exit_trace.h"
#include "app/startup/frontend_config.h"
#include "app/startup/launch_timing.h"
#include "app/startup/frontend_defaults.h"
#include "app/startup/launch_resets.h"
#include "app/startup/overlay_step.h"
#include "enhance/enhance_faces.h"
#include "enhance/gte_capture.h"
#include "enhance/translation.h"
#include "app/startup/startup_cpu.h"
#include "app/startup/startup_devices.h"
#include "app/startup/startup_hooks.h"
#include "input/memcard.h"
#include "app/startup/startup_state.h"
#include "config/game_options.h"
#include "core/bios_image.h"
#include "core/cpu_context.h"
#include "config/port_settings.h"
#include "core/game_entry.h"
#include "core/guest_exceptions.h"
#include "core/timing.h"
#include "diag/crash_handlers.h"
#include "diag/crash_reports.h"
#include "diag/diag_faces.h"
#include "diag/fatal.h"
#include "gpu/gpu_faces.h"
#include "gpu/gpu_ports.h"
#include "hdtex/hdtex_faces.h"
#include "hdtex/keyed_engine.h"
#include "mods/mod_launch.h"
#include "mods/mod_runtime.h"
#include "mods/mods_faces.h"
#include "overlay/overlay_cache.h"
#include "overlay/overlay_faces.h"
#include "platform/env_switch.h"
#include "render_gl/gl_backend.h"
#include "savestate/savestate_faces.h"

namespace fs = std::filesystem;

namespace {

AppDispatchProbe g_probe = nullptr;
void* g_probe_user = nullptr;
// Launches in this process: guards the at-exit registrations and names a later launch a rematch.
int g_launch_count = 0;
bool g_at_exit_registered = false;
CpuContext g_ctx;

void line_buffer_streams() {
  // setvbuf is only valid before a stream's first use, so a second launch in one process keeps the first
  // launch's buffers.
  static bool done = false;
  if (done) return;
  done = true;
  static char out_buf[512];
  static char err_buf[512];
  std::fflush(stdout);
  std::fflush(stderr);
  std::setvbuf(stdout, out_buf, _IOLBF, sizeof out_buf);
  std::setvbuf(stderr, err_buf, _IOLBF, sizeof err_buf);
}

void at_exit_flush() {
  game_options_save();
}

// The at-exit work, in the order exit runs it, for a run the signal thread ends while a message box holds this
// thread.
void held_exit_work() {
  at_exit_flush();
  memcard_flush_all();
}

// The overlay set-up, when the game turns the overlay cache on; a failure ends start-up.
int overlay_cache_step(const StartupState& s) {
  if (!s.game->runtime.overlay_cache) return 0;
  OverlaySetupRequest request = overlay_setup_request();
  request.exe_dir = s.exe_dir.string();
  request.game_id = s.game->id;
  if (request.project_root.empty()) request.project_root = s.game->project_root.string();
  std::string error;
  if (overlay_setup_step(request, &error)) return 0;
  std::fprintf(stderr, "corvaline: overlay cache init failed: %s\n", error.c_str());
  return 1;
}

// The BIOS choice, verification and load.
int bios_step(StartupState& s) {
  bios_choice_set_exe_dir(s.exe_dir.string());
  BiosChoiceInput in;
  in.argv0 = s.argv0;
  in.openbios = s.game->runtime.openbios;
  if (s.options.bios_given) {
    in.path = s.options.bios_path;
    in.given = true;
    in.named_on_command_line = true;
  } else if (s.settings.bios_path.set && !s.settings.bios_path.value.empty()) {
    try {
      in.path = resolve_from_exe_dir(s.argv0, s.settings.bios_path.value);
      in.given = true;
    } catch (const fs::filesystem_error&) {
    }
  }
  const fs::path chosen = bios_choose(in);
  if (chosen.empty()) {
    std::fprintf(stderr, "corvaline: no BIOS selected; exiting.\n");
    return 1;
  }
  const char* suffix = g_launch_count > 0 ? " (rematch)" : "";
  ++g_launch_count;
  std::printf("corvaline runtime: loading BIOS from %s%s\n", chosen.c_str(), suffix);
  timing_reset();
  host_frame_state_reset();
  if (!bios_verify_and_activate(chosen)) {
    std::fprintf(stderr, "corvaline: BIOS activate failed for %s%s\n", chosen.c_str(), suffix);
    return 1;
  }
  bios_load(chosen.c_str());
  return 0;
}

// State this module owns, back to its start for a new launch in the same process.
void reset_launch_state() {
  port_settings_reset();
  frontend_flags() = FrontendFlags{};
  frontend_defaults_reset();
  sched_clear_exit_request();
}

// The bodies behind the faces that lower subsystems call, before anything can halt, poll, record, serve a
// save-state request, switch a precision mode or project a vertex.
void install_lower_faces() {
  diag_install_faces();
  savestate_install_faces();
  mods_install_faces();
  gpu_install_faces();
  enhance_install_faces();
  hdtex_install_faces();
}

// Build probes and port settings. False when an information request ends the run.
bool build_probes_and_port_settings(int argc, char** argv, StartupState& s) {
  if (launch_has_argument(argc, argv, "--trevand-runtime-info")) {
    std::printf("PS1_TREVAND_BUILD:%s\n", build_identity_digest());
    std::fflush(stdout);
    return false;
  }
  std::printf("PS1_TREVAND_BUILD:%s\nPS1_PGXP_HOOKS:1\n", build_identity_digest());
  std::fflush(stdout);
  s.exe_dir = executable_dir(s.argv0);
  port_settings_load(port_settings(), s.exe_dir / "trevand-port.ini");
  port_settings_export_env();
  std::printf("PS1_NATIVE_SETTINGS:1\n");
  if (launch_has_argument(argc, argv, "--trevand-settings-info")) {
    for (const auto& [key, value] : port_settings().entries) std::printf("%s=%s\n", key.c_str(), value.c_str());
    const char* fill = std::getenv("PS1_TREVAND_FILL_SCREEN");
    std::printf("effective_fill=%s\n", fill ? fill : "(null)");
    std::fflush(stdout);
    return false;
  }
  return true;
}

// Line-buffered streams and the banner.
void streams_and_banner() {
  line_buffer_streams();
  std::fprintf(stderr, "corvaline: main() entered\n");
  std::fprintf(stderr, "corvaline: execution=%s identity=%s\n", "ENHANCED", build_identity_digest());
  std::fflush(stderr);
}

// Mod-plugin audit, crash handlers, the subsystems' faces, netplay launch values, options. False when the audit
// ends the run with *code.
bool audit_handlers_and_options(int argc, char** argv, StartupState& s, int* code) {
  const int audit = launch_mod_plugin_audit(argc, argv);
  if (audit >= 0) {
    *code = audit;
    return false;
  }
  crashdiag_install_handlers();
  overlay_install_faces();
  netplay_launch_defaults(&s.options.netplay);
  netplay_launch_from_env(&s.options.netplay);
  CliPathValues values;
  values.argc = argc;
  values.argv = argv;
  launch_options_parse(s.options, values);
  return true;
}

// Mods. The launch stages they time go into the launch-timing ring from here on.
void mods_activate_step(const StartupState& s) {
  host_records_fill_launch();
  std::string error;
  const std::string program = s.game->exe_path.string();
  if (!mod_startup_activate(s.exe_dir / "mods", s.game->id, s.game->entry_pc, program, &error)) {
    std::fprintf(stderr, "corvaline: mods unavailable: %s\n", error.c_str());
  }
}

// The mod launch for the chosen disc (netplay's own, or the selected mods); a failure ends start-up.
int mod_launch_step(const StartupState& s) {
  LaunchTimingScope launch_scope(LAUNCH_STAGE_RUNTIME_COMMIT);
  std::string error;
  if (s.options.netplay.enabled) {
    if (netplay_mod_launch(frontend_config(), s.disc, error) != 0) return 1;
  } else if (!mod_startup_resolve(s.disc, &error, true)) {
    std::fprintf(stderr, "corvaline: cannot launch with selected mods: %s\n", error.c_str());
    return 1;
  }
  launch_scope.set_ok(true);
  return 0;
}

// Late options: the command line's renderer and window title.
void late_options_step(const StartupState& s) {
  xlate_set_language(frontend_config().language);
  if (s.options.renderer) frontend_config().renderer = *s.options.renderer;
  if (s.options.window_title) frontend_config().window_title = *s.options.window_title;
}

// Memory cards, at-exit work and the game-entry milestone.
void memcards_and_exit_work(const StartupState& s) {
  startup_memcards(s);
  if (!g_at_exit_registered) {
    g_at_exit_registered = true;
    // Run in reverse: the in-game options are saved first, then the cards flushed.
    std::atexit(memcard_flush_all);
    std::atexit(at_exit_flush);
    crashdiag_set_held_exit_work(held_exit_work);
    watchdog_start("psx-runtime");
  }
  if (s.have_game && s.game->entry_pc != 0) game_entry_arm(s.game->entry_pc);
}

// Netplay: without the library a requested session ends start-up here. False when start-up ends with *code.
bool netplay_step(StartupState& s, int* code) {
  if (!s.options.netplay.enabled) return true;
  const int result = netplay_startup(s.options.netplay, s.disc, s.have_game ? s.game.get() : nullptr,
                                     startup_player_has_device(s, 0), startup_player_has_device(s, 1));
  if (result == NETPLAY_SESSION_ABANDONED) {
    *code = 0;
    return false;
  }
  if (result != 0) {
    *code = result;
    return false;
  }
  return true;
}

// Top-level dispatch, then the exit steps.
int dispatch_and_exit() {
  host_records_probe_at_start();
  if (g_probe) g_probe(g_probe_user, &g_ctx);
  sched_run(&g_ctx);
  // The guest program ended on its own; a window close, a terminating signal or another requested exit named its
  // own origin. A run a signal ended exits with 128 + the signal and does not claim to have completed.
  const bool signalled = crashdiag_take_exit_request();
  if (!sched_exit_requested() && !signalled) set_exit_origin("execution_completed");
  runtime_perf_diag_finish();

  exit_trace_write(&g_ctx);
  if (!signalled && env_set_not_zero("PSX_EXIT_HALT")) {
    fatal_halt("top-level dispatch returned PC=0 (abnormal boot exit \xE2\x80\x94 inspect live)");
  }
  if (!signalled) exit_print_closing_lines(&g_ctx);
  // A run a signal ended writes the texture dumps it captured, bounded: the signal thread ends the process if the
  // exit takes too long.
  if (signalled) keyed_exit_finish_dumps(2000);
  // A run whose OpenGL path could not draw did not show what it ran: it never exits 0 (the teardown forgets why).
  const bool drew_nothing = gl_cannot_draw() != nullptr;
  runtime_shutdown();
  host_presentation_teardown();
  host_frame_set_observer(nullptr);
  gpu_set_host_frame_callback(nullptr);
  const int status = crashdiag_signal_end();
  return status == 0 && drew_nothing ? 1 : status;
}

}  // namespace

void app_set_dispatch_probe(AppDispatchProbe probe, void* user) {
  g_probe = probe;
  g_probe_user = user;
}

int app_main(int argc, char** argv, const AppFrameObserver* observer) {
  install_lower_faces();
  reset_launch_state();
  StartupState s;
  s.argv0 = argc > 0 ? argv[0] : nullptr;
  int code = 0;

  if (!build_probes_and_port_settings(argc, argv, s)) return 0;
  streams_and_banner();
  if (!audit_handlers_and_options(argc, argv, s, &code)) return code;

  // Game configuration, user settings, writable-state folder, in-game options.
  if (startup_game_config(s) != 0) return 1;
  startup_user_settings(s);
  if (startup_writable_dir(s) != 0) return 1;
  startup_game_options(s);

  mods_activate_step(s);

  // Overlay cache worker.
  if (overlay_cache_step(s) != 0) return 1;

  // Disc choice and the mod launch.
  crashdiag_poll_exit_request();
  if (startup_disc_choice(s) != 0) return 1;
  if (mod_launch_step(s) != 0) return 1;
  startup_launch_resets(g_launch_count + 1, s.options.netplay.enabled != 0, s.game->auto_ui_size);

  late_options_step(s);

  // BIOS.
  crashdiag_poll_exit_request();
  if (bios_step(s) != 0) return 1;

  // GPU power-on, device resets, the CD-ROM drive and the disc.
  if (startup_gpu_power_on(s) != 0) return 1;
  startup_device_resets(s);
  if (startup_cdrom(s) != 0) return 1;

  memcards_and_exit_work(s);

  // Host presentation (window, audio stream, presenter, or the headless front end) with the SPU's clock
  // and output hooks, which are installed whatever the audio outcome.
  if (startup_host_presentation(s) != 0) return 1;

  // Host frame hook.
  host_frame_set_observer(observer);
  gpu_set_host_frame_callback(host_frame);

  if (!netplay_step(s, &code)) return code;

  // CPU context and BIOS services.
  crashdiag_poll_exit_request();
  startup_hotkeys(s);
  startup_cpu_context(&g_ctx, s);

  return dispatch_and_exit();
}
