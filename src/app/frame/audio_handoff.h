// One step of the per-frame host work: recognise disc loading and full-motion video, run loading faster and
// skip videos when asked, and hand the frame's audio from the SPU to the host with the muting and fading these
// modes need. Main thread only.
#pragma once

#include <cstdint>

struct FrameHandoffSettings {
  bool turbo_loads;
  int32_t turbo_mode;   // 1, or 2 and more: the boosted frames are also silent
  int32_t hold_frames;  // boost frames kept after loading ends
  bool skip_fmvs;
  int32_t grace_frames;
  bool mdec_only;
  uint32_t pad_word_base;  // 0: hold START on port 0 instead
  uint32_t index_address;
  uint16_t skip_button_word;
};
void frame_handoff_configure(const FrameHandoffSettings& settings);
FrameHandoffSettings frame_handoff_default_settings();
const FrameHandoffSettings& frame_handoff_settings();

// What the frame learns from the step.
struct FrameHandoffFlags {
  bool fast_loading;
  bool fmv_skip_frame;
};

// The whole step: reads the disc, MDEC and entry state, presses skip when due, moves the audio. `busy` is set
// while a netplay re-simulation runs or the self-check is busy; `host_frame` stamps audio events and records.
FrameHandoffFlags frame_loading_audio_step(bool busy, uint64_t host_frame);

// The same step on given observations, with its pad action reported instead of performed (tests, replays).
struct FrameHandoffInputs {
  bool busy;
  bool entry_reached;
  bool data_loading;
  bool boost_busy;
  bool data_read_active;
  bool shell_skip_pending;
  uint32_t mdec_decode_count;
  bool xa_stream_active;
  uint64_t host_frame;
  uint32_t ms;
};
struct FrameHandoffActions {
  bool press_skip;
};
FrameHandoffFlags frame_handoff_run(const FrameHandoffInputs& in, FrameHandoffActions* actions);

// Output mode shared with the SPU hooks: 0 normal, 1 muted, 2 loading boost (pumped audio is discarded).
int32_t audio_handoff_output_mode();
// The SPU sample-clock callback start-up installs: pumps between frames unless muted.
void audio_handoff_clock_callback();
// The output-suppress answer while muted.
int audio_handoff_suppress_output();
void frame_handoff_reset();

struct LoadTransition {
  uint32_t host_frame;
  uint32_t ms;
  uint16_t loading_frames;
  uint8_t data_read_active;
  uint8_t loading;
  uint8_t fast_loading;
};
uint64_t load_transition_count();
// Record `index` (0-based since start-up) while it is among the newest 512; false otherwise.
bool load_transition_get(uint64_t index, LoadTransition* out);
