// Budgeted and counted runs (device time suspended while guest code runs against a cycle budget) and the
// lockstep shadow clock.
#include "core/cycle_scale.h"
#include "core/lockstep.h"
#include "core/timing.h"
#include "core/render_pass_guard.h"

namespace {

// The accumulator is saved both as a pointer and as the value behind it, because begin() zeroes
// that word right after this copy; with none installed the value is 0.
void fill(SchedulerSnapshot* s) {
  const CycleClock& c = cycle_clock;
  s->cycle = c.cycle;
  s->deadline = c.deadline;
  s->poll_deadline = c.poll_deadline;
  s->batch = c.batch;
  s->batch_threshold = c.batch_threshold;
  s->external_accumulator = c.external_accumulator;
  s->accumulator_value = c.external_accumulator ? *c.external_accumulator : 0;
  s->events_running = c.events_running ? 1 : 0;
  s->code_depth = static_cast<uint32_t>(c.code_depth);
  s->scale_remainder = cycle_scale.remainder;
  s->scale_override = cycle_scale.override_set ? 1 : 0;
  s->scale_conditions_met = cycle_scale.conditions_met ? 1 : 0;
}

// Cycles still waiting in the batch or the accumulator are set aside in the snapshot, not
// committed, so the run starts counting from the bare clock. A null snapshot or a run already
// active is refused before anything changes.
bool begin(SchedulerSnapshot* s, uint64_t budget) {
  CycleClock& c = cycle_clock;
  if (!s || c.budget_active) return false;
  fill(s);
  c.batch = 0;
  c.batch_threshold = 0;
  if (c.external_accumulator) *c.external_accumulator = 0;
  c.external_accumulator = nullptr;
  c.events_running = false;
  c.budget_start = c.cycle;
  c.budget_cycles = budget;
  c.budget_active = true;
  c.read_holds |= TIMING_HOLD_BUDGET;
  // The budget is tested when the clock reaches this deadline, not on each charge, so a run can
  // pass its budget before that is noticed. A budget of 0 never runs out.
  c.deadline = c.cycle + TIMING_DEADLINE_CAP;
  c.poll_deadline = 0;
  c.read_holds &= ~TIMING_HOLD_POLL;
  timing_devices_changed();
  timing_refresh_charge_path();
  return true;
}

// The clock and its deadlines as they were when the run began.
void restore_clock(const SchedulerSnapshot* s) {
  CycleClock& c = cycle_clock;
  c.cycle = s->cycle;
  c.deadline = s->deadline;
  c.device_deadline = 0;  // the devices moved meanwhile: the next deadline takes a full step
  timing_devices_changed();
  c.poll_deadline = s->poll_deadline;
  // begin() cleared this hold along with the poll deadline, so it is derived again from the
  // restored value.
  timing_hold(TIMING_HOLD_POLL, c.poll_deadline != 0);
}

void restore_charge_state(const SchedulerSnapshot* s) {
  CycleClock& c = cycle_clock;
  c.batch = s->batch;
  c.batch_threshold = s->batch_threshold;
  c.external_accumulator = s->external_accumulator;
  if (c.external_accumulator) *c.external_accumulator = s->accumulator_value;
  c.events_running = s->events_running != 0;
  c.code_depth = static_cast<int32_t>(s->code_depth);
}

}  // namespace

// When the budget is found exceeded, budget_test() clears the callback before calling it, so it
// fires at most once per run, and the run stays active until timing_budget_end().
bool timing_budget_begin(SchedulerSnapshot* snapshot, uint64_t budget, void (*callback)(uint64_t)) {
  if (!begin(snapshot, budget)) return false;
  cycle_clock.budget_callback = callback;
  cycle_clock.budget_counted = 0;
  render_pass_set_active(true);
  return true;
}

void timing_budget_end(const SchedulerSnapshot* snapshot) {
  CycleClock& c = cycle_clock;
  c.budget_active = false;
  c.read_holds &= ~TIMING_HOLD_BUDGET;
  render_pass_set_active(false);
  c.budget_callback = nullptr;
  c.budget_cycles = 0;
  if (snapshot) {
    restore_clock(snapshot);
    restore_charge_state(snapshot);
    cycle_scale_restore(CycleScaleRecord{snapshot->scale_remainder, snapshot->scale_override,
                                         snapshot->scale_conditions_met});
  }
  // Comes last because the charge path depends on the accumulator, the events flag and the cycle
  // scale restored above.
  timing_refresh_charge_path();
}

bool timing_count_begin(SchedulerSnapshot* snapshot, uint64_t budget) {
  if (!begin(snapshot, budget)) return false;
  cycle_clock.budget_counted = 1;
  cycle_clock.budget_exhausted = 0;
  return true;
}

// Open batch cycles count too: a start at 1000, a clock at 1500 and a batch of 20 give 520.
uint64_t timing_count_elapsed() {
  const CycleClock& c = cycle_clock;
  if (!c.budget_counted) return 0;
  return c.cycle + c.batch - c.budget_start;
}

bool timing_count_end(const SchedulerSnapshot* snapshot) {
  CycleClock& c = cycle_clock;
  const bool exhausted = c.budget_exhausted != 0;
  c.budget_active = false;
  c.read_holds &= ~TIMING_HOLD_BUDGET;
  c.budget_counted = 0;
  c.budget_exhausted = 0;
  c.budget_cycles = 0;
  if (!snapshot) {
    timing_refresh_charge_path();
    return false;
  }
  // An exhausted run keeps the time it reached, and budget_test() has already zeroed its deadline
  // so that the next charge runs the device events.
  if (!exhausted) {
    restore_clock(snapshot);
  }
  restore_charge_state(snapshot);
  timing_refresh_charge_path();
  return !exhausted;
}

// Replayed charges move the clock only while a shadow is active. Nesting is refused because there
// is one slot for the saved cycle.
bool timing_shadow_begin(uint64_t shadow_cycle) {
  CycleClock& c = cycle_clock;
  if (!lockstep_replay_active() || c.shadow_active) return false;
  c.shadow_saved_cycle = c.cycle;
  c.cycle = shadow_cycle;
  c.shadow_active = true;
  timing_devices_changed();
  return true;
}

// A shadow begun at 300 and charged 40 returns 340 and puts the saved cycle back; with no shadow
// active this just reads the clock.
uint64_t timing_shadow_end() {
  CycleClock& c = cycle_clock;
  const uint64_t v = c.cycle;
  if (c.shadow_active) {
    c.cycle = c.shadow_saved_cycle;
    c.shadow_active = false;
    timing_devices_changed();
  }
  return v;
}
