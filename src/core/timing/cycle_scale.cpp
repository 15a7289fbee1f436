/*
 * Divides charged guest cycles by a speed multiplier, so that the guest does more work per unit of
 * its clock. The configured multiplier counts only when neither a hold nor an unmet memory
 * condition forces it to 1. The functions that change these inputs end in apply_rule, which
 * derives the fixed-point step that cycle_scale_apply uses and refreshes the timing code's charge
 * path.
 */
#include "core/cycle_scale.h"

#include "core/mod_hooks.h"
#include "core/timing.h"
#include "base/state_fields.h"

CycleScale cycle_scale{1, 1, 0x10000u, 0, false, false, 0, {}, {}, {}, {}, false, nullptr};

namespace {

void apply_rule() {
  CycleScale& s = cycle_scale;
  uint32_t eff;
  // The override lifts only the hold; unmet conditions still force 1.
  if (s.hold && !s.override_set) eff = 1;
  else if (s.condition_count > 0 && !s.conditions_met) eff = 1;
  else eff = s.configured;
  if (eff == s.effective) return;
  s.effective = eff;
  // The step is 1/eff in 16.16 fixed point, rounded to nearest: for 6, (65536 + 3) / 6 gives
  // 10923.
  s.step = eff < 2 ? 0x10000u : (0x10000u + eff / 2) / eff;
  s.remainder = 0;
  timing_refresh_charge_path();
}

template <class F> void record_fields(F& f, CycleScaleRecord& r) {
  f.u32(r.remainder);
  f.u32(r.override_set);
  f.u32(r.conditions_met);
}

}  // namespace

void cycle_scale_set(uint32_t m) {
  if (m == 0) m = 1;
  if (m > 64) m = 64;
  cycle_scale.configured = m;
  apply_rule();
}

void cycle_scale_hold(bool hold) {
  cycle_scale.hold = hold;
  apply_rule();
}

int cycle_scale_override(bool flag) {
  if (int refused = mod_writes_refused()) return refused;
  cycle_scale.override_set = flag;
  apply_rule();
  return 0;
}

void cycle_scale_set_probe(uint32_t (*probe)(uint32_t, uint32_t)) { cycle_scale.probe = probe; }

bool cycle_scale_add_condition(uint32_t address, uint32_t size, uint32_t mask, uint32_t value) {
  CycleScale& s = cycle_scale;
  if (s.condition_count >= 8 || (size != 1 && size != 2 && size != 4)) return false;
  // Refuses a misaligned address and a physical one at or above 8 MB. With size 4, 0x80100002
  // leaves bit 1 set and fails; with size 2 it passes.
  if ((address & 0x1FFFFFFFu & ((size - 1) | 0x1F800000u)) != 0) return false;
  // Size 4 stands apart because shifting a 32-bit value by 32 is undefined.
  const uint32_t width_mask = size == 4 ? 0xFFFFFFFFu : ((1u << (8 * size)) - 1);
  const uint32_t i = s.condition_count++;
  s.cond_address[i] = address & 0x1FFFFFFFu;
  s.cond_size[i] = size;
  s.cond_mask[i] = mask & width_mask;
  // Value bits outside the mask are dropped, or the comparison in cycle_scale_eval could never
  // succeed.
  s.cond_value[i] = s.cond_mask[i] & value;
  // The multiplier falls to 1 until the next evaluation finds all conditions met.
  s.conditions_met = false;
  apply_rule();
  return true;
}

void cycle_scale_clear_conditions() {
  cycle_scale.condition_count = 0;
  cycle_scale.conditions_met = false;
  apply_rule();
}

void cycle_scale_eval() {
  CycleScale& s = cycle_scale;
  if (s.condition_count == 0 || !s.probe) return;
  bool met = true;
  for (uint32_t i = 0; i < s.condition_count; ++i) {
    if ((s.probe(s.cond_address[i], s.cond_size[i]) & s.cond_mask[i]) != s.cond_value[i]) {
      met = false;
      break;
    }
  }
  if (met != s.conditions_met) {
    s.conditions_met = met;
    apply_rule();
  }
}

uint32_t cycle_scale_get() { return cycle_scale.configured; }
uint32_t cycle_scale_effective() { return cycle_scale.effective; }

void cycle_scale_save(CycleScaleRecord* out) {
  if (!out) return;
  out->remainder = cycle_scale.remainder;
  out->override_set = cycle_scale.override_set ? 1 : 0;
  out->conditions_met = cycle_scale.conditions_met ? 1 : 0;
}

void cycle_scale_restore(const CycleScaleRecord& r) {
  cycle_scale.override_set = r.override_set != 0;
  cycle_scale.conditions_met = r.conditions_met != 0;
  apply_rule();
  // Comes after apply_rule, which clears the remainder when the multiplier changes.
  cycle_scale.remainder = cycle_scale.step == 0x10000u ? 0 : (r.remainder & 0xFFFFu);
}

uint32_t cycle_scale_apply(uint32_t n) {
  CycleScale& s = cycle_scale;
  if (s.step == 0x10000u) return n;
  // The carried fraction keeps the long-run total right. At multiplier 2 the step is 0x8000:
  // charging 3 gives 0x18000, so 1 cycle and 0x8000 left over; the next 3 give 0x20000, so 2.
  const uint64_t t = static_cast<uint64_t>(n) * s.step + s.remainder;
  s.remainder = static_cast<uint32_t>(t & 0xFFFFu);
  return static_cast<uint32_t>(t >> 16);
}

void cycle_scale_reset() {
  cycle_scale = CycleScale{1, 1, 0x10000u, 0, false, false, 0, {}, {}, {}, {}, false, nullptr};
  // Called directly, since the assignment above bypasses apply_rule.
  timing_refresh_charge_path();
}

void cycle_scale_state_save(uint8_t* out) {
  CycleScaleRecord r{};
  cycle_scale_save(&r);
  StateWriter w(out, CYCLE_SCALE_STATE_SIZE);
  record_fields(w, r);
}

bool cycle_scale_state_load(const uint8_t* blob, uint32_t size) {
  if (!blob || size != CYCLE_SCALE_STATE_SIZE) return false;
  CycleScaleRecord r{};
  StateReader rd(blob, size);
  record_fields(rd, r);
  if (!rd.finish()) return false;
  cycle_scale_restore(r);
  return true;
}
