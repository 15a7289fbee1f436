// The packed arguments of gen::sync, the one call that stores a block's fast-form load-delay state into the
// context where the block leaves that form. The translator packs them (tools/translate/delay_sim.cpp) and the
// runtime unpacks them (guest/generated_steps.cpp), both through these forms. They live in the core, beside the
// load-delay model they describe, because the translator sees the core but not the generated-code contract:
// - `zeros`: the registers (0-31) whose countdowns become 0, one bit each;
// - `sets`: up to four countdowns that become another value, one byte each from the low one (register in bits
//   0-4, value 1-7 in bits 5-7; a zero byte is none);
// - `sink`: the sink's countdown, SYNC_SINK_KEEP for unchanged, SYNC_SINK_PENDING for the pending countdown as
//   it stands, else the value (0-255);
// - `fields`: tick_reg, last_load_reg, pending_load_reg and pending_load_countdown, one byte each from the low
//   one, SYNC_FIELD_KEEP for unchanged.
#pragma once

#include <cstdint>

namespace gen {

constexpr uint32_t SYNC_SETS = 4;
constexpr uint32_t SYNC_SET_MAX = 7;
constexpr uint32_t SYNC_SINK_KEEP = 0xFFFFu, SYNC_SINK_PENDING = 0x100u;
constexpr uint32_t SYNC_FIELD_KEEP = 0xFFu;
enum SyncField : uint32_t { SYNC_TICK = 0, SYNC_LAST = 1, SYNC_PENDING = 2, SYNC_PENDING_COUNTDOWN = 3 };

// Slot `slot` (below SYNC_SETS) of `sets`: register `reg`'s countdown becomes `value` (1 to SYNC_SET_MAX).
constexpr uint32_t sync_set(uint32_t slot, uint32_t reg, uint32_t value) { return (reg | value << 5) << (8 * slot); }
constexpr uint32_t sync_set_reg(uint32_t byte) { return byte & 31u; }
constexpr uint32_t sync_set_value(uint32_t byte) { return (byte >> 5) & 7u; }

// The four fields, each a value below SYNC_FIELD_KEEP or SYNC_FIELD_KEEP.
constexpr uint32_t sync_fields(uint32_t tick, uint32_t last, uint32_t pending, uint32_t pending_countdown) {
  return tick | last << 8 | pending << 16 | pending_countdown << 24;
}
constexpr uint32_t sync_field(uint32_t fields, SyncField which) { return (fields >> (8 * which)) & 0xFFu; }

// The wait cycles of the device registers that a loop body's word load reads without leaving its fast form
// (gen::ldv): the translator works the load's device way out with them, and the runtime takes that way only for
// a register with those.
constexpr uint32_t DEVICE_WORD_WAIT = 1;
// The same for a byte load: the drive's registers, the byte registers a loop polls (its status, and its interrupt
// flag or enable register by the index), answer with six.
constexpr uint32_t DEVICE_BYTE_WAIT = 6;

}  // namespace gen
