// The determinism self-check (snapshot, re-run, compare). It is off until save states exist.
#pragma once

#include <cstdint>

struct CpuContext;

inline bool rbcheck_enabled() { return false; }
inline void rbcheck_configure(CpuContext*, uint32_t /*bios_wordsum*/, int /*option*/) {}
inline void rbcheck_boundary(CpuContext*, uint32_t /*address*/) {}

// The self-check's input masher and pad recorder; with the self-check off they take nothing.
inline bool rbcheck_mash_input(uint16_t* /*pad_word*/) { return false; }
inline void rbcheck_record_pad(int /*player*/, uint16_t /*buttons*/, const uint8_t* /*analog*/, uint8_t /*type*/) {}
// The host frame's calls into the self-check; with it off nothing records, replays or waits for a load.
inline bool rbcheck_replaying() { return false; }
inline void rbcheck_frame(int32_t /*flag*/) {}
inline bool rbcheck_busy() { return false; }
inline bool rbcheck_window_open() { return false; }
inline void rbcheck_load_at_present() {}
