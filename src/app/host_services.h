// Start-up and host-frame services that the execution core calls. Netplay is absent from this build; the
// rest wait for the host frame to exist and meanwhile do nothing.
#pragma once

#include <cstdint>

struct CpuContext;

inline bool netplay_active() { return false; }
inline void netplay_rollback_boundary(CpuContext*, uint32_t /*address*/) {}
// Nonzero with a nonzero address makes the top-level dispatch resume there; nothing resumes in this build.
inline int rollback_take_resume_pc(CpuContext*, uint32_t* resume) {
  if (resume) *resume = 0;
  return 0;
}
// The host's audio pacing callback, run on SPU sample boundaries and at every VBlank.
inline void audio_clock_callback() {}
