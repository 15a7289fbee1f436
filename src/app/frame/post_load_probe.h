// The post-load probe: after a save-state load with "PSX_POST_LOAD_PROBE" starting with "1", one line per host
// frame for 300 frames on standard error, saying where the guest is and what the devices and the presenter did,
// so that a stall after a load can be diagnosed. Main thread only.
#pragma once

#include <cstdint>

// What one step reads. Counters marked "running" are totals since start-up; the probe prints their change
// since the previous step. Where the runtime keeps no such counter the value stays 0.
struct PostLoadProbeSample {
  uint32_t live, ra, irq_pc, resume, func, store, idle;
  int32_t unit, disp;
  uint64_t swap, skip, dirty_marks;
  int32_t force, rect_dirty;
  uint32_t fb_w, fb_h, fb_x, fb_y;
  int32_t dis, d24;
  uint64_t gp0;  // running
  int32_t cd_pend, cd_cmd, cd_dly, cd_read, cd_rdly, cd_xa, cd_wait, cd_boost;
  int32_t exc, cool;
  uint32_t istat, imask;
  uint64_t vb[3];  // running: raised by the pacer, delivered, third counter
  uint32_t tcb, gp9f8, gpA48;
  uint64_t dirty[4];  // running: blocks, instructions, pump, stores
  uint32_t sr, cause;
  uint64_t cycles;                   // running guest cycle clock
  uint64_t host_counter, host_freq;  // performance counter and its ticks per second
  uint64_t chk[6], ci[6];            // running
  uint64_t adv_n, adv_sum, adv_svc;  // running
  uint32_t adv_max;
  uint64_t idle_n, idle_cyc, hz_n, hz_cyc;  // running
};

// Arms the probe after a load when the switch is on (read once): baselines taken, 300 steps, the armed line.
void post_load_probe_arm();
// One step per host frame: `turbo` is the frame's fast-loading flag, `reached` whether it presented.
void post_load_probe_step(int32_t turbo, int32_t reached);
bool post_load_probe_active();

// Where steps read their sample (the live runtime by default; null restores it) and the switch (tests; -1
// reads "PSX_POST_LOAD_PROBE" again).
void post_load_probe_set_reader(void (*reader)(PostLoadProbeSample* out));
void post_load_probe_set_enabled(int32_t enabled);
