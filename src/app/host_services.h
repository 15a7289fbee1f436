// Start-up and host-frame services that the execution core calls. Netplay is absent from this build; the
// rest wait for the host frame to exist and meanwhile do nothing.
#pragma once

#include <cstdint>

struct CpuContext;

inline bool netplay_active() { return false; }
inline bool netplay_resimulating() { return false; }
inline uint32_t netplay_sim_tick() { return 0; }
// The CD-ROM controller's rollback command trace; never on without netplay.
inline bool rollback_cd_trace_enabled() { return false; }
// Pad input stays locked for a moment after a state load; nothing locks it until the host frame exists.
inline bool savestate_input_lockout_active() { return false; }
// The per-player controller-mode override that a mod may set (-1 none, else 1 analog or 2 digital).
inline int32_t host_controller_mode(int /*player*/) { return -1; }
inline void netplay_rollback_boundary(CpuContext*, uint32_t /*address*/) {}
// Nonzero with a nonzero address makes the top-level dispatch resume there; nothing resumes in this build.
inline int rollback_take_resume_pc(CpuContext*, uint32_t* resume) {
  if (resume) *resume = 0;
  return 0;
}
// The host's audio pacing callback, run on SPU sample boundaries and at every VBlank.
inline void audio_clock_callback() {}
