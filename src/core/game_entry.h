// The function-entry hook that the BIOS dispatch unit runs for every address it dispatches, and the
// game-entry milestone: the moment the game's own executable starts, when the runtime cleans up after the
// BIOS boot. Rules that only make sense for a running game (store suppression, shell shortcuts) wait for it.
#pragma once

#include <cstdint>

struct CpuContext;

void guest_function_entry_hook(CpuContext* ctx, uint32_t target);
uint32_t trace_frame_number();
uint64_t trace_cycle_now();

void game_entry_arm(uint32_t entry);
bool game_entry_reached();
// The same answer for the bus's store path, without a call.
extern bool game_entry_reached_flag;
inline bool game_entry_reached_now() { return game_entry_reached_flag; }
void game_entry_set_reached(bool reached);
void game_entry_check(CpuContext* ctx, uint32_t target);
void game_entry_complete(CpuContext* ctx);

// The function trace (debug-port commands and "PSX_FNTRACE_ARM").
void fntrace_add_target(int32_t value);
void fntrace_clear_targets();
uint32_t fntrace_armed_count();
uint32_t fntrace_armed_get(uint32_t index);
bool fntrace_all();
void fntrace_reset();
uint64_t fntrace_sequence();
void fntrace_arm_from_env(const char* name);
// Records of the function trace: {frame, target, r31, r4, r5, r6, r7, r19, r29}.
const uint32_t* fntrace_record(uint64_t sequence);
bool trace_freeze_flag();
void trace_freeze_set(bool frozen);

// Call-history ring (128 records) and stack-change ring (512 records).
struct CallHistoryRecord {
  uint64_t cycle;
  uint32_t target, r31, r29;
};
struct StackChangeRecord {
  uint64_t sequence, cycle;
  uint32_t previous_r29, new_r29, target, r31, tcb, frame;
};
const CallHistoryRecord* call_history_ring(uint64_t* total);
const StackChangeRecord* stack_change_ring(uint64_t* total);
