// The model of the host display's refresh grid over the guest's frame grid, the blend-phase counter of the
// temporal-blend presenter and its new-frame test: pure arithmetic shared by the host frame loop and the
// renderer. Nothing here allocates, locks or logs. Times are ticks of a high-resolution counter.
#pragma once

#include <cstdint>

struct PacingModel {
  double next_guest_frame;
  double next_present_slot;
  double frame_start;
  double frame_end;
  double host_interval;
  double blend_from;
  double blend_to;
};

void pacing_model_reset(PacingModel* model);
bool pacing_model_update(PacingModel* model, uint64_t now, uint64_t frequency, double guest_hz, double host_hz,
                         double blend_from, double blend_to);
bool pacing_model_begin_frame(PacingModel* model, uint64_t now, uint64_t frequency, double guest_hz,
                              double host_hz);
bool pacing_model_next_slot(PacingModel* model, uint64_t now, uint64_t* present_time, float* blend);
bool pacing_model_due_slot(PacingModel* model, uint64_t now, double limit, uint64_t* slot_time);
void pacing_model_skip_slot(PacingModel* model);
uint64_t pacing_model_frame_end(const PacingModel* model);

struct BlendPhase {
  uint32_t count;
  uint32_t period;
  uint32_t frames;
};

void blend_phase_reset(BlendPhase* phase);
uint32_t blend_phase_step(BlendPhase* phase, bool new_frame, double* out_phase, double* out_next_phase);

bool present_config_changed(bool changed_a, bool changed_b, bool changed_c, int current_a, int previous_a,
                            int current_b, int previous_b);
