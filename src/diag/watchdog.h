// The freeze watchdog: a thread "psx-watchdog" samples the emulation's progress every 100 ms from the pass the
// emulation thread publishes once per host frame (watchdog_publish), keeps the last 64 samples, rewrites "psx_freeze_heartbeat.json" each pass, classifies the emulation as
// healthy or frozen and writes one freeze dump "psx_freeze_dump_<backend>_<wall>_<seq>.json" when a freeze
// episode begins. Fatal events write one dump of class "fatal". The watchdog never ends the run.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/guest_dispatch.h"
#include "core/trace_rings.h"
#include "core/watchdog_pause.h"
#include "diag/report_peeks.h"

struct HeartbeatSample {
  uint64_t frame, cyc, exc_re, dirty_insns;
  uint32_t cur_fn, store_pc, i_stat;
  uint16_t sio_stat, sio_ctrl;
  uint8_t in_exc, mc_max;
  int64_t wall;
  uint64_t tcp_ms;
  uint16_t t1_count;
  uint64_t t1_irq_fired;
  // Work the devices took from the guest: GP0 words and CD-ROM sectors delivered (classification only).
  uint64_t device_work;
};

// A spin freeze needs the guest standing still (same function, last store pc and dirty-RAM count, no device
// work) in every sample of the window and over at least this many frames: the BIOS's and a title's own timed
// waits (the boot screen holds 60 frames) stay healthy however slowly the host runs them.
constexpr uint64_t FREEZE_SPIN_MIN_FRAMES = 100;

struct HeartbeatRing {
  HeartbeatSample samples[64];
  uint32_t write_index;  // 0..63
  uint32_t count;        // samples counted since the last reset, 0..64
};

// Everything one watchdog pass reads: the sample and the values only the heartbeat and the dump print.
struct WatchdogPass {
  HeartbeatSample sample;
  uint64_t total_checks, exception_entries;
  uint32_t dispatch_count, cooldown, i_mask;
  int in_exception, sio_irq_pending, sio_irq_countdown, sio_card_active, mc_max_state, tx_writes;
  uint32_t t1_target, t1_mode;
  DirtyRamCounters dirty;
  uint32_t bail_top_ra, bail_top_pc, bail_top_sp, bail_top_gsp, bail_unique;
  uint64_t bail_top_count;
  BailFirst bail_first;
  RaTripwire tripwire;
  uint64_t vblank_raises, vblank_deliveries, vblank_acks, irq_deliveries;
  uint64_t bails_first, bails_resolved, bails_flattened, bails_anomaly;
  int vsync_disabled;
  bool have_dirty_block;
  DirtyBlockRecord dirty_block;
  // The last frame whose pass saw the movie decoder active within a frame time (0: none yet).
  uint64_t movie_frame;
  DiagCpuCapture cpu;
};

enum FreezeClass : uint32_t {
  FREEZE_HEALTHY = 0,
  FREEZE_HARD = 1,
  FREEZE_REENTRY_STORM = 2,
  FREEZE_SLOW_FRAMES = 3,
  FREEZE_FATAL = 4,
  FREEZE_SPIN = 5,
};
const char* freeze_class_name(uint32_t freeze_class);

struct FreezeEpisodeState {
  uint32_t automatic_dumps, failed_dumps, suppressed_events, healthy_streak, episode_class, pending_class;
  uint32_t failures[2], limit_reached[2], in_episode;
};

void watchdog_start(const char* backend_name);
// The presenter's count of slow presents and its vsync-disabled flag, pushed by the host frame each frame (the
// dumps report them).
void watchdog_note_present_slow(uint32_t count);
uint32_t watchdog_present_slow();
void watchdog_note_present_vsync_disabled(int flag);
int watchdog_present_vsync_disabled();

// Reads one pass's values live: on the emulation thread, or on a crashing thread for the fatal dump.
void watchdog_read_pass(WatchdogPass* pass);
// The emulation thread publishes a pass for the watchdog (the host frame calls it once per frame); neither it
// nor the reader waits for the other. Nothing while no watchdog runs.
void watchdog_publish();
// The last published pass (zeros before the first); any thread.
void watchdog_snapshot(WatchdogPass* pass);
// Stores `sample` in the ring, counts it and returns this pass's class (0 while paused; paused also clears the
// count). `recent_movie(n)` answers whether the movie decoder ran within the last n frame times (null: never).
uint32_t freeze_classify(HeartbeatRing& ring, const HeartbeatSample& sample, bool paused,
                         bool (*recent_movie)(uint32_t frames));

bool freeze_episode_step(FreezeEpisodeState& state, uint32_t freeze_class, bool fatal_reported);
void freeze_episode_dumped(FreezeEpisodeState& state, bool ok);

// The heartbeat text of one pass; returns its length.
size_t heartbeat_format(char* buffer, size_t size, const char* backend, const WatchdogPass& pass,
                        const HeartbeatRing& ring, const FreezeEpisodeState& episode, const char* fatal_reason);
// One sample in the ring's format (with `separator` after the closing brace).
void heartbeat_sample_append(FixedText& text, const HeartbeatSample& s, const char* separator);

bool freeze_dump_name(char* buffer, size_t size, const char* backend, int64_t wall, uint32_t sequence);
// Writes a dump of the current freeze class with this pass's values; true when a file was written.
bool freeze_dump_write(const WatchdogPass& pass, uint32_t freeze_class);
// The one dump of class "fatal" per process; the reason is not used.
void freeze_dump_fatal(const char* reason);

// Watchdog state the dump reads.
const char* watchdog_backend();
const HeartbeatRing& watchdog_ring();
// Records the calling thread as the main thread for stack samples and installs the sampling signal.
void watchdog_note_main_thread();
// Writes one stack sample of the main thread ("[]" when it cannot be taken, or on the main thread): the sampling
// signal's handler copies the interrupted registers and up to 16 KiB of stack; this thread unwinds the copy
// (frame pointers, then return addresses into the program's text) and names the frames with dladdr.
void main_stack_sample(FixedText& text);
