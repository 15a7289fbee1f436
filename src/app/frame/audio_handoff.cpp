#include "app/frame/audio_handoff.h"

#include <SDL2/SDL.h>

#include "base/trace_ring.h"
#include "cdrom/controller.h"
#include "core/audio_taps.h"
#include "core/bios_hle.h"
#include "core/bus.h"
#include "core/game_entry.h"
#include "core/trace_rings.h"
#include "input/sio_port.h"
#include "mdec/mdec.h"
#include "spu/audio_output.h"
#include "spu/spu_ports.h"

namespace {

constexpr uint32_t kLoadingCap = 1048576;
constexpr int32_t kFadeFrames = 1764;
constexpr int32_t kMuteFrames = 8;
constexpr uint32_t kTransitions = 512;

struct HandoffState {
  FrameHandoffSettings settings;
  // loading boost
  uint32_t loading_frames;
  int32_t hold_left;
  bool boost;
  bool boost_episode_audio;  // the silent boost episode has been announced
  bool last_read, last_loading, last_fast;
  TraceRing<LoadTransition, kTransitions> ring;
  // FMV skip
  uint32_t last_decode_count;
  bool have_decode_count;
  int32_t skip_countdown;
  // audio
  bool muted;
  int32_t mute_countdown;
  int32_t output_mode;
  uint32_t fade_block[kFadeFrames];
};
HandoffState g_h{};
bool g_configured = false;

void ensure_configured() {
  if (!g_configured) {
    g_h.settings = frame_handoff_default_settings();
    g_configured = true;
  }
}

void append_transition(const FrameHandoffInputs& in, bool read, bool loading, bool fast) {
  LoadTransition& t = g_h.ring.push();
  t.host_frame = static_cast<uint32_t>(in.host_frame);
  t.ms = in.ms;
  t.loading_frames = static_cast<uint16_t>(g_h.boost ? (g_h.loading_frames > 65535 ? 65535 : g_h.loading_frames) : 0);
  t.data_read_active = read;
  t.loading = loading;
  t.fast_loading = fast;
}

// The first FMV-skip frame: fade out what is pending over one block and mute.
void fade_out_and_mute() {
  const int32_t volume = master_volume();
  const int32_t fade = audio_output_take_fade();
  spu_tick();
  const int32_t n = spu_output_pop(g_h.fade_block, kFadeFrames);
  const double start = (1.0 - static_cast<double>(fade) / kFadeFrames) * volume / 100.0;
  for (int32_t k = 0; k < n; ++k) {
    // Linear to 0 at the last frame of the block.
    const double g = n > 1 ? start * static_cast<double>(n - 1 - k) / (n - 1) : 0.0;
    const uint32_t f = g_h.fade_block[k];
    const int32_t l = static_cast<int32_t>(static_cast<int16_t>(f & 0xFFFF) * g);
    const int32_t r = static_cast<int32_t>(static_cast<int16_t>(f >> 16) * g);
    g_h.fade_block[k] = static_cast<uint16_t>(l) | (static_cast<uint32_t>(static_cast<uint16_t>(r)) << 16);
  }
  audio_event_record(5, static_cast<uint32_t>(n), 0);
  audio_output_submit(g_h.fade_block, n);
  g_h.muted = true;
  g_h.output_mode = 1;
  g_h.mute_countdown = kMuteFrames;
}

void audio_step(bool fast, bool fmv_skip_frame) {
  if (fmv_skip_frame) {
    if (!g_h.muted) fade_out_and_mute();
    else g_h.mute_countdown = kMuteFrames;
    return;
  }
  if (g_h.muted) {
    if (g_h.mute_countdown > 0) {
      --g_h.mute_countdown;
      return;
    }
    g_h.muted = false;
    g_h.output_mode = 0;
    audio_output_fade_in(kFadeFrames);
    audio_event_record(6, kFadeFrames, 0);
  }
  if (fast && g_h.settings.turbo_mode >= 2) {
    g_h.output_mode = 2;
    if (!g_h.boost_episode_audio) {
      g_h.boost_episode_audio = true;
      audio_event_record(5, 0, 2);
    }
  } else {
    if (g_h.boost_episode_audio) {
      g_h.boost_episode_audio = false;
      audio_output_fade_in(kFadeFrames);
      audio_event_record(6, kFadeFrames, 2);
    }
    g_h.output_mode = 0;
  }
  audio_output_pump(g_h.output_mode == 2);
}

}  // namespace

FrameHandoffSettings frame_handoff_default_settings() {
  FrameHandoffSettings s{};
  s.turbo_mode = 1;
  s.hold_frames = 6;
  s.grace_frames = 4;
  s.skip_button_word = 0xFFF7;
  return s;
}

const FrameHandoffSettings& frame_handoff_settings() {
  ensure_configured();
  return g_h.settings;
}

void frame_handoff_configure(const FrameHandoffSettings& settings) {
  g_h.settings = settings;
  if (g_h.settings.hold_frames < 0) g_h.settings.hold_frames = 0;
  if (g_h.settings.grace_frames < 0) g_h.settings.grace_frames = 0;
  g_configured = true;
}

void frame_handoff_reset() {
  const FrameHandoffSettings s = g_h.settings;
  g_h = HandoffState{};
  g_h.settings = s;
}

FrameHandoffFlags frame_handoff_run(const FrameHandoffInputs& in, FrameHandoffActions* actions) {
  ensure_configured();
  const FrameHandoffSettings& s = g_h.settings;
  FrameHandoffFlags flags{};
  if (actions) *actions = FrameHandoffActions{};

  // 1-2: loading detection and boost.
  const bool loading = in.entry_reached && (in.data_loading || in.boost_busy);
  if (s.turbo_loads && !in.busy) {
    if (loading) {
      if (g_h.loading_frames < kLoadingCap) ++g_h.loading_frames;
      g_h.boost = g_h.loading_frames >= 4 || g_h.hold_left > 0;
      if (g_h.boost) g_h.hold_left = s.hold_frames;
    } else {
      g_h.loading_frames = 0;
      if (g_h.hold_left > 0) {
        --g_h.hold_left;
        g_h.boost = true;
      } else {
        g_h.boost = false;
      }
    }
  } else {
    g_h.loading_frames = 0;
    g_h.hold_left = 0;
    g_h.boost = false;
  }
  flags.fast_loading = in.shell_skip_pending || g_h.boost;

  // 3: load transitions.
  if (in.data_read_active != g_h.last_read || loading != g_h.last_loading || flags.fast_loading != g_h.last_fast) {
    append_transition(in, in.data_read_active, loading, flags.fast_loading);
    g_h.last_read = in.data_read_active;
    g_h.last_loading = loading;
    g_h.last_fast = flags.fast_loading;
  }

  // 4: FMV skip.
  if (s.skip_fmvs && !in.busy) {
    const bool changed = g_h.have_decode_count && in.mdec_decode_count != g_h.last_decode_count;
    if (changed && (in.xa_stream_active || s.mdec_only)) {
      g_h.skip_countdown = in.xa_stream_active ? 4 : s.grace_frames;
    } else if (!changed && g_h.skip_countdown > 0) {
      --g_h.skip_countdown;
    }
    g_h.last_decode_count = in.mdec_decode_count;
    g_h.have_decode_count = true;
    if (g_h.skip_countdown > 0 && (in.xa_stream_active || s.mdec_only)) {
      flags.fmv_skip_frame = true;
      if (actions) actions->press_skip = true;
    }
  }

  // 5: audio.
  if (!in.busy) {
    audio_events_set_frame(in.host_frame);
    audio_step(flags.fast_loading, flags.fmv_skip_frame);
  }
  return flags;
}

FrameHandoffFlags frame_loading_audio_step(bool busy, uint64_t host_frame) {
  if (!busy) cdrom_savestate_boost_tick();
  FrameHandoffInputs in{};
  in.busy = busy;
  in.entry_reached = game_entry_reached();
  in.data_loading = cdrom_data_loading_active();
  in.boost_busy = cdrom_savestate_boost_busy();
  in.data_read_active = cdrom_data_read_active();
  in.shell_skip_pending = bios_shell_skip_pending();
  in.mdec_decode_count = mdec_decode_count();
  in.xa_stream_active = cdrom_xa_stream_active();
  in.host_frame = host_frame;
  in.ms = SDL_GetTicks();
  FrameHandoffActions act{};
  const FrameHandoffFlags flags = frame_handoff_run(in, &act);
  if (act.press_skip) {
    const FrameHandoffSettings& s = g_h.settings;
    if (s.pad_word_base != 0) bus_host_write16(s.pad_word_base + 2 * bus_read8(s.index_address), s.skip_button_word);
    else pad_set_buttons(0, 0xFFF7);
  }
  return flags;
}

int32_t audio_handoff_output_mode() { return g_h.output_mode; }

void audio_handoff_clock_callback() {
  if (g_h.output_mode == 1) return;
  audio_output_pump(g_h.output_mode == 2);
}

int audio_handoff_suppress_output() { return g_h.output_mode == 1 ? 1 : 0; }

uint64_t load_transition_count() { return g_h.ring.total(); }

bool load_transition_get(uint64_t index, LoadTransition* out) {
  const LoadTransition* t = g_h.ring.at(index);
  if (!out || t == nullptr) return false;
  *out = *t;
  return true;
}
