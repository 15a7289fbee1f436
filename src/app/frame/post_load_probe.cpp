/*
 * Traces what the emulated machine does in the vblanks after a save state is loaded, to show where
 * it stops drawing. Arming takes a baseline sample; each step then takes another, prints the
 * differences on standard error and makes the new sample the next baseline. A step without GP0
 * writes counts as a stall, during which program counters are tallied until drawing resumes. The
 * run ends by itself after a fixed number of steps with a line of totals. All state sits in one
 * unguarded global, so arm and step calls must not overlap.
 */
#include "app/frame/post_load_probe.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>

#include "app/frame/frame_state.h"
#include "cdrom/controller.h"
#include "core/bus.h"
#include "core/cpu_record.h"
#include "core/guest_exceptions.h"
#include "core/idle_skip.h"
#include "core/irq.h"
#include "core/irq_delivery.h"
#include "core/timing.h"
#include "core/vblank.h"
#include "core/vsync_hle.h"
#include "diag/debug_port.h"
#include "gpu/gpu_diag.h"
#include "gpu/gpu_ports.h"
#include "overlay/host_table.h"
#include "overlay/native_dispatch.h"
#include "render_gl/gl_backend.h"

namespace {

// The message printed on arming spells out 300 by itself, so it has to change together with this
// value.
constexpr int32_t kSteps = 300;

struct PcCount {
  uint32_t pc, count;
};
// Holds up to eight distinct addresses in order of first appearance; `n` is the number of slots in
// use.
struct PcList {
  PcCount items[8];
  int n;
};

// `enabled` is -1 until the environment has been read. `base` is the sample of the previous step,
// not the one taken on arming, while `totals` runs over the whole probe.
struct Probe {
  int32_t enabled = -1;
  int32_t remaining = 0;
  int32_t step = 0;
  bool active = false;
  PostLoadProbeSample base{};
  uint64_t totals[4] = {};  // skips, swaps, dirty marks, GP0 writes
  bool in_stall = false;
  int32_t stall_vblanks = 0;
  PcList stall_pcs{}, live_pcs{};
};
Probe g_probe;

uint32_t peek(uint32_t address) {
  uint32_t v = 0;
  return bus_peek32(address, &v) ? v : 0;  // outside RAM, scratchpad and ROM, or unaligned: 0
}

// The sample is reset first, so without a CPU context the register fields keep their defaults
// rather than values from an earlier step.
void read_live(PostLoadProbeSample* s) {
  *s = PostLoadProbeSample{};
  if (const CpuContext* c = dbg_cpu_context) {
    s->live = c->pc;
    s->ra = c->gpr[31];
    s->sr = c->cop0[12];
    s->cause = c->cop0[13];
    s->gp9f8 = peek(c->gpr[28] + 0x9F8);
    s->gpA48 = peek(c->gpr[28] + 0xA48);
    s->tcb = sched_current_tcb(c);
  }
  s->func = current_function;
  s->store = last_store_pc;
  s->istat = irq_ctl.i_stat;
  s->imask = irq_ctl.i_mask;
  s->vb[0] = vblank_pacer.paced_raise;
  const IdleSkipStats idle = idle_skip_stats();
  s->idle_n = idle.skips;
  s->idle_cyc = idle.cycles_skipped;
  s->irq_pc = irq_last_hint();
  s->resume = irq_resume_hint();
  s->unit = static_cast<int32_t>(overlay_native_unit_depth());
  // These presenter counts are used per step as they come, unlike the running counters, which the
  // step function subtracts from the previous sample.
  if (g_frontend.gl_active) present_probe_take(&s->skip, &s->swap, &s->dirty_marks, &s->force);
  DisplayInfo d{};
  gpu_display_info(&d);
  s->fb_w = static_cast<uint32_t>(d.width);
  s->fb_h = static_cast<uint32_t>(d.height);
  s->fb_x = static_cast<uint32_t>(d.display_x);
  s->fb_y = static_cast<uint32_t>(d.display_y);
  s->dis = d.disabled;
  s->d24 = d.depth24;
  if (g_frontend.gl_active && d.width != 0 && d.height != 0) {
    s->rect_dirty = present_rect_dirty(d.display_x, d.display_y, d.width, d.height);
  }
  s->gp0 = gpu_gp0_write_count();
  CdromStatusSnapshot cd{};
  cdrom_status_snapshot(&cd);
  s->cd_pend = cd.pending_active;
  s->cd_cmd = cd.pending_cmd;
  s->cd_dly = cd.pending_due_in;
  s->cd_read = cd.reading;
  s->cd_rdly = cd.read_delay;
  s->cd_xa = cdrom_xa_stream_active();
  s->cd_wait = cdrom_savestate_boost_busy() ? 1 : 0;
  s->cd_boost = cdrom_savestate_boost_frames();
  const IrqStats st = irq_stats();
  s->exc = st.in_exception ? 1 : 0;
  s->cool = static_cast<int32_t>(st.holdoff_left);
  s->cycles = timing_now();
  s->host_counter = SDL_GetPerformanceCounter();
  s->host_freq = SDL_GetPerformanceFrequency();
  irq_delivery_counts(s->chk);
  overlay_irq_check_counters(s->ci);
  vsync_hle_totals(&s->hz_n, &s->hz_cyc);
}

// Samples are taken through this pointer, so a replacement reader can feed the probe without a
// running machine.
void (*g_reader)(PostLoadProbeSample*) = read_live;

// Address 0 means nothing known and is ignored. Counts stop at the 32-bit maximum instead of
// wrapping. Once eight addresses are held, a ninth is dropped, while those already listed go on
// counting.
void list_add(PcList* list, uint32_t pc) {
  if (pc == 0) return;
  for (int i = 0; i < list->n; ++i) {
    if (list->items[i].pc == pc) {
      if (list->items[i].count != 0xFFFFFFFFu) ++list->items[i].count;
      return;
    }
  }
  if (list->n < 8) list->items[list->n++] = PcCount{pc, 1};
}

void list_print(const char* name, const PcList& list, const char* tag) {
  if (list.n == 0) return;
  std::fprintf(stderr, "post_load_probe %s (%s):", name, tag);
  // The two escaped bytes are the UTF-8 multiplication sign, so an address seen five times ends in
  // "×5".
  for (int i = 0; i < list.n; ++i) std::fprintf(stderr, " 0x%08X\xC3\x97%u", list.items[i].pc, list.items[i].count);
  std::fprintf(stderr, "\n");
}

void lists_print(const char* tag) {
  list_print("stall_pcs", g_probe.stall_pcs, tag);
  list_print("live_pcs", g_probe.live_pcs, tag);
}

// The environment is consulted once and the answer kept. Only the first character counts: "1" and
// "10" enable the probe, "yes" does not.
bool probe_enabled() {
  if (g_probe.enabled < 0) {
    const char* v = std::getenv("PSX_POST_LOAD_PROBE");
    g_probe.enabled = v != nullptr && v[0] == '1' ? 1 : 0;
  }
  return g_probe.enabled == 1;
}

using ull = unsigned long long;

}  // namespace

void post_load_probe_set_reader(void (*reader)(PostLoadProbeSample* out)) { g_reader = reader ? reader : read_live; }

// Clears the whole probe, which also stops one that is running. A value of 1 enables it, a
// negative one makes the next arming read the environment again, and others disable it.
void post_load_probe_set_enabled(int32_t enabled) {
  g_probe = Probe{};
  g_probe.enabled = enabled;
}

bool post_load_probe_active() { return g_probe.active; }

// Arming during a run starts over with a fresh baseline and empty lists; when disabled it cancels
// the steps still left.
void post_load_probe_arm() {
  Probe& p = g_probe;
  if (!probe_enabled()) {
    p.remaining = 0;
    p.active = false;
    return;
  }
  g_reader(&p.base);
  for (uint64_t& t : p.totals) t = 0;
  p.step = 0;
  p.in_stall = false;
  p.stall_vblanks = 0;
  p.stall_pcs = PcList{};
  p.live_pcs = PcList{};
  p.remaining = kSteps;
  p.active = true;
  // Presenter counts have no baseline to subtract, so they are reset here to keep activity from
  // before the arming out of the first step.
  if (g_frontend.gl_active) present_probe_reset();
  std::fprintf(stderr,
               "savestate: post_load_probe armed (300 vblanks; PSX_POST_LOAD_PROBE=1; live_pc/ci/adv diag on)\n");
}

// `turbo` and `reached` are only printed and do not affect the probe.
void post_load_probe_step(int32_t turbo, int32_t reached) {
  Probe& p = g_probe;
  if (p.remaining < 1) return;
  ++p.step;
  --p.remaining;
  PostLoadProbeSample s{};
  g_reader(&s);
  const PostLoadProbeSample& b = p.base;
  p.totals[0] += s.skip;
  p.totals[1] += s.swap;
  p.totals[2] += s.dirty_marks;
  // Counters are turned into the change since the last step: 1000 GP0 writes before and 1250 now
  // give 250.
  const uint64_t gp0 = s.gp0 - b.gp0;
  p.totals[3] += gp0;
  uint64_t vb[3], dirty[4], chk[6], ci[6];
  for (int i = 0; i < 3; ++i) vb[i] = s.vb[i] - b.vb[i];
  for (int i = 0; i < 4; ++i) dirty[i] = s.dirty[i] - b.dirty[i];
  for (int i = 0; i < 6; ++i) chk[i] = s.chk[i] - b.chk[i], ci[i] = s.ci[i] - b.ci[i];
  // A counter frequency of 0 would divide by zero, so it yields 0 ms. At 10,000,000 ticks a
  // second, 166,667 ticks give 16.67 ms.
  const double host_ms =
      s.host_freq == 0 ? 0.0 : static_cast<double>(s.host_counter - b.host_counter) * 1000.0 / s.host_freq;
  const uint64_t cyc = s.cycles - b.cycles;
  const uint64_t adv_n = s.adv_n - b.adv_n, adv_sum = s.adv_sum - b.adv_sum, adv_svc = s.adv_svc - b.adv_svc;
  const uint64_t idle_n = s.idle_n - b.idle_n, idle_cyc = s.idle_cyc - b.idle_cyc;
  const uint64_t hz_n = s.hz_n - b.hz_n, hz_cyc = s.hz_cyc - b.hz_cyc;
  // `b` refers to `p.base`, so every difference has to be computed above this line; below it, both
  // samples are the same.
  p.base = s;

  if (gp0 == 0) {
    ++p.stall_vblanks;
    p.in_stall = true;
    // The interrupt address is preferred and the resume address stands in when it is 0. A stalled
    // step can thus add two entries to this list, and counts may exceed the number of stalled
    // vblanks.
    list_add(&p.stall_pcs, s.irq_pc != 0 ? s.irq_pc : s.resume);
    list_add(&p.stall_pcs, s.func);
    list_add(&p.live_pcs, s.live);
  } else if (p.in_stall) {
    std::fprintf(stderr,
                 "post_load_probe STALL_END at #%d after %d vblanks (irq_pc=0x%08X resume=0x%08X func=0x%08X "
                 "live=0x%08X ra=0x%08X unit=%d disp=%d)\n",
                 p.step, p.stall_vblanks, s.irq_pc, s.resume, s.func, s.live, s.ra, s.unit, s.disp);
    lists_print("end");
    p.in_stall = false;
    p.stall_vblanks = 0;
    p.stall_pcs = PcList{};
    p.live_pcs = PcList{};
  }
  // Stalled steps are always printed; otherwise the first 32, every fifteenth and the last one
  // are. With drawing going on, steps 33 to 44 stay silent and step 45 prints.
  const bool print = gp0 == 0 || p.step <= 32 || p.step % 15 == 0 || p.remaining == 0;
  if (print) {
    // `iec` and `im2` are bits 0 and 10 of the printed `sr`, so 0x401 shows both as 1. The order
    // of the arguments must follow the format string exactly.
    std::fprintf(stderr,
                 "post_load_probe #%d: live=0x%08X ra=0x%08X irq_pc=0x%08X resume=0x%08X func=0x%08X store=0x%08X "
                 "idle=0x%08X unit=%d disp=%d turbo=%d reached=%d swap=%llu skip=%llu dirty_marks=%llu force=%d "
                 "rect_dirty=%d fb=%ux%u@(%u,%u) dis=%d d24=%d gp0=%llu cd(pend=%d cmd=0x%02X dly=%d read=%d rdly=%d "
                 "xa=%d wait=%d boost=%d) exc=%d cool=%d istat=0x%X imask=0x%X vb(r=%llu d=%llu a=%llu) tcb=0x%08X "
                 "gp9f8=%d gpA48=%d dirty_blks=%llu dins=%llu dpump=%llu stores=%llu sr=0x%08X iec=%d im2=%d "
                 "cause=0x%08X cyc=%llu host_ms=%.2f chk(e=%llu fsr=%llu fn=%llu mid=%llu eval=%llu irq=%llu) "
                 "ci(unit=%llu supp=%llu none=%llu sr=%llu deliv=%llu enter=%llu) adv(n=%llu sum=%llu max=%u "
                 "svc=%llu) idle_skip(n=%llu cyc=%llu) hz(n=%llu cyc=%llu)\n",
                 p.step, s.live, s.ra, s.irq_pc, s.resume, s.func, s.store, s.idle, s.unit, s.disp, turbo, reached,
                 (ull)s.swap, (ull)s.skip, (ull)s.dirty_marks, s.force, s.rect_dirty, s.fb_w, s.fb_h, s.fb_x, s.fb_y,
                 s.dis, s.d24, (ull)gp0, s.cd_pend, s.cd_cmd & 0xFF, s.cd_dly, s.cd_read, s.cd_rdly, s.cd_xa, s.cd_wait,
                 s.cd_boost, s.exc, s.cool, s.istat, s.imask, (ull)vb[0], (ull)vb[1], (ull)vb[2], s.tcb,
                 static_cast<int32_t>(s.gp9f8), static_cast<int32_t>(s.gpA48), (ull)dirty[0], (ull)dirty[1],
                 (ull)dirty[2], (ull)dirty[3], s.sr, static_cast<int>(s.sr & 1), (s.sr & 0x400) != 0 ? 1 : 0, s.cause,
                 (ull)cyc, host_ms, (ull)chk[0], (ull)chk[1], (ull)chk[2], (ull)chk[3], (ull)chk[4], (ull)chk[5],
                 (ull)ci[0], (ull)ci[1], (ull)ci[2], (ull)ci[3], (ull)ci[4], (ull)ci[5], (ull)adv_n, (ull)adv_sum,
                 s.adv_max, (ull)adv_svc, (ull)idle_n, (ull)idle_cyc, (ull)hz_n, (ull)hz_cyc);
  }
  if (p.remaining == 0) {
    // A stall still open at the last step never reaches the STALL_END branch, so its lists are
    // printed here.
    if (p.in_stall) lists_print("done-still-stalled");
    p.active = false;
    std::fprintf(stderr, "post_load_probe DONE: n=%d swap_tot=%llu skip_tot=%llu dirty_tot=%llu gp0_tot=%llu\n", p.step,
                 (ull)p.totals[1], (ull)p.totals[0], (ull)p.totals[2], (ull)p.totals[3]);
  }
}
