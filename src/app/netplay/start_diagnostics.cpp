/*
 * Prints Start button traces to standard error, switched on by environment variables. Bisect
 * samples show one press at several stages of the input path side by side, while consumer reports
 * show what each slot hands over per simulation number. The switches, line counters and last
 * states sit in one record, g_diag, so a reset is a single assignment. Offline, the bisect lines
 * borrow the simulation number that start_consumer_next_sim counts up.
 */
#include "app/netplay/start_diagnostics.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/netplay/netplay_library.h"
#include "host_input/input_binding.h"
#include "host_input/keybinds.h"
#include "input/sio_port.h"
#include "platform/host_clock.h"

namespace {

constexpr uint16_t kStartBit = 1u << 3;  // active low

// A switch read once: -1 not read yet, else 0 or 1.
struct CachedSwitch {
  int state = -1;
};

// The member initialisers are also the reset state: start_diagnostics_reset assigns a fresh
// record.
struct StartDiagState {
  CachedSwitch bisect;
  CachedSwitch consumer;
  CachedSwitch switches[5];
  uint32_t bisect_samples = 0;
  uint32_t consumer_lines = 0;
  uint32_t consumer_sim = 0;
  // Per slot: the last reported Start state (-1 none yet) and simulation number.
  int last_start[3] = {-1, -1, -1};
  uint32_t last_sim[3] = {};
};
StartDiagState g_diag;

bool exactly_one(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && std::strcmp(v, "1") == 0;
}

// Caches the first answer, so a later change of the environment has no effect until the reset. The
// line is printed only by the call that reads the switch as on.
bool read_switch(CachedSwitch& s, const char* name, const char* on_line) {
  if (s.state < 0) {
    s.state = exactly_one(name) ? 1 : 0;
    if (s.state == 1 && on_line != nullptr) std::fputs(on_line, stderr);
  }
  return s.state == 1;
}

const char* state_text(int v) { return v < 0 ? "na" : v != 0 ? "1" : "0"; }

// Turns the active-low bit into 1 for pressed: 0xFFF7 gives 1 and 0xFFFF gives 0.
int start_of(uint16_t buttons) { return (buttons & kStartBit) == 0 ? 1 : 0; }

}  // namespace

bool start_bisect_enabled() {
  return read_switch(g_diag.bisect, "PSX_START_BISECT",
                     "corvaline: start-bisect ON (PSX_START_BISECT=1 \xE2\x80\x94 every SDL/cap/stage/sio Start "
                     "sample; hold Start 1s offline + online; compare streams)\n");
}

void start_bisect_sample(const char* path, int sdl, int cap, int deb, int sio, int latch, int tip_hold, int resim) {
  // Returns before the counter moves, so n numbers the printed lines without gaps.
  if (!start_bisect_enabled()) return;
  ++g_diag.bisect_samples;
  std::fprintf(stderr,
               "corvaline: start-bisect n=%u mode=%s path=%s wall_ms=%u sim=%u sdl=%s cap=%s deb=%s sio=%s latch=%d "
               "tip_hold=%d resim=%d\n",
               g_diag.bisect_samples, netplay_active() ? "online" : "offline", path ? path : "",
               static_cast<uint32_t>(host_time_ms()), netplay_active() ? netplay_sim_tick() : g_diag.consumer_sim,
               state_text(sdl), state_text(cap), state_text(deb), state_text(sio), latch != 0 ? 1 : 0,
               tip_hold != 0 ? 1 : 0, resim != 0 ? 1 : 0);
}

void start_bisect_offline(uint16_t frame_buttons) {
  if (!start_bisect_enabled()) return;
  // Offline the same bit stands for both the captured and the debounced state.
  const int frame_start = start_of(frame_buttons);
  start_bisect_sample("offline", start_host_source_down(0) ? 1 : 0, frame_start, frame_start, start_of(pad_buttons(0)),
                      1, 0, 0);
}

void netplay_sample_start_cap(const char* stage, int player, uint16_t frame_buttons) {
  if (!start_bisect_enabled()) return;
  // A player outside 0..1 reads port 0 here, while the host source below is still asked for the
  // player as given.
  const uint32_t port = player >= 0 && player < 2 ? static_cast<uint32_t>(player) : 0;
  // This stage has no debounced state, so that column prints "na".
  start_bisect_sample(stage, start_host_source_down(player) ? 1 : 0, start_of(frame_buttons), START_NA,
                      start_of(pad_buttons(port)), 0, netplay_tip_hold() ? 1 : 0, netplay_resimulating() ? 1 : 0);
}

bool start_bisect_switch(StartBisectSwitch which) {
  // The names and lines are indexed by the enum value, so their order must follow
  // StartBisectSwitch. The null last line keeps the spin switch silent.
  static constexpr const char* kNames[] = {"PSX_START_BISECT_NO_GC_UPDATE_IN_ADMIT", "PSX_START_BISECT_NO_TIPHOLD_CAPTURE",
                                           "PSX_START_BISECT_NO_CATCHUP", "PSX_START_BISECT_NO_REPLAY_PRODUCE",
                                           "PSX_START_BISECT_SPIN"};
  static constexpr const char* kLines[] = {"corvaline: start-bisect NO GameControllerUpdate in admit spin\n",
                                           "corvaline: start-bisect NO TipHold capture refresh\n",
                                           "corvaline: start-bisect NO catch-up budget\n",
                                           "corvaline: start-bisect NO Replay tip produce\n", nullptr};
  const int i = static_cast<int>(which);
  // Keeps a value cast from outside the enum from indexing past the five entries.
  if (i < 0 || i >= 5) return false;
  return read_switch(g_diag.switches[i], kNames[i], kLines[i]);
}

bool start_consumer_enabled() {
  return read_switch(g_diag.consumer, "PSX_START_CONSUMER",
                     "corvaline: start-consumer ON (PSX_START_CONSUMER=1 \xE2\x80\x94 per-sim Start bit at SIO apply; "
                     "hold Start offline + online; compare game-visible timelines)\n");
}

uint32_t start_consumer_next_sim() { return ++g_diag.consumer_sim; }

void start_consumer_report(uint32_t sim, int slot, uint16_t buttons) {
  // The slot limit matches the three entries of last_start and last_sim.
  if (!start_consumer_enabled() || slot < 0 || slot > 2) return;
  const int start = start_of(buttons);
  const int before = g_diag.last_start[slot];
  // Skips only an exact repeat. After simulation 10 with Start up, the same again prints nothing,
  // simulation 11 with Start up prints a line, and simulation 11 with Start now down prints
  // another.
  if (start == before && sim == g_diag.last_sim[slot]) return;
  // The initial -1 counts as not down, so a first report with Start held shows a down arrow and
  // one without it shows "-".
  const bool was_down = before == 1;
  const char* edge = start && !was_down ? "\xE2\x86\x93" : !start && was_down ? "\xE2\x86\x91" : "-";
  g_diag.last_start[slot] = start;
  g_diag.last_sim[slot] = sim;
  ++g_diag.consumer_lines;
  std::fprintf(stderr,
               "corvaline: start-consumer n=%u mode=%s sim=%u slot=%d start=%d edge=%s buttons=%04x wall_ms=%u "
               "resim=%d\n",
               g_diag.consumer_lines, netplay_active() ? "online" : "offline", sim, slot, start, edge,
               static_cast<unsigned>(buttons), static_cast<uint32_t>(host_time_ms()), netplay_resimulating() ? 1 : 0);
}

// Reads the device itself and not the frame's buttons, so a trace can show a press that was lost
// on the way. A player without a binding, or a binding of another kind than the two below, gives
// false.
bool start_host_source_down(int player) {
  const InputBinding* b = input_binding(player);
  if (b == nullptr) return false;
  if (b->kind == 2) {
    // A gamepad binding can have no open controller; the null check keeps SDL from being asked and
    // gives "not pressed".
    return b->gamepad != nullptr && SDL_GameControllerGetButton(b->gamepad, SDL_CONTROLLER_BUTTON_START) != 0;
  }
  if (b->kind == 1) {
    int n = 0;
    const uint8_t* keys = SDL_GetKeyboardState(&n);
    // The keyboard path goes through the player's key bindings, which number players from 1, and
    // the resulting word is active low like a pad's.
    return keys != nullptr && (keybinds_pad_word(keys, player + 1) & kStartBit) == 0;
  }
  return false;
}

// The next query of each switch reads the environment again and may print its line again.
void start_diagnostics_reset() { g_diag = StartDiagState{}; }
