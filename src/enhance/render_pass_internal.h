// The runner's single state, shared by the pass runner, its guards, the stereo pair runner and the pass service.
#pragma once

#include <csetjmp>
#include <cstdint>

#include "core/timing.h"
#include "enhance/render_pass.h"

struct PassRunner {
  bool planned = false;           // a plan was made and no pass has begun since
  uint32_t plan_frames = 2;   // the frames of the last plan
  uint64_t plan_counter = 0;  // also the stereo pair counter
  bool running = false;           // a pass body may be running (the guards act)
  bool device_read_failed = false;
  bool watchdog_fired = false;
  bool abort_armed = false;
  jmp_buf abort_point{};
  CpuContext* context = nullptr;  // the running pass's (null: none)
  bool local_view = false;
  char nesting_report[RENDER_PASS_DETAIL_CHARS] = {};
  bool disabled = false;
  int32_t dual_allow = 0;
  // Backup reuse: the last pass left VRAM as it found it, at this plan, guest cycle and guest store count.
  bool reuse_valid = false;
  uint64_t reuse_plan = 0, reuse_cycle = 0, reuse_stores = 0;
  RenderPassFailure work{};  // the attempt's failure record
  SchedulerSnapshot budget{};
  // Stereo pairs.
  bool stereo_running = false;
  uint32_t stereo_shed_run = 0;
  const char* pair_reason = nullptr;
  // Lines printed so far (each kind prints its first four).
  uint32_t device_read_lines = 0, watchdog_lines = 0, rollback_lines = 0;
};

extern PassRunner pass_runner;
extern RenderPassStats pass_stats;
extern StereoStats stereo_stats;

// Publishes the working failure record as the last failure.
void pass_publish_failure();
// A counted fault: the rolled-back line for the first four, and the switch-off at eight.
void pass_note_fault(const char* reason);
// The budgeted run's callback when the watchdog budget ran out.
void pass_watchdog_fired(uint64_t budget);
// The watchdog budget in guest cycles and the verification switch (read once).
uint64_t pass_watchdog_budget();
bool pass_verify_on();
// new = 0.1 * sample + 0.9 * old when old > 0, else the sample.
double pass_average(double old, double sample);
// Host clock readings in milliseconds.
double pass_ms_between(uint64_t from_ns, uint64_t to_ns);
