/*
 * Runs a netplay session from start to exit on the main thread. netplay_session_begin starts the
 * library, waits in netplay_frame_pump for the first tick and then arms lockstep; the pump sends
 * local input and blocks until the library admits a tick, or ends the process when the link, the
 * peer or the state fails. Window events, clock and pad sampling go through the replaceable host
 * table, while the library answers through its own. A separate ring of frame intervals is filled
 * only when timing is switched on.
 */
#include "app/netplay/netplay_session.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/frame/frame_input.h"
#include "app/frame/frame_state.h"
#include "app/frame/host_video_setup.h"
#include "app/frame/sw_presenter.h"
#include "app/frame/window_display.h"
#include "app/netplay/netplay_helpers.h"
#include "app/netplay/netplay_launch.h"
#include "app/netplay/netplay_library.h"
#include "app/netplay/netplay_local_view.h"
#include "app/netplay/start_diagnostics.h"
#include "app/startup/exit_trace.h"
#include "app/startup/frontend_config.h"
#include "core/guest_exceptions.h"
#include "core/idle_skip.h"
#include "diag/crash_handlers.h"
#include "diag/fatal.h"
#include "diag/watchdog.h"
#include "host_input/input_binding.h"
#include "host_input/pad_frame.h"
#include "host_input/pad_stages.h"
#include "mods/mod_launch.h"
#include "mods/mod_netplay.h"
#include "mods/mod_runtime.h"
#include "platform/env_switch.h"
#include "platform/host_clock.h"

namespace {

constexpr uint64_t kBootMismatchMs = 3000;
constexpr uint64_t kBarrierStallMs = 90000;
constexpr uint64_t kLinkStallMs = 90000;
constexpr uint64_t kWaitReportMs = 2000;
constexpr uint32_t kDesyncWaitMs = 16;
// A library that keeps asking for input within one pass gets at most this many frames before the pump moves on.
constexpr int kInputFramesPerPass = 64;
// Buttons are active low: a set bit is a button that is up.
constexpr uint16_t kReleased = 0xFFFF;

uint64_t sdl_now_ms() { return SDL_GetTicks64(); }
void sdl_pump_events() { SDL_PumpEvents(); }
// Empties the whole queue and merges what it saw into one bit mask, so a close and a pad change in
// the same turn are both reported. Events of other kinds are discarded.
int sdl_poll_events() {
  int seen = 0;
  SDL_Event e;
  while (SDL_PollEvent(&e) != 0) {
    if (e.type == SDL_QUIT || (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE)) {
      seen |= NETPLAY_EVENT_WINDOW_CLOSE;
    } else if (e.type == SDL_KEYDOWN && e.key.keysym.sym == SDLK_ESCAPE) {
      seen |= NETPLAY_EVENT_ESCAPE;
    } else if (e.type == SDL_CONTROLLERDEVICEADDED || e.type == SDL_CONTROLLERDEVICEREMOVED) {
      seen |= NETPLAY_EVENT_PADS_CHANGED;
    }
  }
  return seen;
}
void reopen_controllers() {
  input_close_gamepads();
  input_open_controllers();
}
void update_gamepads() { SDL_GameControllerUpdate(); }

constexpr NetplayHost kProgramHost = {
    .now_ms = sdl_now_ms,
    .sleep_ms = host_sleep_ms,
    .pump_events = sdl_pump_events,
    .poll_events = sdl_poll_events,
    .reopen_controllers = reopen_controllers,
    .update_gamepads = update_gamepads,
    .present_hold = netplay_present_hold,
    .sample_input = netplay_sample_input,
};

// "PSX_NETPLAY_TIMING" (first character not "0"), read once.
bool timing_on() {
  static const bool on = env_set_not_zero("PSX_NETPLAY_TIMING");
  return on;
}

// Survives from one pump to the next. The separate desync_noted flag is needed because tick 0 is a
// tick like any other and cannot double as "nothing noted".
struct PumpState {
  uint64_t previous_pump_ms = 0;
  uint64_t pump_gap_total_ms = 0;
  uint32_t desync_tick_noted = 0;
  bool desync_noted = false;
};
PumpState g_pump;

// A ring of the last 128 frame intervals in milliseconds. `count` keeps growing and count % 128 is
// the next slot; a previous_us of 0 means there is no earlier frame to measure from.
struct TimingList {
  double intervals[128] = {};
  size_t count = 0;  // total appended
  uint64_t previous_us = 0;
};
TimingList g_timing;

// Both an empty text and "off" mean that nothing is stalled.
bool stalled(const char* stall_text) { return stall_text[0] != '\0' && std::strcmp(stall_text, "off") != 0; }

// The frame sent for this player: the override word, or a sample of the local input player (else the other
// local player, else all released), cleaned and passed through an own-view input transform of a mod.
PadInputFrame session_input(int32_t pad_override, int* player_out) {
  // The neutral frame: buttons up, sticks centred at 0x80, type 0, marked valid.
  PadInputFrame f{kReleased, {0x80, 0x80, 0x80, 0x80}, 0, 1};
  int player = netplay_local_input_player();
  // The library may answer -1; forcing the index to 0 or 1 also makes 1 - player the other local
  // player below.
  if (player < 0 || player > 1) player = 0;
  *player_out = player;
  // An override bypasses sampling, clean-up and the mod transform. In headless mode its word is
  // ignored and the neutral frame is sent.
  if (pad_override >= 0) {
    if (!g_frontend.headless) f.buttons = static_cast<uint16_t>(pad_override);
    return f;
  }
  const NetplayHost& host = *g_netplay_host;
  // The second sampler runs only if the first fails. The frame is rebuilt after two failures
  // because an installed host's sampler may have written to it before giving up.
  if (!host.sample_input(player, &f) && !host.sample_input(1 - player, &f)) {
    f = PadInputFrame{kReleased, {0x80, 0x80, 0x80, 0x80}, 0, 1};
  }
  netplay_pad_frame_normalise(&f);
  if (!netplay_input_plugin_bypass() && mod_own_view_active() != 0 && pad_transform_registered(player)) {
    const PadTransformInput in{sizeof(PadTransformInput), static_cast<uint32_t>(player), f.buttons, f.analog[0],
                               f.analog[1], f.analog[2], f.analog[3], f.type, 0, 0, 0};
    const PadFrame current{sizeof(PadFrame), f.buttons, f.type, f.analog[0], f.analog[1], f.analog[2], f.analog[3],
                           0, 0, 0};
    // Starts as a copy of the current frame, so fields the transform does not write keep their
    // values. A result of 0 discards `out` altogether.
    PadFrame out = current;
    if (pad_transform_apply(static_cast<uint32_t>(player), &in, &current, &out) != 0) {
      f.buttons = static_cast<uint16_t>(out.buttons);
      f.type = static_cast<uint8_t>(out.type);
      const uint32_t sticks[4] = {out.lx, out.ly, out.rx, out.ry};
      // Sticks saturate instead of wrapping: 300 becomes 255, where a plain cast would give 44.
      for (int i = 0; i < 4; ++i) f.analog[i] = static_cast<uint8_t>(sticks[i] > 255 ? 255 : sticks[i]);
    }
  }
  return f;
}

}  // namespace

const NetplayHost* g_netplay_host = &kProgramHost;

const NetplayHost& netplay_host_default() { return kProgramHost; }

void netplay_host_set(const NetplayHost* host) { g_netplay_host = host != nullptr ? host : &kProgramHost; }

// Null, empty, non-numeric or out-of-range text falls back to 20000. Trailing characters are
// ignored, so "5000ms" gives 5000, while "1999" gives 20000.
uint32_t netplay_admit_stall_ms(const char* text) {
  if (text == nullptr || text[0] == '\0') return 20000;
  char* end = nullptr;
  const long long v = std::strtoll(text, &end, 10);
  return end != text && v >= 2000 && v <= 600000 ? static_cast<uint32_t>(v) : 20000;
}

// Does not return, so callers need no code after it. The process status is 0 whatever the reason.
void runtime_exit_with_reason(const char* reason) {
  const char* r = reason != nullptr ? reason : "";
  // A peer that leaves while the boot digests disagree is reported as a boot mismatch, since that
  // explains the loss better. The rewritten reason also selects the text and the exit origin.
  if (std::strcmp(r, "netplay_peer_disconnect") == 0 && netplay_boot_mismatch_since() != 0) r = "netplay_boot_mismatch";
  const char* text = netplay_match_end_text(r);
  set_exit_origin(r);
  if (g_pacing.netplay_lockstep) {
    // Cleared before the call so that the swap interval is worked out with lockstep already off.
    g_pacing.netplay_lockstep = false;
    swap_interval_apply();
  }
  netplay_shutdown();
  if (text != nullptr) std::fprintf(stderr, "corvaline: %s\n", text);
  runtime_shutdown();
  std::fflush(stdout);
  std::fflush(stderr);
  std::exit(0);
}

// Each turn polls the library, checks the reasons to give up, sends input and then asks for
// admission. A negative `pad_override` means sampling the pads; without a session it returns at
// once.
void netplay_frame_pump(int32_t pad_override) {
  if (!netplay_active()) return;
  const NetplayHost& host = *g_netplay_host;
  host.pump_events();
  const uint64_t start = host.now_ms();
  // The wait can last far longer than a frame, so the watchdog is paused until a tick is admitted.
  // The exits inside the loop need not resume it because they end the process.
  watchdog_set_paused(1);
  if (timing_on()) {
    if (g_pump.previous_pump_ms != 0) g_pump.pump_gap_total_ms += start - g_pump.previous_pump_ms;
    g_pump.previous_pump_ms = start;
  }
  // Read by the first pump with an active session and kept; later changes to the variable have no
  // effect.
  static const uint32_t admit_stall_ms = netplay_admit_stall_ms(std::getenv("PSX_NET_ADMIT_STALL_MS"));
  netplay_pump_begin();
  uint64_t next_report = start + kWaitReportMs;
  // Each marks the start of an unbroken stretch and is cleared once its condition ends, so short
  // interruptions do not add up. Being local, they start afresh with every pump.
  uint64_t barrier_since = 0, link_down_since = 0;
  for (;;) {
    // The wait for the peer answers a terminating signal.
    sched_poll_signal_exit();
    netplay_poll();
    char stall[9];
    uint32_t tick = 0;
    int32_t lead = 0;
    netplay_stall_status(stall, sizeof stall, &tick, &lead);
    const uint64_t now = host.now_ms();
    if (netplay_peer_gone()) runtime_exit_with_reason("netplay_peer_disconnect");
    const uint64_t mismatch = netplay_boot_mismatch_since();
    // The start time comes from the library; testing now >= mismatch first keeps the unsigned
    // subtraction from wrapping. With a mismatch since 10000, the session goes on at 12999 and
    // ends at 13000.
    if (mismatch != 0 && now >= mismatch && now - mismatch >= kBootMismatchMs) {
      std::fprintf(stderr, "corvaline: netplay boot digest mismatch held %u ms \xE2\x80\x94 returning to lobby\n",
                   static_cast<uint32_t>(now - mismatch));
      runtime_exit_with_reason("netplay_boot_mismatch");
    }
    if (netplay_state_load_failed()) runtime_exit_with_reason("netplay_load_failed");
    if (netplay_state_barrier_pending()) {
      if (barrier_since == 0) barrier_since = now ? now : 1;
      if (now - barrier_since >= kBarrierStallMs) {
        std::fprintf(stderr,
                     "corvaline: netplay state barrier timeout sim=%u stall=%s lead=%d \xE2\x80\x94 returning to lobby\n",
                     tick, stall, lead);
        runtime_exit_with_reason("netplay_load_stall");
      }
    } else {
      barrier_since = 0;
    }
    const bool link_up = netplay_link_up();
    if (!link_up) {
      if (link_down_since == 0) link_down_since = now ? now : 1;
      if (now - link_down_since >= kLinkStallMs) {
        std::fprintf(stderr,
                     "corvaline: netplay link stall timeout sim=%u stall=%s lead=%d \xE2\x80\x94 returning to lobby\n",
                     tick, stall, lead);
        runtime_exit_with_reason("netplay_link_stall");
      }
    } else {
      link_down_since = 0;
      (void)netplay_admit_budget_ms();
    }
    // The library keeps this start time, so unlike the barrier and link timers the wait is not
    // measured from this pump.
    const uint64_t waiting_since = netplay_admit_wait_since();
    if (waiting_since != 0 && now >= waiting_since && now - waiting_since >= admit_stall_ms) {
      std::fprintf(stderr,
                   "corvaline: netplay admit stall timeout sim=%u stall=%s lead=%d \xE2\x80\x94 returning to lobby\n",
                   tick, stall, lead);
      runtime_exit_with_reason("netplay_admit_stall");
    }
    if (now >= next_report) {
      // Counted from now rather than from the missed deadline, so a long pause yields one line
      // instead of a burst.
      next_report = now + kWaitReportMs;
      std::fprintf(stderr, "corvaline: netplay admit waiting sim=%u stall=%s lead=%d (%llums%s)\n", tick, stall, lead,
                   static_cast<unsigned long long>(now - start), link_up ? "" : ", linking");
      if (!link_up) {
        char link[64];
        netplay_link_text(link, sizeof link);
        std::fprintf(stderr, "corvaline: netplay link not up: %s\n", link);
      }
    }
    uint32_t desync_tick = 0, local = 0, remote = 0;
    if (netplay_input_desync(&desync_tick, &local, &remote)) {
      // Logs once for each disagreeing tick, not on every turn of the wait.
      if (!g_pump.desync_noted || g_pump.desync_tick_noted != desync_tick) {
        g_pump.desync_noted = true;
        g_pump.desync_tick_noted = desync_tick;
        std::printf("corvaline: netplay INPUT desync tick=%u local=%08x remote=%08x \xE2\x80\x94 stalled\n", desync_tick,
                    local, remote);
      }
      host.sleep_ms(kDesyncWaitMs);
      // Skips sending input and the admission test while the inputs disagree; the timeouts above
      // still run on the next turn.
      continue;
    }
    g_pump.desync_noted = false;

    for (int sent = 0; sent < kInputFramesPerPass && netplay_wants_input(); ++sent) {
      int player = 0;
      const PadInputFrame f = session_input(pad_override, &player);
      netplay_submit_input(&f);
      netplay_input_captured();
      netplay_sample_start_cap("cap", player, f.buttons);
    }

    // Asked after sending, so frames submitted in this turn can end the wait. Leaving here also
    // keeps the window events queued, as they are polled only while the wait goes on.
    if (netplay_tick_admitted()) break;
    const int events = host.poll_events();
    if (events & NETPLAY_EVENT_WINDOW_CLOSE) runtime_exit_with_reason("sdl_window_close");
    if (events & NETPLAY_EVENT_ESCAPE) runtime_exit_with_reason("netplay_barrier_escape");
    if (events & NETPLAY_EVENT_PADS_CHANGED) host.reopen_controllers();
    if (!start_bisect_switch(START_BISECT_NO_GC_UPDATE_IN_ADMIT)) host.update_gamepads();
    if (start_bisect_switch(START_BISECT_SPIN)) {
      start_bisect_sample("spin", start_host_source_down(0) ? 1 : 0, START_NA, START_NA, START_NA, 0,
                          netplay_tip_hold() ? 1 : 0, netplay_resimulating() ? 1 : 0);
    }
    // Redraws only for a real stall, and not once an exit has been requested.
    if (!sched_exit_requested() && stalled(stall)) {
      host.present_hold();
      netplay_after_present_hold(true);
    }
    netplay_pump_idle();
    host.sleep_ms(1);
  }
  watchdog_set_paused(0);
}

// On failure `out` is left untouched, which lets session_input try the other player. A binding of
// kind 0 counts as no device.
bool netplay_sample_input(int player, PadInputFrame* out) {
  if (out == nullptr || player < 0 || player > 1) return false;
  const InputBinding* b = input_binding(player);
  if (b == nullptr || b->kind == 0) return false;
  const PadFrameStages stages = pad_frame_stages();
  PadReport report{0xFFFF, {0x80, 0x80, 0x80, 0x80}, 0, 0};
  if (!pad_frame_build(&stages, player, &report)) return false;
  *out = PadInputFrame{report.buttons,
                       {report.sticks[0], report.sticks[1], report.sticks[2], report.sticks[3]},
                       report.type,
                       report.valid};
  return true;
}

// Returns 0 with lockstep armed, 1 when the library refuses to start, or NETPLAY_SESSION_ABANDONED
// when an exit was requested during the first wait.
int netplay_session_begin(const NetplayLaunch& launch) {
  const int code = netplay_start(&launch);
  if (code != 0) {
    netplay_start_failed_report(code, &launch);
    return 1;
  }
  netplay_local_view_aspect_apply(true);
  std::printf("corvaline: netplay transport=%s slot=%d input_player=%d delay=%d force_turn=%d bind=%s peer=%s "
              "session=%u\n",
              netplay_transport_name(), launch.slot, launch.input_player, launch.delay, launch.force_turn, launch.bind,
              launch.transport == 1 ? "(ice)" : launch.peer, launch.session_id);
  if (const char* v = std::getenv("PSX_LOAD_SLOT")) {
    std::printf("corvaline: PSX_LOAD_SLOT=%d ignored (use the save-state menu after netplay starts)\n", std::atoi(v));
  }
  std::printf("corvaline: netplay waiting for peer START + tick-0 admit\xE2\x80\xA6\n");
  // Flushed because the pump below may block for a long time and the message would otherwise stay
  // buffered.
  std::fflush(stdout);
  netplay_frame_pump(-1);
  if (sched_exit_requested()) {
    host_presentation_teardown();
    mod_plan_refresh();
    netplay_after_admit_abandon();
    // The rest of the teardown of a session that never ran: lockstep was not armed yet.
    netplay_shutdown();
    (void)netplay_end();
    netplay_release();
    // The request has been answered by abandoning the session; left set, it would still be pending
    // for the caller.
    sched_clear_exit_request();
    return NETPLAY_SESSION_ABANDONED;
  }
  // Set before the swap interval is applied, and only after the first tick, so an abandoned
  // session leaves lockstep, idle skip and the FMV setting unchanged.
  g_pacing.netplay_lockstep = true;
  swap_interval_apply();
  idle_skip_set(false);
  std::printf("corvaline: netplay \xE2\x80\x94 idle_skip forced off\n");
  frontend_config().auto_skip_fmv = false;
  std::printf("corvaline: netplay lockstep armed (sim_tick=%u, vsync off)\n", netplay_sim_tick());
  return 0;
}

void netplay_timing_sample() {
  if (!netplay_active() || !timing_on()) return;
  const uint64_t now = host_time_us();
  if (g_timing.previous_us != 0) {
    // Microseconds to milliseconds: a gap of 16667 is stored as 16.667. The first sample only
    // records its time.
    g_timing.intervals[g_timing.count % 128] = static_cast<double>(now - g_timing.previous_us) / 1000.0;
    ++g_timing.count;
  }
  g_timing.previous_us = now;
}

// Copies oldest first; a null `out` returns how many are available. After 130 samples n is 128 and
// first is 2, so slots 2 to 127 are read, then 0 and 1. A smaller capacity keeps the oldest ones.
size_t netplay_timing_intervals(double* out, size_t capacity) {
  const size_t n = g_timing.count < 128 ? g_timing.count : 128;
  const size_t first = g_timing.count - n;
  size_t written = 0;
  for (size_t i = 0; i < n && out != nullptr && written < capacity; ++i) out[written++] = g_timing.intervals[(first + i) % 128];
  return out == nullptr ? n : written;
}

// Also forgets the previous time, so the pause before the next sample is not counted as a frame.
void netplay_timing_reset() { g_timing = TimingList{}; }
