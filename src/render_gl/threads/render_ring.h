// The render ring: a single-producer, single-consumer byte ring of variable-length render records that the
// emulation thread writes and the render thread executes, with frame boundaries on which the producer throttles,
// and the render thread's loop with the park-and-take hand-off of the GL context. Nothing here calls OpenGL: the
// ring executes records and moves the context through the callbacks of its configuration.
#pragma once

#include <cstdint>

// The head of every record (16 bytes, little-endian). Op 0 is the ring's own: a filler (flags 0) to the end of
// the buffer, or a frame boundary (flags bit 15).
struct RenderRecordHeader {
  uint32_t size;  // header plus payload, brought up to a multiple of 16
  int16_t op;
  int16_t flags;
  uint32_t payload_length;
  uint32_t sequence;  // 0 in fillers
};
static_assert(sizeof(RenderRecordHeader) == 16);

constexpr int16_t kRenderFrameBoundary = static_cast<int16_t>(0x8000);
constexpr uint64_t kRenderRingMinSize = 0x100000;
constexpr uint64_t kRenderRingDefaultSize = 0x2000000;

using RenderExecFn = void (*)(uint64_t context, const RenderRecordHeader* header, const uint8_t* payload);
// on = 1: make the GL context current on the calling thread; on = 0: give it up.
using RenderAcquireFn = void (*)(uint64_t context, int32_t on);
// Called on the render thread when its deadline passed; returns the next deadline (ns) or 0.
using RenderDeadlineFn = uint64_t (*)(uint64_t context, uint64_t now_ns);

struct RenderThreadConfig {
  uint64_t ring_size = kRenderRingDefaultSize;  // a power of two, at least 1 MiB
  int32_t max_frames = 2;                       // frames in flight; below 2 counts as 1
  RenderExecFn exec = nullptr;
  RenderAcquireFn acquire = nullptr;
  uint64_t context = 0;
  RenderDeadlineFn deadline = nullptr;  // may be null
};

// 136 bytes, zeroed before it is filled.
struct RenderThreadStats {
  uint64_t records, bytes, frames_produced, frames_consumed, acquires, releases, oversize, backpressure_waits,
      ring_full_waits, backpressure_ns, ring_full_ns, acquire_ns, busy_ns, idle_ns, high_water;
  int32_t max_frames, running, held, zero;
};
static_assert(sizeof(RenderThreadStats) == 136);

// One acquire: the frames produced when it finished, how long it took, and a copy of its reason ("?" when none).
struct AcquireHistoryEntry {
  uint64_t frame;
  uint64_t wait_ns;
  char reason[32];
};
constexpr int kAcquireHistory = 64;

// 1 when the ring runs and its render thread was created; the calling thread gives the context up first and
// holds it again after a refusal.
int32_t render_ring_start(const RenderThreadConfig* config);
// Reserves a record and returns its payload (null when op is 0, the ring is stopped, a reservation is open, or
// the record exceeds half the ring). Waits while the ring is full.
uint8_t* render_ring_alloc(int16_t op, int16_t flags, uint32_t payload_length);
// Publishes the open reservation.
void render_ring_commit();
// Writes a frame boundary (counted only while the emulation thread holds the context), then waits while more
// than max_frames frames are in flight.
void render_ring_frame_end();
int64_t render_ring_frames_in_flight();
// Waits until the render thread consumed everything published (not while the context is held).
void render_ring_drain();
// Drains (unless the context is held), stops and joins the render thread; the context ends current on the caller.
void render_ring_stop();
int32_t render_ring_running();

// The hand-off on the emulation thread: drain, park the render thread and take the context; give it back.
void render_thread_acquire(const char* reason);
void render_thread_release();
int32_t render_thread_held();
// 1 on the render thread.
int32_t on_render_thread();
// Render thread only: an earlier (or the first) deadline in ns; 0 or a call from another thread is ignored.
void render_thread_set_deadline(uint64_t ns);

void render_thread_stats(RenderThreadStats* out);
// The producer's waits for frames in flight and for ring space so far, in ns (any thread).
uint64_t render_ring_blocked_ns();
// Up to count (at most 64) entries, newest first.
int32_t render_thread_history(AcquireHistoryEntry* out, int32_t count);
uint64_t render_ring_stall_count();
// Frames the render thread has finished since the ring started.
uint64_t render_ring_frames_consumed();
uint64_t render_thread_idle_ns();
uint64_t render_thread_now_ns();
