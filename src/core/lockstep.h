// Lockstep verification of interpreted blocks against their translated versions: the record and replay
// switches that the memory bus consults. Nothing arms the verifier yet, so it is always idle here.
#pragma once

#include <cstdint>

inline bool lockstep_replay_active() { return false; }
inline bool lockstep_record_active() { return false; }
inline int lockstep_exempt_depth() { return 0; }
inline uint32_t lockstep_replay_read(uint32_t, uint32_t) { return 0; }
inline void lockstep_replay_compare_write(uint32_t, uint32_t, uint32_t) {}
inline void lockstep_note_read(uint32_t, uint32_t, uint32_t) {}
inline void lockstep_note_write(uint32_t, uint32_t, uint32_t) {}
inline void lockstep_note_isolated_store() {}

// Precise slices (instruction-exact runs for verification): never armed in this build.
inline bool precise_slice_running() { return false; }
