// Guest CPU speed multiplier: with m > 1 each cycle that guest instructions charge counts as 1/m, while
// VBlank, timers, CD-ROM, SPU and DMA keep the unscaled clock. A hold and up to eight guest-RAM conditions
// can gate it.
#pragma once

#include <cstdint>

struct CycleScale {
  uint32_t configured;
  uint32_t effective;
  uint32_t step;       // 16.16 cost of one charged cycle
  uint32_t remainder;  // fraction carried between scaled charges (16 bits)
  bool hold;
  bool override_set;
  uint32_t condition_count;
  uint32_t cond_address[8];
  uint32_t cond_size[8];
  uint32_t cond_mask[8];
  uint32_t cond_value[8];
  bool conditions_met;
  uint32_t (*probe)(uint32_t address, uint32_t size);
};
extern CycleScale cycle_scale;

void cycle_scale_set(uint32_t m);
void cycle_scale_hold(bool hold);
int cycle_scale_override(bool flag);
void cycle_scale_set_probe(uint32_t (*probe)(uint32_t address, uint32_t size));
bool cycle_scale_add_condition(uint32_t address, uint32_t size, uint32_t mask, uint32_t value);
void cycle_scale_clear_conditions();
void cycle_scale_eval();
uint32_t cycle_scale_get();
uint32_t cycle_scale_effective();

struct CycleScaleRecord {
  uint32_t remainder;
  uint32_t override_set;
  uint32_t conditions_met;
};
void cycle_scale_save(CycleScaleRecord* out);
void cycle_scale_restore(const CycleScaleRecord& record);
// Scales `n` charged cycles by the step, carrying the fraction; returns the whole cycles to charge.
uint32_t cycle_scale_apply(uint32_t n);
// Back to power-on: m = 1, no hold, override or conditions.
void cycle_scale_reset();

// Save-state chunk 19 (written only when the configured multiplier is not 1).
constexpr uint32_t CYCLE_SCALE_STATE_SIZE = 12;
void cycle_scale_state_save(uint8_t* out);
bool cycle_scale_state_load(const uint8_t* blob, uint32_t size);
