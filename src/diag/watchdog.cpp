/*
 * Watches a running emulation from a second thread, reports freezes and keeps a heartbeat JSON
 * file current. The emulation side gathers its counters into a pass and publishes it under a
 * sequence count; the watchdog thread copies that pass about ten times a second. Each copy's
 * sample enters a ring of 64, from which a freeze class is derived by comparing the newest sample
 * with older ones. The episode state then decides whether that class deserves a dump, and the
 * dump's result is fed back into it. Publishing does nothing until the watchdog has been started.
 */
#include "diag/watchdog.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <type_traits>

#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "cdrom/controller.h"
#include "mdec/mdec.h"
#include "core/bus.h"
#include "core/guest_dispatch.h"
#include "core/irq.h"
#include "core/irq_delivery.h"
#include "core/root_counters.h"
#include "core/timing.h"
#include "core/trace_rings.h"
#include "core/vblank.h"
#include "core/io_map.h"
#include "diag/crash_handlers.h"
#include "diag/debug_port.h"
#include "diag/fatal.h"
#include "diag/report_peeks.h"
#include "diag/report_writer.h"
#include "gpu/gpu_diag.h"
#include "guest/runtime_interface.h"
#include "input/sio_port.h"

namespace {

constexpr const char* kHeartbeatName = "psx_freeze_heartbeat.json";
constexpr const char* kHeartbeatTemporary = "psx_freeze_heartbeat.json.tmp";

// Becomes true once the thread exists; until then watchdog_publish returns at once.
std::atomic<bool> g_started{false};
char g_backend[32] = "psx-runtime";
HeartbeatRing g_ring{};
FreezeEpisodeState g_episode{};
// The row limit of 65535 - 400 in heartbeat_format is written against this size, so change the two
// together.
char g_heartbeat[65536];
char g_cpu[6144];

// nanosleep writes the remaining time back into ts, so a signal does not shorten the wait. 100 ms
// becomes 0 s and 100000000 ns.
void sleep_ms(long ms) {
  timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// The pass the emulation thread published last, as words under a sequence count (odd while a publish writes
// them): neither side ever waits for the other, and a reader that saw the count move reads again.
constexpr size_t kPassWords = (sizeof(WatchdogPass) + 7) / 8;
// The pass travels through the word array by memcpy in both directions, which is valid only for a
// trivially copyable type.
static_assert(std::is_trivially_copyable_v<WatchdogPass>);
std::atomic<uint32_t> g_published_sequence{0};
std::atomic<uint64_t> g_published[kPassWords];
// The watchdog's copy of the pass it classifies.
WatchdogPass g_pass{};
// Frame at which the movie decoder was last seen active, kept from one read to the next. Zero
// means never.
uint64_t g_movie_frame = 0;

// Whether the movie decoder ran within the last `frames` frames of the pass being classified.
bool movie_recent(uint32_t frames) {
  // Both frames come from the same pass, so a stalled emulation thread does not make the movie
  // look older.
  return g_pass.movie_frame != 0 && g_pass.sample.frame - g_pass.movie_frame <= frames;
}

// One round takes a snapshot, classifies it, dumps if the episode asks for it and rewrites the
// heartbeat. The first round skips the sleep, so a heartbeat is written right after start. Before
// the first publish the snapshot is all zeros.
void* watchdog_thread(void*) {
  crashdiag_thread_begin();
  for (bool first = true;; first = false) {
    if (!first) sleep_ms(100);
    WatchdogPass& pass = g_pass;
    watchdog_snapshot(&pass);
    // The sample's wall time is the watchdog's own: a pass published before a freeze keeps its old values.
    pass.sample.wall = diag_wall_seconds();
    // movie_recent reads g_pass, so the pass classified here has to be that global and not a local
    // copy.
    const uint32_t cls = freeze_classify(g_ring, pass.sample, watchdog_paused.load() != 0, movie_recent);
    // While paused the episode state is left untouched: no dump is started and the healthy streak
    // does not grow.
    if (watchdog_paused.load() == 0 && freeze_episode_step(g_episode, cls, halt_reason() != nullptr)) {
      freeze_episode_dumped(g_episode, freeze_dump_write(pass, cls));
    }
    const size_t n = heartbeat_format(g_heartbeat, sizeof g_heartbeat, g_backend, pass, g_ring, g_episode,
                                      halt_reason());
    // Runs on each round, paused or not, so the file also shows that the watchdog itself is still
    // alive.
    diag_file_replace_via(kHeartbeatName, kHeartbeatTemporary, g_heartbeat, n, true);
  }
  return nullptr;
}

}  // namespace

const char* freeze_class_name(uint32_t c) {
  switch (c) {
    case 0: return "healthy";
    case 1: return "hard_freeze";
    case 2: return "reentry_storm";
    case 3: return "slow_frames";
    case 4: return "fatal";
    case 5: return "spin_freeze";
    default: return "unknown";
  }
}

// Collects the live counters of the whole machine into one pass without any locking of its own.
// watchdog_publish calls it on the publishing thread, so the values belong to one moment of the
// emulation.
void watchdog_read_pass(WatchdogPass* p) {
  HeartbeatSample& s = p->sample;
  s.cyc = timing_now();
  s.frame = dbg_frame_counter;
  s.cur_fn = current_function;
  s.store_pc = last_store_pc;
  const IrqStats st = irq_stats();
  p->total_checks = irq_total_checks();
  // Despite its name, this field and the heartbeat key of the same name carry
  // pending_since_vblank.
  p->dispatch_count = static_cast<uint32_t>(st.pending_since_vblank);
  p->in_exception = st.in_exception ? 1 : 0;
  p->cooldown = static_cast<uint32_t>(st.holdoff_left);
  p->exception_entries = st.handlers_entered;
  s.exc_re = st.nested_refusals;
  uint16_t stat = 0, ctrl = 0;
  sio_irq_state(&p->sio_irq_pending, &p->sio_irq_countdown, &stat, &ctrl, &p->sio_card_active);
  s.sio_stat = stat;
  s.sio_ctrl = ctrl;
  p->mc_max_state = sio_mc_max_state();
  p->tx_writes = sio_tx_writes();
  s.mc_max = static_cast<uint8_t>(p->mc_max_state);
  s.i_stat = irq_ctl.i_stat;
  p->i_mask = irq_ctl.i_mask;
  s.in_exc = static_cast<uint8_t>(p->in_exception);
  p->dirty = dirty_ram_counters();
  s.dirty_insns = p->dirty.insns_run;
  s.wall = diag_wall_seconds();
  s.tcp_ms = dbg_tcp_ms();
  uint32_t count = 0;
  uint64_t fired = 0;
  timer_state(1, &count, &p->t1_target, &p->t1_mode, &fired);
  s.t1_count = static_cast<uint16_t>(count);
  s.t1_irq_fired = fired;
  // A combined progress count: GPU command writes plus CD sectors. freeze_classify only tests it
  // for change, so a loop that keeps feeding either device is not taken for a spin.
  s.device_work = gpu_gp0_write_count() + cdrom_sector_history_ring(nullptr);
  bail_top(&p->bail_top_ra, &p->bail_top_pc, &p->bail_top_sp, &p->bail_top_gsp, &p->bail_top_count,
           &p->bail_unique);
  p->bail_first = bail_first();
  p->tripwire = ra_tripwire();
  p->vblank_raises = vblank_pacer.paced_raise;
  p->vblank_deliveries = vblank_deliver_count();
  p->vblank_acks = io_map_state.vblank_ack_count;
  p->irq_deliveries = irq_delivery_count();
  p->bails_first = bail_first_count;
  p->bails_resolved = bail_resolved_count;
  p->bails_flattened = bail_flattened_count;
  p->bails_anomaly = bail_anomaly_count();
  p->vsync_disabled = watchdog_present_vsync_disabled();
  p->have_dirty_block = dirty_block_log_total() > 0;
  p->dirty_block = p->have_dirty_block ? dirty_block_log_latest() : DirtyBlockRecord{};
  // Frame 0 is stored as 1 because 0 is reserved for a decoder that never ran.
  if (mdec_recently_active(2)) g_movie_frame = s.frame != 0 ? s.frame : 1;
  p->movie_frame = g_movie_frame;
  diag_cpu_capture(&p->cpu);
}

// The writer's half of the sequence count. A publish moves the count from, say, 4 to 5, writes the
// words and then sets 6. There must be a single publishing thread: the count is advanced by a
// plain load and store, and both buffers are static.
void watchdog_publish() {
  if (!g_started.load(std::memory_order_relaxed)) return;
  static WatchdogPass pass;
  static uint64_t words[kPassWords];
  watchdog_read_pass(&pass);
  std::memcpy(words, &pass, sizeof pass);
  const uint32_t sequence = g_published_sequence.load(std::memory_order_relaxed);
  g_published_sequence.store(sequence + 1, std::memory_order_relaxed);
  // Release stores: a reader that sees any new word also sees the odd count before it.
  for (size_t i = 0; i < kPassWords; ++i) g_published[i].store(words[i], std::memory_order_release);
  // The release makes the finished words visible to a reader that acquires this even count.
  g_published_sequence.store(sequence + 2, std::memory_order_release);
}

// The reader's half: it retries until the count is even and the same before and after the copy.
// The words go to a local array first, so the caller's pass is never left holding a mix of two
// publishes.
void watchdog_snapshot(WatchdogPass* pass) {
  uint64_t words[kPassWords];
  for (;;) {
    const uint32_t before = g_published_sequence.load(std::memory_order_acquire);
    // An odd count means a publish is under way; yielding lets the writer finish, should both
    // share a core.
    if ((before & 1) != 0) {
      sched_yield();
      continue;
    }
    // Acquire loads: the count's second read cannot move before them.
    for (size_t i = 0; i < kPassWords; ++i) words[i] = g_published[i].load(std::memory_order_acquire);
    if (g_published_sequence.load(std::memory_order_relaxed) == before) break;
  }
  std::memcpy(static_cast<void*>(pass), words, sizeof *pass);
}

// Stores the sample, then tests the classes from most to least direct: hard freeze, reentry storm,
// slow frames, spin. The window spans 19 intervals, about 1.9 seconds at the watchdog's pace. The
// ring is updated even when the answer is healthy.
uint32_t freeze_classify(HeartbeatRing& ring, const HeartbeatSample& sample, bool paused,
                         bool (*recent_movie)(uint32_t)) {
  const uint32_t m = ring.write_index;
  ring.samples[m] = sample;
  ring.write_index = (m + 1) % 64;
  const uint32_t previous = ring.count;
  if (ring.count < 64) ++ring.count;
  if (paused) {
    // Dropping the count makes a full window build up again after a pause, so the paused time is
    // not measured as a freeze.
    ring.count = 0;
    return FREEZE_HEALTHY;
  }
  // With 19 earlier samples the current one is the twentieth, the first for which a sample 19
  // places back exists.
  if (previous < 19 && ring.count < 64) return FREEZE_HEALTHY;
  const HeartbeatSample& now = ring.samples[m];
  // Adding 64 keeps the index from going below zero: for m = 5 the window starts at (5 + 64 - 19)
  // % 64 = 50.
  const HeartbeatSample& old = ring.samples[(m + 64 - 19) % 64];
  // A counter that went backwards yields 0 instead of a huge unsigned difference. For the frame
  // count that means a hard freeze, and the early return also keeps the division below from
  // dividing by zero.
  const uint64_t frames = now.frame > old.frame ? now.frame - old.frame : 0;
  const uint64_t reentries = now.exc_re > old.exc_re ? now.exc_re - old.exc_re : 0;
  if (frames == 0) return FREEZE_HARD;
  // The average per frame, rounded down: 2100000 refusals over 100 frames give 21000, which is a
  // storm.
  if (reentries / frames > 20000) return FREEZE_REENTRY_STORM;
  if (frames < 10) return FREEZE_SLOW_FRAMES;
  // Two samples alone can meet at the same place by chance (a title that waits for each vertical blank
  // shows a handful of places): every sample back to the window's start must stand still, and the stillness
  // must have lasted long enough in guest frames.
  const auto still = [&now](const HeartbeatSample& s) {
    return s.cur_fn == now.cur_fn && s.store_pc == now.store_pc && s.dirty_insns == now.dirty_insns &&
           s.device_work == now.device_work;
  };
  const uint32_t counted = ring.count;
  // Starts at 1 for the newest sample, so back ends as the length of the unbroken still run. With
  // back = 20 the run's oldest sample lies 19 places before m.
  uint32_t back = 1;
  while (back < counted && still(ring.samples[(m + 64 - back) % 64])) ++back;
  if (back < 20) return FREEZE_HEALTHY;
  const HeartbeatSample& first_still = ring.samples[(m + 64 - (back - 1)) % 64];
  const uint64_t still_frames = now.frame > first_still.frame ? now.frame - first_still.frame : 0;
  if (still_frames < FREEZE_SPIN_MIN_FRAMES) return FREEZE_HEALTHY;
  // A movie can hold the guest in one place while it plays. If the decoder ran within the window,
  // plus one frame of margin, the stillness is accepted as healthy.
  if (recent_movie != nullptr && recent_movie(static_cast<uint32_t>(frames + 1))) return FREEZE_HEALTHY;
  return FREEZE_SPIN;
}

// Returns true when a dump is due: at the start of an episode, or when it worsens to a hard
// freeze. An episode ends after 20 healthy samples in a row, about two seconds, so a short
// recovery does not open a new one. After a fatal report the state stays as it is.
bool freeze_episode_step(FreezeEpisodeState& e, uint32_t cls, bool fatal_reported) {
  if (fatal_reported) return false;
  if (cls == FREEZE_HEALTHY) {
    if (e.in_episode != 0 && ++e.healthy_streak >= 20) {
      e.healthy_streak = 0;
      e.episode_class = 0;
      e.in_episode = 0;
    }
    return false;
  }
  if (cls != FREEZE_HARD && cls != FREEZE_REENTRY_STORM && cls != FREEZE_SLOW_FRAMES && cls != FREEZE_SPIN) {
    return false;
  }
  e.healthy_streak = 0;
  if (e.in_episode == 0) {
    e.in_episode = 1;
    e.episode_class = cls;
  } else if (cls == FREEZE_HARD && e.episode_class != FREEZE_HARD) {
    // Slow frames that turn into a hard freeze ask for a second dump. The reverse does not, since
    // the episode's class is raised but not lowered.
    e.episode_class = FREEZE_HARD;
  } else {
    return false;
  }
  // Hard freezes have their own quota, so an earlier dump of a milder class cannot use it up.
  const uint32_t bucket = cls == FREEZE_HARD ? 1 : 0;
  if (e.limit_reached[bucket] != 0) {
    ++e.suppressed_events;
    return false;
  }
  // Remembered for freeze_episode_dumped, which must charge the result to the same bucket. Call it
  // after each true return.
  e.pending_class = cls;
  return true;
}

// A success closes its bucket, as nothing here reopens it. A failure ends the episode instead, so
// the next unhealthy sample asks for a dump again; the third failure closes the bucket too.
void freeze_episode_dumped(FreezeEpisodeState& e, bool ok) {
  const uint32_t bucket = e.pending_class == FREEZE_HARD ? 1 : 0;
  if (ok) {
    e.limit_reached[bucket] = 1;
    ++e.automatic_dumps;
  } else {
    ++e.failed_dumps;
    if (++e.failures[bucket] >= 3) e.limit_reached[bucket] = 1;
    e.healthy_streak = 0;
    e.episode_class = 0;
    e.in_episode = 0;
  }
  e.pending_class = 0;
}

// Writes one ring row; the caller passes a comma, or an empty separator after the last row.
void heartbeat_sample_append(FixedText& t, const HeartbeatSample& s, const char* separator) {
  text_put(t,
           "    {\"wall\":%lld,\"frame\":%llu,\"cyc\":%llu,\"exc_re\":%llu,\"dirty_insns\":%llu,\"cur_fn\":\"0x%08X\","
           "\"store_pc\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\","
           "\"in_exc\":%u,\"mc_max\":%u,\"t1_count\":%u,\"t1_irq_fired\":%llu,\"tcp_ms\":%llu}%s\n",
           static_cast<long long>(s.wall), static_cast<unsigned long long>(s.frame),
           static_cast<unsigned long long>(s.cyc), static_cast<unsigned long long>(s.exc_re),
           static_cast<unsigned long long>(s.dirty_insns), s.cur_fn, s.store_pc, s.i_stat, s.sio_stat, s.sio_ctrl,
           s.in_exc, s.mc_max, s.t1_count, static_cast<unsigned long long>(s.t1_irq_fired),
           static_cast<unsigned long long>(s.tcp_ms), separator);
}

// Builds the whole JSON text in the caller's buffer and returns its length. The escaped reason and
// the CPU section pass through static buffers, so two calls must not overlap.
size_t heartbeat_format(char* buffer, size_t size, const char* backend, const WatchdogPass& p,
                        const HeartbeatRing& ring, const FreezeEpisodeState& e, const char* fatal_reason) {
  FixedText t{buffer, size, 0};
  if (size == 0) return 0;
  buffer[0] = '\0';
  const HeartbeatSample& s = p.sample;
  const DirtyRamCounters& dirty = p.dirty;
  const BailFirst& first = p.bail_first;
  const RaTripwire& tw = p.tripwire;
  static char fatal_text[400];
  diag_escape(fatal_text, 385, fatal_reason, true);
  // The quotes are arguments, so that a missing reason prints as a bare null and a present one as
  // a string.
  const char* q = fatal_reason ? "\"" : "";
  // The timer's clock source is bits 8-9 of its mode and the interrupt-on-target flag is bit 4:
  // mode 0x0150 gives 1 and 1.
  text_put(
      t,
      "{\n  \"backend\":\"%s\",\n  \"wall_clock_epoch\":%lld,\n  \"frame_count\":%llu,\n  \"psx_cycle_count\":%llu,\n"
      "  \"current_func\":\"0x%08X\",\n  \"last_store_pc\":\"0x%08X\",\n  \"total_checks\":%llu,\n"
      "  \"dispatch_count\":%u,\n  \"in_exception\":%d,\n  \"post_exception_cooldown\":%d,\n"
      "  \"exception_entries\":%llu,\n  \"exception_reentry_blocks\":%llu,\n  \"sio_irq_pending\":%d,\n"
      "  \"sio_irq_countdown\":%d,\n  \"sio_stat\":\"0x%04X\",\n  \"sio_ctrl\":\"0x%04X\",\n  \"sio_card_active\":%d,\n"
      "  \"i_stat\":\"0x%08X\",\n  \"i_mask\":\"0x%08X\",\n  \"mc_max_state\":%d,\n  \"tx_writes\":%d,\n"
      "  \"dirty_ram_blocks\":%llu,\n  \"dirty_ram_insns\":%llu,\n  \"dirty_pump_max_gap_insns\":%llu,\n"
      "  \"dirty_pump_count\":%llu,\n  \"t1_count\":%u,\n  \"t1_target\":%u,\n  \"t1_mode\":\"0x%04X\",\n"
      "  \"t1_clock_src\":%u,\n  \"t1_irq_on_target\":%u,\n  \"t1_irq_fired\":%llu,\n",
      backend, static_cast<long long>(s.wall), static_cast<unsigned long long>(s.frame),
      static_cast<unsigned long long>(s.cyc), s.cur_fn, s.store_pc, static_cast<unsigned long long>(p.total_checks),
      p.dispatch_count, p.in_exception, static_cast<int>(p.cooldown),
      static_cast<unsigned long long>(p.exception_entries), static_cast<unsigned long long>(s.exc_re),
      p.sio_irq_pending, p.sio_irq_countdown, s.sio_stat, s.sio_ctrl, p.sio_card_active, s.i_stat, p.i_mask,
      p.mc_max_state, p.tx_writes, static_cast<unsigned long long>(dirty.blocks_run),
      static_cast<unsigned long long>(dirty.insns_run), static_cast<unsigned long long>(dirty.pump_max_gap_insns),
      static_cast<unsigned long long>(dirty.pump_count), static_cast<unsigned>(s.t1_count), p.t1_target, p.t1_mode,
      (p.t1_mode >> 8) & 3u, (p.t1_mode >> 4) & 1u, static_cast<unsigned long long>(s.t1_irq_fired));
  // The dump limit of 2 matches the two buckets of the episode state, one successful dump each.
  // tcp_clients_dropped is a constant 0.
  text_put(
      t,
      "  \"bail_top_site_ra\":\"0x%08X\",\n  \"bail_top_wild_pc\":\"0x%08X\",\n  \"bail_top_site_sp\":\"0x%08X\",\n"
      "  \"bail_top_guest_sp\":\"0x%08X\",\n  \"bail_top_count\":%llu,\n  \"bail_unique_keys\":%u,\n"
      "  \"bail_first_site_ra\":\"0x%08X\",\n  \"bail_first_wild_pc\":\"0x%08X\",\n  \"bail_first_frame\":%u,\n"
      "  \"bail_first_in_exc\":%u,\n  \"ra_tw_latched\":%u,\n  \"ra_tw_site\":%u,\n  \"ra_tw_pc\":\"0x%08X\",\n"
      "  \"ra_tw_prev_ra\":\"0x%08X\",\n  \"ra_tw_frame\":%u,\n  \"ra_tw_in_exc\":%u,\n  \"ra_tw_sp\":\"0x%08X\",\n"
      "  \"vblank_raise_count\":%llu,\n  \"vblank_deliver_count\":%llu,\n  \"vblank_ack_count\":%llu,\n"
      "  \"irq_deliver_count\":%llu,\n  \"tcp_send_stall_ms\":%llu,\n  \"tcp_clients_dropped\":%u,\n"
      "  \"bail_first\":%llu,\n  \"bail_resolved\":%llu,\n  \"bail_flattened\":%llu,\n  \"bail_anomaly\":%llu,\n"
      "  \"automatic_freeze_dumps\":%u,\n  \"failed_freeze_dumps\":%u,\n  \"suppressed_freeze_events\":%u,\n"
      "  \"automatic_freeze_dump_limit\":%u,\n  \"fatal\":%s%s%s\n}\n",
      p.bail_top_ra, p.bail_top_pc, p.bail_top_sp, p.bail_top_gsp, static_cast<unsigned long long>(p.bail_top_count),
      p.bail_unique, first.site_ra, first.wild_pc, first.frame, first.in_exception, tw.latched, tw.site, tw.pc,
      tw.prev_ra, tw.frame, tw.in_exception, tw.sp, static_cast<unsigned long long>(p.vblank_raises),
      static_cast<unsigned long long>(p.vblank_deliveries), static_cast<unsigned long long>(p.vblank_acks),
      static_cast<unsigned long long>(p.irq_deliveries), static_cast<unsigned long long>(s.tcp_ms), 0u,
      static_cast<unsigned long long>(p.bails_first), static_cast<unsigned long long>(p.bails_resolved),
      static_cast<unsigned long long>(p.bails_flattened), static_cast<unsigned long long>(p.bails_anomaly),
      e.automatic_dumps, e.failed_dumps, e.suppressed_events, 2u, q, fatal_reason ? fatal_text : "null", q);
  // Reopen the object for the ring: drop "\n}\n".
  if (t.length >= 3 && std::memcmp(buffer + t.length - 3, "\n}\n", 3) == 0) {
    // A text cut short by the buffer lacks this ending and is left alone.
    t.length -= 3;
    buffer[t.length] = '\0';
  }
  text_put(t, ",\n  \"ring\":[\n");
  const uint32_t n = ring.count;
  const uint32_t start = n < 64 ? 0 : ring.write_index;
  for (uint32_t i = 0; i < n; ++i) {
    if (t.length > 65535 - 400) break;
    heartbeat_sample_append(t, ring.samples[(start + i) % 64], i + 1 < n ? "," : "");
  }
  text_put(t, "  ],\n");
  const size_t cpu = dump_cpu_section(p.cpu, g_cpu, sizeof g_cpu);
  text_put_raw(t, g_cpu, cpu);
  text_put(t, "\n}\n");
  return t.length;
}

// Starts the thread at most once per process. The once flag also stops a second caller that
// arrives before g_started is set. If the thread cannot be created, later calls do not try again
// and publishing stays off.
void watchdog_start(const char* backend_name) {
  if (g_started.load()) return;
  static std::atomic<bool> once{false};
  if (once.exchange(true)) return;
  if (backend_name != nullptr && backend_name[0] != '\0') {
    // The name is copied before the thread is created, so the thread never sees it half written.
    // Longer names are cut to 31 characters.
    std::strncpy(g_backend, backend_name, 31);
    g_backend[31] = '\0';
  }
  watchdog_note_main_thread();
  pthread_t thread;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // The thread's loop has no exit, so it is detached and nobody has to join it.
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (pthread_create(&thread, &attr, watchdog_thread, nullptr) == 0) {
    pthread_setname_np(thread, "psx-watchdog");
    g_started.store(true);
  }
  pthread_attr_destroy(&attr);
}

namespace {
std::atomic<uint32_t> g_present_slow{0};
std::atomic<int> g_present_vsync_disabled{0};
}  // namespace

// Relaxed order is enough for these notes: each is a single value, and no other data depends on
// when it becomes visible.
void watchdog_note_present_slow(uint32_t count) { g_present_slow.store(count, std::memory_order_relaxed); }
uint32_t watchdog_present_slow() { return g_present_slow.load(std::memory_order_relaxed); }
void watchdog_note_present_vsync_disabled(int flag) {
  g_present_vsync_disabled.store(flag, std::memory_order_relaxed);
}
// watchdog_read_pass picks this flag up, so it reaches the watchdog with the next published pass.
int watchdog_present_vsync_disabled() { return g_present_vsync_disabled.load(std::memory_order_relaxed); }

const char* watchdog_backend() { return g_backend; }
// Hands out the live ring, not a copy; the watchdog thread goes on writing to it.
const HeartbeatRing& watchdog_ring() { return g_ring; }
