// Native overlay code as guest dispatch, the interpreter, interrupt delivery, the code guard and the GTE see it:
// guest functions the game loads at run time, compiled ahead into libraries and run natively while guest RAM
// still holds the bytes they were built from. Dispatch asks here first for every target compiled code does not
// serve; 0 means "not handled", and the interpreter runs the call. The tests on these paths read flags kept here;
// the calls behind them go through slots that overlay's start-up fills. With nothing filled no native code is
// served, no shadow run starts and a store over code notes nothing.
#pragma once

#include <cstdint>

struct CpuContext;

// Whether the library loader runs (overlay's start-up sets it); every dispatch slot is asked only then.
inline bool overlay_native_active = false;
// Raised while the interpreter runs native code for an indirect call: interrupt checks inside are its own.
inline uint32_t overlay_native_unit_depth_value = 0;
inline uint32_t overlay_native_unit_depth() { return overlay_native_unit_depth_value; }
// True while a shadow run (a native run checked against the interpreter) is in progress.
inline bool overlay_shadow_running = false;
inline bool overlay_shadow_active() { return overlay_shadow_running; }
// A request to leave native code: interrupt delivery drops it, and idle skipping waits while it stands.
inline bool overlay_escape_flag = false;
// The function-pointer log is on (read at start-up, switched by the debug port).
inline bool overlay_fp_log_on = false;
inline bool overlay_fp_log_enabled() { return overlay_fp_log_on; }

struct OverlayNativeHooks {
  int (*dispatch)(CpuContext* ctx, uint32_t target);
  int (*try_indirect)(CpuContext* ctx, uint32_t target);
  bool (*has_entry)(uint32_t address);
  uint32_t (*last_crc)(uint32_t physical, uint8_t* kind);
  void (*note_code_write)();
  int (*blacklist_self_modify)(uint32_t address, uint32_t size);
  void (*candidates_force_recheck)();
  void (*shadow_on_dispatch)();
  void (*shadow_on_unwind)(uint64_t delivery_count);
  bool (*shadow_request_escape)();
  void (*fp_capture_regs)(const CpuContext* ctx, uint32_t captured[34]);
  uint32_t (*fp_log_record)(uint32_t address, const uint32_t captured[34], const CpuContext* ctx, bool native);
  // The entry of the native function running now (0: none).
  uint32_t (*running_entry)();
  // The native call stack's depth and the entry in progress, which a render pass's checkpoint takes and puts back
  // (a pass left by its abort skips the exits that would unwind them).
  void (*get_call_state)(int* depth, uint32_t* address);
  void (*set_call_state)(int depth, uint32_t address);
};
extern OverlayNativeHooks overlay_native_hooks;

// The entry of the native function running now, for the rings that stamp it (0 while no library is active).
inline uint32_t overlay_native_running_entry() {
  return overlay_native_active ? overlay_native_hooks.running_entry() : 0;
}

// --- dispatch ---
inline int overlay_native_dispatch(CpuContext* ctx, uint32_t target) {
  return overlay_native_active ? overlay_native_hooks.dispatch(ctx, target) : 0;
}
// The interpreter's indirect calls: only targets a candidate or an unloaded library's manifest names.
inline int overlay_native_try_indirect(CpuContext* ctx, uint32_t target) {
  return overlay_native_active ? overlay_native_hooks.try_indirect(ctx, target) : 0;
}
inline bool overlay_native_has_entry(uint32_t address) {
  return overlay_native_active && overlay_native_hooks.has_entry(address);
}
// The CRC the last validation of the candidate at `physical` computed, with its state in `kind` (0: none).
inline uint32_t overlay_native_last_crc(uint32_t physical, uint8_t* kind) {
  return overlay_native_hooks.last_crc(physical, kind);
}

// --- store hooks of watched code pages, and the recheck of every candidate after a state load ---
inline void overlay_note_code_write() { overlay_native_hooks.note_code_write(); }
// The native call depth afterwards (0 with nothing filled).
inline int overlay_blacklist_self_modify(uint32_t address, uint32_t size) {
  return overlay_native_hooks.blacklist_self_modify(address, size);
}
inline void overlay_candidates_force_recheck() { overlay_native_hooks.candidates_force_recheck(); }

// --- the shadow diff ---
// Called by the top-level run loop before each dispatch, and when an exception handler unwinds.
inline void overlay_shadow_on_dispatch() { overlay_native_hooks.shadow_on_dispatch(); }
inline void overlay_shadow_on_unwind(uint64_t delivery_count) { overlay_native_hooks.shadow_on_unwind(delivery_count); }
// True while a shadow run's native half is in progress: it is asked to return at once (interrupt delivery,
// a system call), and the unwind flag is set.
inline bool overlay_shadow_request_escape() {
  return overlay_shadow_running && overlay_native_hooks.shadow_request_escape();
}

// --- the function-pointer log, asked only while overlay_fp_log_enabled() ---
// Callers capture r0-r31, HI and LO before a call and record after it; the record's output CRC (CRC-32 over
// r1-r31, HI, LO) is returned.
inline void overlay_fp_capture_regs(const CpuContext* ctx, uint32_t captured[34]) {
  overlay_native_hooks.fp_capture_regs(ctx, captured);
}
inline uint32_t overlay_fp_log_record(uint32_t address, const uint32_t captured[34], const CpuContext* ctx,
                                      bool native) {
  return overlay_native_hooks.fp_log_record(address, captured, ctx, native);
}
