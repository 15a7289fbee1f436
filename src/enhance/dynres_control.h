// Dynamic-resolution controllers: the decision side of dynamic resolution. Each controller is a plain record
// fed one sample per host frame; it returns the level (the internal scale, 1..32) it wants and never measures
// or switches anything itself. The load-based controller judges the main thread's busy share of the frame
// interval (drawing on the main thread); the render-cost controller judges the render thread's cost per frame
// and the main thread's waits on its queue. Both rest on one model: the resolution-dependent share of a cost
// grows with the level squared. Main thread only; no allocation.
#pragma once

#include <cstdint>

constexpr int kDynresMaxLevel = 32;

struct DynresLoadParams {
  double window_s, late_factor, gap_factor, gap_hold_s, busy_load;
  int32_t busy_late_frames;
  double busy_load_two_windows, down_target_load, down_interval_s;
  int32_t down_late_frames;
  double weak_drop_share, undo_delay_s, down_hold_s, down_hold_max_s, down_hold_forget_s, up_target_load,
      up_credit_s, up_after_up_s, up_after_down_s, relapse_s, level_hold_s, level_hold_max_s, level_forgive_s,
      scaled_share_start, scaled_share_rate, step_cost_start_s;
};

struct DynresCostParams {
  double window_s, budget_margin;
  int32_t over_windows;
  double over_load, queue_full_share, guest_wait_share, guest_slow_factor, guest_render_share, up_target_load,
      up_credit_s, up_after_change_s, weak_drop_share, down_hold_s, down_hold_max_s, down_hold_forget_s,
      strike_expiry_s, relapse_s, level_hold_s, level_hold_max_s, level_forgive_s, scaled_share_start,
      scaled_share_rate, gap_factor, gap_hold_s, thin_share, descent_s, descent_target_load;
};

struct DynresLoadSample {
  double interval_s, frame_s, busy_s;
  int32_t skip;
};

struct DynresCostSample {
  double interval_s, frame_s;
  int32_t rendered;
  double render_s, wait_s;
  int32_t skip;
  double gpu_s;
};

struct DynresLoadController {
  DynresLoadParams params;
  int32_t floor, ceiling, level, forced;
  double scaled_share;
  double sum_interval_s, sum_busy_s, sum_frame_s;
  int32_t frames, late_frames;
  double load, vblank_hz;
  int32_t late, has_window;
  double prev_load, skip_until, up_credit;
  int32_t up_armed;
  double last_change_at, last_down_at;
  int32_t last_change_up;
  double up_at[kDynresMaxLevel + 1], hold_until[kDynresMaxLevel + 1], hold_len[kDynresMaxLevel + 1];
  double down_hold_until, down_hold_len, last_weak_at;
  int32_t check_pending, step_from, step_to, windows_since_step, step_was_down;
  double load_before, load_predicted;
  int32_t undo_level;
  double undo_at, step_cost_s;
  uint64_t downs, ups, undos, relapses, windows, held_windows;
  const char* last_reason;
  double last_reason_at;
};

struct DynresCostController {
  DynresCostParams params;
  int32_t floor, ceiling, level, forced;
  double scaled_share;
  double sum_interval_s, sum_frame_s, sum_render_s, sum_wait_s, sum_gpu_s;
  int32_t frames, rendered;
  double load, bp_share, guest_hz, cpu_share;
  int32_t has_window, guest_bound, over, over_count;
  double skip_until, up_credit, last_change_at, last_down_at;
  double up_at[kDynresMaxLevel + 1], hold_until[kDynresMaxLevel + 1], hold_len[kDynresMaxLevel + 1];
  double down_hold_until, down_hold_len, last_weak_at;
  int32_t check_pending, step_from, step_to, windows_since_step, step_was_down;
  double load_before, load_predicted, bp_before;
  int32_t strike, strike_level;
  double strike_at;
  int32_t descent_armed, descent_used;
  double descent_until;
  uint64_t downs, ups, undos, relapses, windows, held_windows, guest_bound_windows, thin_windows, fast_downs;
  const char* last_reason;
  double last_reason_at;
};

// The cost predicted at level `to` from `cost` measured at `from` under the area model; `cost` itself when
// either level is 0 or less.
double dynres_area_predict(double scaled_share, double cost, int32_t from, int32_t to);

void dynres_load_params_default(DynresLoadParams* params);
// Clears the record, takes `params` (the defaults when null), clamps the range and the start; "start".
const char* dynres_load_reset(DynresLoadController* ctrl, const DynresLoadParams* params, int32_t floor,
                              int32_t ceiling, int32_t start);
int32_t dynres_load_update(DynresLoadController* ctrl, double now, const DynresLoadSample* sample);
void dynres_load_skip_window(DynresLoadController* ctrl, double now, double extra_s);
int32_t dynres_load_force(DynresLoadController* ctrl, int32_t level);
double dynres_load_hold_left(const DynresLoadController* ctrl, int32_t level, double now);
// Learns the measured duration of one level switch; the previous estimate (0 for a duration of 0 or less).
double dynres_note_step_cost(DynresLoadController* ctrl, double seconds);
double dynres_load_predict(const DynresLoadController* ctrl, double cost, int32_t from, int32_t to);
void dynres_load_evaluate(DynresLoadController* ctrl, double now);
void dynres_load_step_up(DynresLoadController* ctrl, double now, double load, int32_t to);
void dynres_load_step_down(DynresLoadController* ctrl, double now, double load, const char* reason);

void dynres_cost_params_default(DynresCostParams* params);
const char* dynres_cost_reset(DynresCostController* ctrl, const DynresCostParams* params, int32_t floor,
                              int32_t ceiling, int32_t start);
int32_t dynres_cost_update(DynresCostController* ctrl, double now, const DynresCostSample* sample);
void dynres_cost_skip_window(DynresCostController* ctrl, double now, double extra_s);
int32_t dynres_cost_force(DynresCostController* ctrl, int32_t level);
double dynres_cost_hold_left(const DynresCostController* ctrl, int32_t level, double now);
double dynres_cost_predict(const DynresCostController* ctrl, double cost, int32_t from, int32_t to);
void dynres_cost_arm_descent(DynresCostController* ctrl);
int32_t dynres_cost_descent_target(const DynresCostController* ctrl, double cost, int32_t level);
void dynres_cost_evaluate(DynresCostController* ctrl, double now);
void dynres_cost_step(DynresCostController* ctrl, double now, int32_t to, int32_t down, double cost,
                      double bp_share, const char* reason);
