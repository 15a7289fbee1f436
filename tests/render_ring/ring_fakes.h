// Stand-ins for the ring's callbacks in tests that need no OpenGL: an executor that does nothing, a context that
// is always there, and a configuration made of them.
#pragma once

#include <cstdint>

#include "render_gl/threads/render_ring.h"

inline void fake_exec_nothing(uint64_t, const RenderRecordHeader*, const uint8_t*) {}
inline void fake_acquire_nothing(uint64_t, int32_t) {}

inline RenderThreadConfig fake_ring_config(uint64_t size = kRenderRingMinSize, int32_t frames = 2,
                                           RenderExecFn exec = fake_exec_nothing) {
  RenderThreadConfig c;
  c.ring_size = size;
  c.max_frames = frames;
  c.exec = exec;
  c.acquire = fake_acquire_nothing;
  return c;
}
