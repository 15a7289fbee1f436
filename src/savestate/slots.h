// Save-state slots and requests. Menus, hotkeys, start-up and the debug port only record a request; the
// interrupt step calls savestate_execute_pending (core/savestate_requests.h) at guest block boundaries, where the
// state is written or applied. Slot files (".pst", ".thumb", ".hdres") live in a per-BIOS folder and are replaced
// atomically.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/savestate_requests.h"

struct CpuContext;

constexpr int32_t SAVESTATE_SLOTS = 12;

// ---- requests and the boundary executor (savestate/requests.cpp) ----
bool savestate_request_save(int32_t slot);
bool savestate_request_load(int32_t slot);
bool savestate_request_save_direct(int32_t slot);
bool savestate_request_load_fresh(int32_t slot);
// Stages a copy of an in-memory state for the next load.
bool load_blob(const uint8_t* data, uint64_t size);
bool savestate_request_pending();
bool savestate_unavailable();
void savestate_set_unavailable(bool unavailable);
// Performs what is pending; a successful load resumes the guest at the loaded PC and does not return. The body
// of savestate_execute_pending, which asks it only while savestate_request_waiting is set.
void savestate_serve_pending(CpuContext* ctx, uint32_t hint);
// The status fragment of the debug port's "savestate_status" (no braces).
void savestate_status_json(char* buffer, size_t size);
bool savestate_take_load_done();
bool savestate_take_load_failed();
bool savestate_take_save_failed();
uint32_t savestate_last_resume_pc();
// Queues a save to `path`, written when the game reaches its entry milestone (savestate_write_queued, whose
// body is savestate_serve_queued).
void savestate_request_save_to_path(const char* path, uint32_t bios, uint32_t entry);
void savestate_serve_queued(CpuContext* ctx);
// Test seam: the executor's clock in milliseconds (null: perf_now_ms).
void savestate_set_clock(double (*now_ms)());
// Back to the start state: nothing pending, no staged blob, generation 0 (tests).
void savestate_requests_reset();

// ---- slot files (savestate/slot_files.cpp) ----
void savestate_configure_slots(const char* base_dir, uint32_t bios, uint32_t entry, const char* bios_subdir,
                               uint32_t alt_bios);
// The body of savestate_set_disc_suffix: the disc token of slot file names, "_disc<n>" for n of 1 and up, none
// for 0.
void savestate_slots_set_disc_suffix(int32_t disc_number);
bool savestate_slots_configured();
bool savestate_slot_exists(int32_t slot);
bool savestate_slot_mtime(int32_t slot, int64_t* seconds);
bool savestate_write_thumbnail(int32_t slot);
bool savestate_read_thumbnail(int32_t slot, uint32_t* pixels, int32_t width, int32_t height);
void savestate_write_residency(int32_t slot);
void savestate_restore_residency(int32_t slot);
bool write_slot(int32_t slot, const uint8_t* data, size_t length);
// The whole ".pst" (1 byte to 16 MiB) in a new heap buffer (free).
bool savestate_slot_read(int32_t slot, uint8_t** data, size_t* size);
bool savestate_slot_validate(int32_t slot, char* reason, size_t reason_size);
// The slot's ".pst", ".thumb" or ".hdres" path ("pst", "thumb", "hdres"); false for a bad slot or before
// configuration.
bool savestate_slot_file(int32_t slot, const char* extension, char* buffer, size_t size);
bool savestate_slot_path(int32_t slot, char* buffer, size_t size);
const char* savestate_slot_dir();
const char* savestate_base_dir();
const char* savestate_bios_subdir();
uint32_t savestate_alt_bios_id();
void savestate_ids(uint32_t* bios, uint32_t* entry);
// Creates every folder along `path`.
void mkdir_parents(const char* path);
// Back to unconfigured (tests).
void savestate_slots_reset();

// ---- rewind: absent from this build; its entry points keep nothing ----
inline void rewind_boundary(CpuContext*, uint32_t /*address*/) {}
inline void rewind_set_enabled(bool /*on*/) {}
inline void rewind_set_depth(int /*frames*/) {}
inline void rewind_set_interval(int /*frames*/) {}
inline void rewind_set_identity(uint32_t /*bios_wordsum*/, uint32_t /*entry_pc*/) {}
inline void rewind_shutdown() {}
// The rewind block a title's mods may set; every launch lifts it.
inline bool rewind_blocked_for_title = false;
inline void rewind_set_title_blocked(bool on) { rewind_blocked_for_title = on; }
inline bool rewind_title_blocked() { return rewind_blocked_for_title; }
