// [timing]: the guest speed multiplier, its mod gate and its guest-RAM conditions.
#include "config/config_values.h"
#include "config/runtime_options_read.h"

namespace {

// Turns the [timing] table into the cycle-scale members of RuntimeOptions, leaving them alone
// where the table or a key is absent. Each gate entry passes through read_condition, which fetches
// its numbers with cycle_scale_condition_field. The first bad value raises an error, and members
// stored before it stay changed.
constexpr size_t kMaxConditions = 8;

CycleScaleCondition read_condition(const toml::value& item) {
  CycleScaleCondition c;
  c.addr = cycle_scale_condition_field(item, "addr");
  c.value = cycle_scale_condition_field(item, "value");
  if (config_has(item, "size")) c.size = cycle_scale_condition_field(item, "size");
  if (config_has(item, "mask")) c.mask = cycle_scale_condition_field(item, "mask");
  const bool size_ok = c.size == 1 || c.size == 2 || c.size == 4;
  // The size test comes first because size - 1 is an alignment mask only for a power of two. With
  // size 4 the mask is 3, so 0x80097002 is refused and 0x80097000 passes. The other constant
  // refuses any address with one of bits 23 to 28 set; the top three bits are ignored.
  if (!size_ok || (c.addr & (0x1F800000u | (c.size - 1))) != 0) {
    config_fail("[timing] guest_cycle_scale_gate: addr must be an aligned main-RAM address and size 1, 2 or 4");
  }
  return c;
}

}  // namespace

uint32_t cycle_scale_condition_field(const toml::value& table, const char* key) {
  const int64_t v = config_int(table, key);
  // Checked while still 64 bits wide, since the cast below would turn 0x100000000 into 0.
  if (!config_in_range_u64(v, 0, 0xFFFFFFFFull)) {
    config_fail("[timing] guest_cycle_scale_gate: {} must be 0..0xFFFFFFFF", key);
  }
  return static_cast<uint32_t>(v);
}

void timing_options_read(RuntimeOptions& o, const toml::value& root) {
  if (!config_has(root, "timing")) return;
  const toml::value& t = config_at(root, "timing");
  if (config_has(t, "guest_cycle_scale")) {
    const int64_t scale = config_int(t, "guest_cycle_scale");
    if (!config_in_range_u64(scale, 1, 64)) {
      config_fail("[timing] guest_cycle_scale must be 1..64");
    }
    o.guest_cycle_scale = static_cast<int32_t>(scale);
  }
  config_read_bool(t, "guest_cycle_scale_gated", o.guest_cycle_scale_gated);
  if (config_has(t, "guest_cycle_scale_gate")) {
    const toml::value& gate = config_at(t, "guest_cycle_scale_gate");
    if (gate.is_array()) {
      const toml::array& items = gate.as_array();
      // Counted before anything is appended, so an overlong list adds no condition. The message
      // spells out the 8 and must change with the constant.
      if (items.size() > kMaxConditions) {
        config_fail("[timing] guest_cycle_scale_gate: at most 8 predicates");
      }
      for (const toml::value& item : items) {
        o.guest_cycle_scale_gate.push_back(read_condition(item));
      }
    } else {
      // A lone table without array brackets counts as one condition.
      o.guest_cycle_scale_gate.push_back(read_condition(gate));
    }
  }
}
