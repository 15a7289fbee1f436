// The rollback determinism self-check: window state machine, snapshot and reloads, per-frame digests and their
// comparison. Emulation thread only.
#include "savestate/rollback_check.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/bus.h"
#include "core/code_validity.h"
#include "core/cpu_context.h"
#include "core/game_entry.h"
#include "core/guest_exceptions.h"
#include "core/guest_threads.h"
#include "core/host_state.h"
#include "core/idle_skip.h"
#include "core/irq_delivery.h"
#include "core/timing.h"
#include "core/trace_rings.h"
#include "core/vblank.h"
#include "gpu/gpu_ports.h"
#include "overlay/native_dispatch.h"
#include "savestate/container.h"
#include "savestate/rollback_config.h"
#include "savestate/savestate_host.h"
#include "savestate/slots.h"
#include "savestate/state_digest.h"
#include "savestate/state_loader.h"
#include "spu/spu_ports.h"

namespace {

struct PadRecord {
  uint16_t buttons;
  uint8_t analog[4];
  uint8_t type;
  uint8_t valid;
};

// One frame's evidence: the pads to feed back and the digests to compare. The pads themselves are
// not compared.
struct RbcheckFrame {
  PadRecord pads[8];
  StateCoreDigests core;
  uint32_t av, aux, cd, spad, dma, sio[5];
};
// The size adds up as 64 bytes for eight pads, 28 for the core digests and 40 for the ten words
// after them.
static_assert(sizeof(RbcheckFrame) == 132);

// What the preceding pass had at the same frame index. Only f is compared; the raw registers,
// cycle and pc are there to explain a mismatch in the log.
struct PreviousFrame {
  RbcheckFrame f;
  uint32_t gpr[32];
  uint64_t cycle;
  uint32_t frame_cycles;
  uint32_t pc;
};

struct RbcheckState {
  // 0 is off, 1 idle between windows, 2 waiting for a boundary to snapshot, 3 recording, 4 waiting
  // to load, 5 replaying. Change it through set_state only.
  int state = 0;
  // Counts calls of rbcheck_frame while the check is on. Deadlines and window starts are measured
  // in it, and loads do not rewind it.
  uint32_t counter = 0;
  uint32_t next_window = 900;
  uint32_t deadline = 0;
  uint32_t window = 0, passes = 0, fails = 0;
  CpuContext* ctx = nullptr;
  uint32_t bios = 0, entry = 0;
  RbcheckConfig cfg;
  // Owned buffer, kept through all passes of a window and freed by drop_snapshot.
  uint8_t* snap = nullptr;
  size_t snap_size = 0;
  // Frame cycles and the host frame number are kept beside the snapshot and put back by hand after
  // each load.
  uint32_t record_start = 0, snap_frame_cycles = 0;
  uint64_t snap_host_frame = 0;
  PadRecord current[8] = {};
  // Indexed by frame within the window, so cfg.span must not exceed RBCHECK_SPAN_MAX; the same
  // holds for previous.
  RbcheckFrame recording[RBCHECK_SPAN_MAX] = {};
  PreviousFrame previous[RBCHECK_SPAN_MAX] = {};
  // resim is the number of the counted pass, 1 to 3 during replay. prime_left counts the priming
  // passes still to run.
  uint32_t replay_index = 0, resim = 0, prime_left = 0;
  bool prime_active = false, load_at_present = false;
  // Drift, cold and warm count mismatching frames in passes 1, 2 and 3; each _first field holds
  // the index of the earliest one.
  uint32_t drift = 0, drift_first = 0;
  char drift_parts[128] = {};
  uint32_t cold = 0, cold_first = 0, warm = 0, warm_first = 0;
  bool have_reference = false;
  RbcheckFrame reference{};
  uint32_t ref_gpr[32] = {};
  uint32_t ref_pc = 0;
  uint64_t ref_cycle = 0, ref_host_frame = 0;
};
RbcheckState g;

// Every change of state goes through here, so that the flag core reads inline (core/rollback_hooks.h) stays true.
void set_state(int state) {
  g.state = state;
  rbcheck_on = state != 0;
}

void clear_pads() { std::memset(g.current, 0, sizeof g.current); }

void drop_snapshot() {
  std::free(g.snap);
  g.snap = nullptr;
  g.snap_size = 0;
}

void end_window() {
  set_state(1);
  // The interval runs from the end of a window: ending at counter 1500 with interval 600 makes
  // 2100 the earliest next start.
  g.next_window = g.counter + g.cfg.interval;
}

// Gives up the window from whatever state it is in, counting neither a pass nor a failure. The
// loader was frozen when the window opened, so it is released here.
void abort_window(const char* reason) {
  std::fprintf(stderr, "corvaline: selfcheck win#%u aborted (%s)\n", g.window, reason);
  std::fflush(stderr);
  drop_snapshot();
  overlay_loader_set_frozen(false);
  g.load_at_present = false;
  g.prime_active = false;
  end_window();
}

void capture(RbcheckFrame* f) {
  CpuContext copy = *g.ctx;
  // The pc is zeroed in a copy so that it cannot affect the CPU digest; it is logged and compared
  // separately.
  copy.pc = 0;
  state_digest_core_set(&copy, &f->core);
  f->av = state_digest_av();
  f->aux = state_digest_aux();
  f->cd = state_digest_cd();
  f->spad = state_digest_spad();
  f->dma = state_digest_dma();
  state_digest_sio_parts(f->sio);
}

// The differing parts (cpu, clk, tim, ram, dirty, av, aux, cd, spad, dma, sioR, sioP, sioM, sioT) joined by ",".
uint32_t compare(const RbcheckFrame& a, const RbcheckFrame& b, char names[128]) {
  const struct {
    const char* name;
    uint32_t x, y;
  } parts[] = {{"cpu", a.core.cpu, b.core.cpu}, {"clk", a.core.clk, b.core.clk},  {"tim", a.core.tim, b.core.tim},
               {"ram", a.core.ram, b.core.ram}, {"dirty", a.core.dirty, b.core.dirty}, {"av", a.av, b.av},
               {"aux", a.aux, b.aux},           {"cd", a.cd, b.cd},                {"spad", a.spad, b.spad},
               {"dma", a.dma, b.dma},           {"sioR", a.sio[0], b.sio[0]},      {"sioP", a.sio[1], b.sio[1]},
               {"sioM", a.sio[2], b.sio[2]},    {"sioT", a.sio[3], b.sio[3]}};
  names[0] = '\0';
  uint32_t n = 0;
  // Returns how many parts differ: if ram and cd do, the result is 2 and names holds "ram,cd". All
  // fourteen names with commas take 60 characters, well inside the 128.
  for (const auto& p : parts) {
    if (p.x == p.y) continue;
    const size_t used = std::strlen(names);
    std::snprintf(names + used, 128 - used, "%s%s", n ? "," : "", p.name);
    ++n;
  }
  return n;
}

void gpr_diff(const uint32_t* ref, const CpuContext* ctx, const char* tag) {
  char list[512] = "";
  int n = 0;
  // Stops after 12 registers. An entry takes at most 22 characters, so the list fits its 512
  // bytes. The trailing dots mean the cap was reached, not that more registers surely differ.
  for (int i = 0; i < 32 && n < 12; ++i) {
    if (ref[i] == ctx->gpr[i]) continue;
    const size_t used = std::strlen(list);
    std::snprintf(list + used, sizeof list - used, "%sr%d=%08x/%08x", n ? " " : "", i, ref[i], ctx->gpr[i]);
    ++n;
  }
  std::fprintf(stderr, "corvaline: selfcheck %s gpr_diff n=%d %s%s\n", tag, n, n ? list : "(none)", n == 12 ? " ..." : "");
}

void arm_load() {
  set_state(4);
  g.load_at_present = true;
  // Armed at counter 1000, the load must happen before the counter reaches 1011, or rbcheck_frame
  // aborts the window.
  g.deadline = g.counter + 10;
}

void report_window() {
  char drift[256];
  if (g.drift) {
    std::snprintf(drift, sizeof drift, "restore-drift %u/%u (first idx=%u parts=%s)", g.drift, g.cfg.span,
                  g.drift_first, g.drift_parts);
  } else {
    std::snprintf(drift, sizeof drift, "restore-drift 0/%u", g.cfg.span);
  }
  // Drift and cold mismatches are printed but do not fail the window; a single warm mismatch does.
  if (g.warm) {
    ++g.fails;
    std::fprintf(stderr,
                 "corvaline: selfcheck win#%u FAIL warm-resim(#2vs#3) mismatched=%u/%u first_idx=%u; cold(#1vs#2) "
                 "mismatched=%u/%u first_idx=%u; %s (pass=%u fail=%u)",
                 g.window, g.warm, g.cfg.span, g.warm_first, g.cold, g.cfg.span, g.cold_first, drift, g.passes,
                 g.fails);
  } else {
    ++g.passes;
    std::fprintf(stderr,
                 "corvaline: selfcheck win#%u PASS warm-resim(#2vs#3) %u/%u; cold(#1vs#2) mismatched=%u/%u; %s "
                 "(pass=%u fail=%u)",
                 g.window, g.cfg.span, g.cfg.span, g.cold, g.cfg.span, drift, g.passes, g.fails);
  }
  if (g.cfg.mash) std::fprintf(stderr, " mash_edges=%u", rbcheck_mash_edges());
  std::fprintf(stderr, "\n");
  std::fflush(stderr);
  // The normal end of the freeze begun when the window opened; abort_window covers the other
  // exits.
  overlay_loader_set_frozen(false);
}

void keep_previous(uint32_t i, const RbcheckFrame& f) {
  PreviousFrame& p = g.previous[i];
  p.f = f;
  std::memcpy(p.gpr, g.ctx->gpr, sizeof p.gpr);
  p.cycle = cycle_clock.cycle;
  p.frame_cycles = vblank_frame_cycles();
  p.pc = g.ctx->pc;
}

void replay_pads(const RbcheckFrame& f) {
  for (int i = 0; i < 8; ++i) {
    const PadRecord& p = f.pads[i];
    // Ports that were not noted in the recorded frame are left alone, and a type above 3 is passed
    // on as 0.
    if (p.valid) savestate_host.pad_apply_input_frame(i, p.buttons, p.analog, p.type > 3 ? 0 : p.type);
  }
}

// One replayed frame: digests, and the comparison this pass makes.
void replay_frame(uint32_t f) {
  const uint32_t idx = g.replay_index;
  replay_pads(g.recording[idx]);
  RbcheckFrame now{};
  capture(&now);
  char names[128];
  // Priming passes run the same frames and feed the same pads but compare and keep nothing.
  if (!g.prime_active) {
    std::memcpy(now.pads, g.recording[idx].pads, sizeof now.pads);
    if (g.resim == 1) {
      // The counter goes up on each mismatch, while the body runs only for the first. Mismatches
      // at frames 3 and 7 leave drift = 2 and drift_first = 3.
      if (compare(g.recording[idx], now, names) && g.drift++ == 0) {
        g.drift_first = idx;
        std::snprintf(g.drift_parts, sizeof g.drift_parts, "%s", names);
      }
      // Pass 1 becomes the baseline for pass 2.
      keep_previous(idx, now);
    } else if (g.resim == 2) {
      const PreviousFrame& p = g.previous[idx];
      if (compare(p.f, now, names) && g.cold++ == 0) {
        g.cold_first = idx;
        std::fprintf(stderr, "corvaline: selfcheck win#%u COLD idx=%u parts=%s raw_pc=%08x/%08x\n", g.window, idx,
                     names, p.pc, g.ctx->pc);
        char tag[64];
        std::snprintf(tag, sizeof tag, "win#%u cold idx=%u", g.window, idx);
        gpr_diff(p.gpr, g.ctx, tag);
        irq_ctx_ring_dump(tag);
      }
      // Must follow the logging above, because p refers to the very entry being overwritten. Pass
      // 3 then compares against pass 2.
      keep_previous(idx, now);
    } else {
      const PreviousFrame& p = g.previous[idx];
      // Pass 3 logs each diverging frame, but dumps registers and the interrupt ring only for the
      // first.
      if (compare(p.f, now, names)) {
        const uint64_t cyc = cycle_clock.cycle;
        std::fprintf(stderr,
                     "corvaline: selfcheck win#%u DIVERGE idx=%u parts=%s core=%08x/%08x ram=%08x/%08x cpu=%08x/%08x "
                     "clk=%08x/%08x av=%08x/%08x cd=%08x/%08x sioT=%08x/%08x cyc=%llu/%llu d_cyc=%lld csv=%u/%u "
                     "host_f=%llu raw_pc=%08x/%08x\n",
                     g.window, idx, names, p.f.core.core, now.core.core, p.f.core.ram, now.core.ram, p.f.core.cpu,
                     now.core.cpu, p.f.core.clk, now.core.clk, p.f.av, now.av, p.f.cd, now.cd, p.f.sio[3], now.sio[3],
                     static_cast<unsigned long long>(p.cycle), static_cast<unsigned long long>(cyc),
                     static_cast<long long>(cyc - p.cycle), p.frame_cycles, vblank_frame_cycles(),
                     static_cast<unsigned long long>(diag_frame_counter()), p.pc, g.ctx->pc);
        if (g.warm++ == 0) {
          g.warm_first = idx;
          char tag[64];
          std::snprintf(tag, sizeof tag, "win#%u idx=%u", g.window, idx);
          gpr_diff(p.gpr, g.ctx, tag);
          irq_ctx_ring_dump(tag);
        }
      }
    }
  }
  (void)f;
  ++g.replay_index;
  if (g.replay_index < g.cfg.span) return;
  if (g.prime_active) {
    // With prime = 2, the first pass leaves 1 and loads again; the second clears prime_active, so
    // the next load begins counted pass 1.
    if (g.prime_left > 1) {
      --g.prime_left;
      std::fprintf(stderr, "corvaline: selfcheck win#%u ambient-prime pass done (%u left)\n", g.window, g.prime_left);
    } else {
      g.prime_left = 0;
      std::fprintf(stderr, "corvaline: selfcheck win#%u ambient-prime done — starting counted resims\n", g.window);
      g.prime_active = false;
      g.resim = 0;
    }
    arm_load();
    return;
  }
  if (g.resim == 1 && g.cfg.fault) {
    // Flips one bit in the middle frame kept from pass 1, index 30 for a span of 60, so pass 2
    // sees a RAM mismatch there if its own digest equals that of pass 1.
    g.previous[g.cfg.span / 2].f.core.ram ^= 1u;
    std::fprintf(stderr, "corvaline: selfcheck win#%u fault injected idx=%u\n", g.window, g.cfg.span / 2);
  }
  // Each counted pass starts from a new load of the same snapshot.
  if (g.resim < 3) {
    arm_load();
    return;
  }
  report_window();
  drop_snapshot();
  g.load_at_present = false;
  end_window();
}

void load_snapshot(CpuContext* ctx, const char* via) {
  if (!ctx) return abort_window("load with null cpu");
  if (!g.snap) return abort_window("no snap blob");
  g.load_at_present = false;
  // Logs counters and switches before the load, while they still show what the previous pass left
  // behind.
  KernelBlessStats kb{};
  kernel_bless_stats(&kb);
  std::fprintf(stderr,
               "corvaline: selfcheck win#%u load ambient pre pass=%d via=%s dirty_resume=%08x irq_resume=%08x "
               "irq_chk_pc=%08x irq_chk_cyc=%llu tot_chk=%llu fast_m=%u code_gen=%u stores=%llu irqctx=%llu "
               "ls_sup=%d ls_mode=%d idle_skip=%d ovl=%d txt_div=%u kb_clean=%llu kb_mism=%llu\n",
               g.window, g.prime_active ? 0 : static_cast<int>(g.resim + 1), via ? via : "?", dispatch_site_pc,
               irq_resume_hint(), irq_last_hint(), static_cast<unsigned long long>(irq_last_check_cycle()),
               static_cast<unsigned long long>(irq_total_checks()), static_cast<uint32_t>(irq_masked_checks()),
               static_cast<uint32_t>(code_dirty_generation), static_cast<unsigned long long>(bus_counters.core_stores),
               static_cast<unsigned long long>(irq_delivery.pending_checks), 0, 0, idle_skip_switch,
               overlay_native_registered_count(), text_guard_mismatch_pages(),
               static_cast<unsigned long long>(kb.clean), static_cast<unsigned long long>(kb.mismatch));
  if (!savestate_load(g.snap, g.snap_size, g.bios, g.entry, ctx)) return abort_window("snap load failed");
  // These resets follow the load so that each pass starts from the same timing, interrupt, overlay
  // and presentation conditions, not from leftovers of the last one.
  timing_reset_context(ctx);
  irq_reset_delivery();
  vblank_set_frame_cycles(g.snap_frame_cycles);
  // Winds the host frame counter back too, so code that depends on it sees the same numbers in
  // each pass.
  dbg_frame_counter = g.snap_host_frame;
  overlay_invalidate_all();
  spu_cd_audio_clear();
  savestate_host.present_resync_after_load();
  gpu_host_frame_clear_running();
  gpu_host_frame_reset();
  g.replay_index = 0;
  g.ctx = ctx;
  if (g.prime_active) {
    set_state(5);
    std::fprintf(stderr, "corvaline: selfcheck win#%u ambient-prime begin pc=0x%08x span=%u via=%s\n", g.window, ctx->pc,
                 g.cfg.span, via ? via : "?");
  } else {
    // The first counted pass clears the tallies; passes 2 and 3 add to them until report_window.
    if (g.resim == 0) {
      g.drift = g.cold = g.warm = 0;
      g.drift_first = g.cold_first = g.warm_first = 0;
      g.drift_parts[0] = '\0';
      g.have_reference = false;
    }
    ++g.resim;
    set_state(5);
    // Digests are taken before any guest code runs. Pass 1 stores them and later passes compare
    // with them, which separates a restore that differs from a run that diverges.
    RbcheckFrame now{};
    capture(&now);
    if (g.resim == 1) {
      g.reference = now;
      std::memcpy(g.ref_gpr, ctx->gpr, sizeof g.ref_gpr);
      g.ref_pc = ctx->pc;
      g.ref_cycle = cycle_clock.cycle;
      g.ref_host_frame = diag_frame_counter();
      g.have_reference = true;
      std::fprintf(stderr,
                   "corvaline: selfcheck win#%u replay#1 begin pc=0x%08x span=%u post_load core=%08x ram=%08x "
                   "cpu=%08x clk=%08x cyc=%llu host_f=%llu ovl=%d freeze=%d\n",
                   g.window, ctx->pc, g.cfg.span, now.core.core, now.core.ram, now.core.cpu, now.core.clk,
                   static_cast<unsigned long long>(g.ref_cycle), static_cast<unsigned long long>(g.ref_host_frame),
                   overlay_native_registered_count(), overlay_loader_frozen());
    } else if (g.have_reference) {
      char names[128];
      const bool same = compare(g.reference, now, names) == 0;
      const RbcheckFrame& r = g.reference;
      std::fprintf(stderr,
                   "corvaline: selfcheck win#%u replay#%d begin pc=0x%08x span=%u post_load %s parts=%s "
                   "core=%08x/%08x ram=%08x/%08x cpu=%08x/%08x clk=%08x/%08x cyc=%llu/%llu host_f=%llu/%llu ovl=%d "
                   "freeze=%d\n",
                   g.window, static_cast<int>(g.resim), ctx->pc, g.cfg.span, same ? "MATCH" : "MISMATCH",
                   same ? "-" : names, r.core.core, now.core.core, r.core.ram, now.core.ram, r.core.cpu, now.core.cpu,
                   r.core.clk, now.core.clk, static_cast<unsigned long long>(g.ref_cycle),
                   static_cast<unsigned long long>(cycle_clock.cycle),
                   static_cast<unsigned long long>(g.ref_host_frame),
                   static_cast<unsigned long long>(diag_frame_counter()), overlay_native_registered_count(),
                   overlay_loader_frozen());
      char tag[64];
      if (!same) {
        std::snprintf(tag, sizeof tag, "win#%u post_load", g.window);
        gpr_diff(g.ref_gpr, ctx, tag);
      } else if (std::memcmp(g.ref_gpr, ctx->gpr, sizeof g.ref_gpr) != 0) {
        std::snprintf(tag, sizeof tag, "win#%u post_load_gpr", g.window);
        gpr_diff(g.ref_gpr, ctx, tag);
      }
      if (ctx->pc != g.ref_pc) {
        std::fprintf(stderr, "corvaline: selfcheck win#%u post_load PC 0x%08x vs 0x%08x\n", g.window, g.ref_pc, ctx->pc);
      }
    }
  }
  std::fflush(stderr);
  // Comes last because it moves control to the restored pc; state 5 and the zeroed replay index
  // must already be set for the next rbcheck_frame.
  sched_restore_escape(ctx->pc);
}

bool snapshot_pc_ok(uint32_t pc) {
  if (pc == 0 || (pc & 3u) != 0 || !guest_ra_valid(pc)) return false;
  if (pc == 0xBFC00180u || pc == 0x80000000u || pc == 0x80000080u) return false;
  if (pc >= 0xBFC00000u && pc <= 0xBFCFFFFFu) return true;
  // Strips the top three and the low two address bits: 0x80010000 becomes 0x10000 and passes,
  // while 0x80000500 becomes 0x500 and is refused for lying below 0x1000.
  const uint32_t phys = pc & 0x1FFFFFFCu;
  return phys >= 0x1000u && phys < bus_ram_size();
}

void take_snapshot(CpuContext* ctx, uint32_t hint) {
  // The first acceptable address wins, with the boundary's own hint preferred.
  const uint32_t candidates[5] = {hint, irq_last_hint(), irq_resume_hint(), ctx->gpr[31], ctx->pc};
  uint32_t pc = 0;
  for (uint32_t c : candidates) {
    if (snapshot_pc_ok(c)) {
      pc = c;
      break;
    }
  }
  // Stays in state 2, so the next boundary tries again until the deadline passes.
  if (pc == 0) return;
  CpuContext copy = *ctx;
  copy.pc = pc;
  drop_snapshot();
  if (!savestate_snapshot_memory(&copy, g.bios, g.entry, &g.snap, &g.snap_size)) return abort_window("snap save failed");
  // rbcheck_frame takes f before incrementing, so a snapshot at counter 950 makes the next frame f
  // = 950 and recording index 0.
  g.record_start = g.counter;
  g.snap_frame_cycles = vblank_frame_cycles();
  g.snap_host_frame = diag_frame_counter();
  set_state(3);
  std::fprintf(stderr, "corvaline: selfcheck win#%u snap boundary=%u pc=0x%08x bytes=%zu span=%u csv=%u host_f=%llu%s\n",
               g.window, g.counter, pc, g.snap_size, g.cfg.span, g.snap_frame_cycles,
               static_cast<unsigned long long>(g.snap_host_frame), pc != hint ? " (picked)" : "");
}

}  // namespace

void rbcheck_configure(CpuContext* ctx, uint32_t bios, uint32_t entry) {
  if (!rbcheck_config_enabled()) return;
  // Loads resume through sched_restore_escape, which is why the check stays off without this
  // scheduler.
  if (!sched_hle_enabled()) {
    std::fprintf(stderr, "corvaline: selfcheck disabled — requires the HLE scheduler (rewind longjmp)\n");
    return;
  }
  g = RbcheckState{};
  rbcheck_on = false;
  g.ctx = ctx;
  g.bios = bios;
  g.entry = entry;
  g.cfg = rbcheck_config_read();
  rbcheck_mash_reset(g.cfg.seed, g.cfg.rate);
  set_state(1);
  g.next_window = 900;
  // Idle skipping is turned off for the whole run, not just while a window is open.
  if (idle_skip_switch == 1) {
    idle_skip_set(false);
    std::fprintf(stderr, "corvaline: selfcheck — idle_skip forced off\n");
  }
  std::fprintf(stderr, "corvaline: selfcheck enabled interval=%u span=%u fault=%d prime=%u mash=%d rate=%u seed=%u\n",
               g.cfg.interval, g.cfg.span, g.cfg.fault ? 1 : 0, g.cfg.prime, g.cfg.mash ? 1 : 0, g.cfg.rate,
               g.cfg.seed);
  std::fflush(stderr);
}

bool rbcheck_active() { return g.state >= 2 && g.state <= 5; }
bool rbcheck_busy() { return g.state >= 3 && g.state <= 5; }
bool rbcheck_window_open() { return rbcheck_busy(); }
// Includes the wait for a load, not only the replayed frames.
bool rbcheck_replaying() { return g.state == 4 || g.state == 5; }

void rbcheck_note_pad(int index, uint16_t buttons, const uint8_t* analog, uint8_t type) {
  // Pads are noted only while a snapshot is awaited or frames are recorded; in replay the
  // recording is the source.
  if ((g.state != 2 && g.state != 3) || index < 0 || index > 7) return;
  PadRecord& p = g.current[index];
  p.buttons = buttons;
  // Without analog data each axis gets the middle value 0x80.
  for (int i = 0; i < 4; ++i) p.analog[i] = analog ? analog[i] : 0x80;
  p.type = type;
  p.valid = 1;
}

bool rbcheck_mash_input(uint16_t* word) {
  // Generated input stops once replay begins, since new presses would disturb the recorded ones.
  if (!g.cfg.mash || g.state < 1 || g.state > 3 || !word) return false;
  *word = rbcheck_mash_step(g.counter);
  return true;
}

void rbcheck_frame(int32_t hold_off) {
  if (g.state == 0) return;
  // Netplay turns the check off completely; it stays off until configured again.
  if (host_state().netplay_active) {
    std::fprintf(stderr, "corvaline: selfcheck off (netplay active)\n");
    drop_snapshot();
    overlay_loader_set_frozen(false);
    set_state(0);
    return;
  }
  if (g.state == 5) sched_clear_restore();
  // f is the number before the increment, while the tests below see the counter after it.
  const uint32_t f = g.counter++;
  switch (g.state) {
    case 1:
      // A window opens only when the caller does not hold it off, the game entry has been reached,
      // the display is not in 24-bit mode and no user save or load is pending.
      if (!hold_off && g.counter >= g.next_window && game_entry_reached() && !gpu_display_is_24bit() &&
          !savestate_request_pending()) {
        ++g.window;
        clear_pads();
        overlay_loader_set_frozen(true);
        set_state(2);
        g.deadline = g.counter + 10;
      }
      break;
    case 2:
      // Cleared each frame so that recording starts with only the pads noted since the last frame.
      clear_pads();
      if (g.counter > g.deadline) abort_window("no BB-edge save opportunity");
      break;
    case 3: {
      // A user's save or load would disturb the recording, so the window gives way to it.
      if (savestate_request_pending()) return abort_window("user savestate during record");
      const uint32_t idx = f - g.record_start;
      if (idx < g.cfg.span) {
        std::memcpy(g.recording[idx].pads, g.current, sizeof g.current);
        capture(&g.recording[idx]);
      }
      clear_pads();
      // With record_start 950 and span 60, index 59 is recorded as the counter becomes 1010, and
      // 1010 - 950 = 60 ends the recording.
      if (g.counter - g.record_start >= g.cfg.span) {
        g.resim = 0;
        g.prime_left = g.cfg.prime;
        g.prime_active = g.cfg.prime > 0;
        arm_load();
      }
      break;
    }
    case 4:
      if (g.counter > g.deadline) abort_window("no BB-edge load opportunity");
      break;
    case 5:
      if (savestate_request_pending()) return abort_window("user savestate during replay");
      if (g.replay_index < g.cfg.span) replay_frame(f);
      else end_window();
      break;
    default:
      break;
  }
}

void rbcheck_load_at_present() {
  // arm_load sets load_at_present, so reloads are made here, using the context stored in g.
  if (g.state == 4 && g.load_at_present && !host_state().netplay_active) load_snapshot(g.ctx, "present");
}

void rbcheck_serve_boundary(CpuContext* ctx, uint32_t hint) {
  if ((g.state != 2 && g.state != 4) || !ctx || host_state().netplay_active) return;
  if (g.state == 4) {
    if (!g.load_at_present) load_snapshot(ctx, "poll");
    return;
  }
  take_snapshot(ctx, hint);
}

void rbcheck_reset() {
  // Frees the snapshot before the assignment overwrites its pointer.
  drop_snapshot();
  g = RbcheckState{};
  rbcheck_on = false;
}
