/*
 * Does the bookkeeping due when a guest function is entered: it logs the call, notes large
 * stack-pointer jumps, watches for the game's entry and appends to the function trace if the
 * target is selected. Reaching the armed entry runs a one-time completion that ends by writing any
 * queued save. The rings and filters are shared globals, which the accessors at the end expose to
 * diagnostics.
 */
#include <cctype>
#include <cstdlib>

#include "base/trace_ring.h"
#include "core/bus.h"
#include "core/code_validity.h"
#include "core/cpu_context.h"
#include "core/device_notices.h"
#include "core/game_entry.h"
#include "core/game_lookups.h"
#include "core/guest_dispatch.h"
#include "core/mod_hooks.h"
#include "core/savestate_requests.h"
#include "core/timing.h"
#include "core/trace_rings.h"
#include "core/translation_hooks.h"
#include "platform/env_switch.h"

namespace {

// One record of the function trace: {frame, target, r31, r4, r5, r6, r7, r19, r29}.
struct FnTraceRecord {
  uint32_t words[9];
};

TraceRing<CallHistoryRecord, 128> g_calls;
TraceRing<StackChangeRecord, 512> g_stack;
// Stack pointer at the last jump, not at the last call; 0 means none seen yet.
uint32_t g_last_r29 = 0;

uint32_t g_targets[32];
uint32_t g_target_count = 0;
bool g_all = false;
// -1 until the environment has been read, then 0 or 1.
int g_env_all = -1;
TraceRing<FnTraceRecord, (1u << 22)> g_trace;  // 144 MiB of zero pages, touched only while tracing
bool g_freeze = false;

// Physical address; 0 means no entry is awaited.
uint32_t g_armed_entry = 0;
uint64_t g_last_flattened = 0;

bool env_all() {
  if (g_env_all < 0) {
    g_env_all = env_set_not_zero("PSX_FNTRACE_ALL") ? 1 : 0;
  }
  return g_env_all > 0;
}

// Targets compare exactly, segment bits included, so 0x80010000 does not select 0x00010000.
bool traced(uint32_t target) {
  if (env_all() || g_all) return true;
  for (uint32_t i = 0; i < g_target_count; ++i) {
    if (g_targets[i] == target) return true;
  }
  return false;
}

void trace_append(const CpuContext* ctx, uint32_t target) {
  g_trace.push() = FnTraceRecord{{static_cast<uint32_t>(dbg_frame_counter), target, ctx->gpr[31], ctx->gpr[4],
                                  ctx->gpr[5], ctx->gpr[6], ctx->gpr[7], ctx->gpr[19], ctx->gpr[29]}};
}

}  // namespace

bool game_entry_reached_flag = false;

uint32_t trace_frame_number() { return static_cast<uint32_t>(dbg_frame_counter); }
uint64_t trace_cycle_now() { return timing_now(); }

void guest_function_entry_hook(CpuContext* ctx, uint32_t target) {
  mod_plan_apply_at_trigger(target);
  if (parity_trace_live) parity_trace_record(0, target, ctx->gpr[31], ctx->gpr[29], target, parity_trace_peek, nullptr);
  g_calls.push() = CallHistoryRecord{timing_now(), target, ctx->gpr[31], ctx->gpr[29]};
  const uint32_t r29 = ctx->gpr[29];
  // True when the upper halves differ: 0x801FFF00 to 0x801FFE00 passes unnoticed, 0x801FFF00 to
  // 0x80100000 is recorded. A small step over a 64 KiB boundary counts too.
  if ((r29 ^ g_last_r29) > 0xFFFFu) {
    if (g_last_r29 != 0) {
      // Word 0x108 holds the BIOS kernel's process block pointer, and that block's first word the
      // current thread's. A null pointer gives 0 instead of being followed.
      const uint32_t pcb = bus_read32(0x108);
      const uint32_t tcb = pcb != 0 ? bus_read32(pcb) : 0;
      const uint64_t seq = g_stack.total();
      g_stack.push() =
          StackChangeRecord{seq, timing_now(), g_last_r29, r29, target, ctx->gpr[31], tcb, trace_frame_number()};
    }
    g_last_r29 = r29;
  }
  xlate_on_text_call(ctx, target);
  // One record per change seen, however far the counter moved since the last entry.
  if (bail_flattened_count != g_last_flattened) {
    g_last_flattened = bail_flattened_count;
    bail_record(0, ctx->gpr[29], target, ctx->gpr[31]);
  }
  if (g_armed_entry != 0 && !game_entry_reached_flag) game_entry_check(ctx, target);
  // Sampled before the test below, so the call that enters the first 0x40 bytes is itself traced
  // and later ones are not, until the freeze is lifted.
  const bool frozen_before = g_freeze;
  if ((target & 0x1FFFFFFFu) < 0x40u) g_freeze = true;
  if (!frozen_before && traced(target)) trace_append(ctx, target);
}

void game_entry_arm(uint32_t entry) {
  g_armed_entry = entry & 0x1FFFFFFFu;
  game_entry_reached_flag = false;
}
bool game_entry_reached() { return game_entry_reached_flag; }
// Changes only the flag; none of the completion steps run.
void game_entry_set_reached(bool reached) { game_entry_reached_flag = reached; }

void game_entry_check(CpuContext* ctx, uint32_t target) {
  if (game_entry_reached_flag || g_armed_entry == 0) return;
  const bool at_entry = (target & 0x1FFFFFFFu) == g_armed_entry;
  // The second way in: with the guard armed, a call to another address inside the game image also
  // counts, provided game_entry_intact accepts it.
  const bool guarded = text_guard_armed() && game_image_contains(target) && game_entry_intact(target);
  if (!at_entry && !guarded) return;
  game_entry_complete(ctx);
}

// The flag rises first, so an entry check made during the steps below returns at once. The queued
// save goes last and therefore captures the state after them.
void game_entry_complete(CpuContext* ctx) {
  game_entry_reached_flag = true;
  code_dirty_clean_image();
  ram_clear_first16();
  notice_game_entry_reached();
  // A save queued for this moment (savestate_request_save_to_path) is written now.
  savestate_write_queued(ctx);
}

// -1 selects every function and 0 clears the selection. Duplicates are ignored, as are new targets
// once 32 are held.
void fntrace_add_target(int32_t value) {
  if (value == -1) {
    g_all = true;
    return;
  }
  if (value == 0) {
    fntrace_clear_targets();
    return;
  }
  const uint32_t v = static_cast<uint32_t>(value);
  for (uint32_t i = 0; i < g_target_count; ++i) {
    if (g_targets[i] == v) return;
  }
  if (g_target_count < 32) g_targets[g_target_count++] = v;
}

void fntrace_clear_targets() {
  g_target_count = 0;
  g_all = false;
}
uint32_t fntrace_armed_count() { return g_target_count; }
uint32_t fntrace_armed_get(uint32_t index) { return index < g_target_count ? g_targets[index] : 0; }
// Reports only the flag set here, not the environment's switch.
bool fntrace_all() { return g_all; }
void fntrace_reset() { g_trace.reset(); }
uint64_t fntrace_sequence() { return g_trace.total(); }
// Null when the ring has no such record; otherwise the words may be overwritten as tracing
// continues.
const uint32_t* fntrace_record(uint64_t sequence) {
  const FnTraceRecord* r = g_trace.at(sequence);
  return r != nullptr ? r->words : nullptr;
}
bool trace_freeze_flag() { return g_freeze; }
void trace_freeze_set(bool frozen) { g_freeze = frozen; }

// Accepts numbers and the word "all" in either case, separated by blanks, commas or semicolons.
// Items act in order, so a 0 clears what came before it.
void fntrace_arm_from_env(const char* name) {
  const char* v = name ? std::getenv(name) : nullptr;
  if (v == nullptr) return;
  auto is_sep = [](char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ',' || c == ';'; };
  const char* s = v;
  while (*s) {
    while (*s && is_sep(*s)) ++s;
    if (!*s) break;
    // Each test stops at the terminator, so a short last word is not read past its end.
    if (std::tolower(static_cast<unsigned char>(s[0])) == 'a' && std::tolower(static_cast<unsigned char>(s[1])) == 'l' &&
        std::tolower(static_cast<unsigned char>(s[2])) == 'l' && (s[3] == '\0' || is_sep(s[3]))) {
      g_all = true;
      s += 3;
      continue;
    }
    char* end = nullptr;
    const long long n = std::strtoll(s, &end, 0);
    if (end == s) {
      while (*s && !is_sep(*s)) ++s;
      continue;
    }
    // Going through uint32_t keeps the bits of addresses such as 0x80010000, which exceed the
    // int32_t range.
    fntrace_add_target(static_cast<int32_t>(static_cast<uint32_t>(n)));
    s = end;
  }
}

// Hands out the raw storage; the total tells the reader how far writing has got.
const CallHistoryRecord* call_history_ring(uint64_t* total) {
  if (total) *total = g_calls.total();
  return g_calls.data();
}
const StackChangeRecord* stack_change_ring(uint64_t* total) {
  if (total) *total = g_stack.total();
  return g_stack.data();
}
