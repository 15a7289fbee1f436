// Save-state requests served at guest block boundaries. No slot exists yet, so nothing is ever pending.
#pragma once

#include <cstdint>

struct CpuContext;

inline void savestate_execute_pending(CpuContext*, uint32_t /*address*/) {}
inline void savestate_request_save_to_path(CpuContext*) {}
inline void rewind_boundary(CpuContext*, uint32_t /*address*/) {}
// The disc token of the slot file names (1-based disc number of a multi-disc set, 0 for none); slot files
// do not exist yet, so it is dropped.
inline void savestate_set_disc_suffix(int32_t /*disc_number*/) {}

// Start-up's slot set-up. No slot exists yet: nothing is configured and no load can be staged.
inline void savestate_configure_slots(const char* /*state_dir*/, uint32_t /*bios_wordsum*/, uint32_t /*entry_pc*/,
                                      const char* /*bios_dir_name*/, uint32_t /*alt_bios_id*/) {}
// Non-zero when a load of `slot` (0..11) was staged.
inline int savestate_request_load(int /*slot*/) { return 0; }
// The rewind view is absent from this build; its setters keep nothing.
inline void rewind_set_enabled(bool /*on*/) {}
inline void rewind_set_depth(int /*frames*/) {}
inline void rewind_set_interval(int /*frames*/) {}
inline void rewind_set_identity(uint32_t /*bios_wordsum*/, uint32_t /*entry_pc*/) {}
inline void rewind_shutdown() {}
// The blocks a title's mods may set: rewind blocked for the title, save states unavailable. Every launch lifts
// both; setting the second drops pending requests and the staged boot state (none can exist yet).
inline bool rewind_blocked_for_title = false;
inline bool savestate_unavailable_flag = false;
inline void rewind_set_title_blocked(bool on) { rewind_blocked_for_title = on; }
inline bool rewind_title_blocked() { return rewind_blocked_for_title; }
inline void savestate_set_unavailable(bool on) { savestate_unavailable_flag = on; }
inline bool savestate_unavailable() { return savestate_unavailable_flag; }
