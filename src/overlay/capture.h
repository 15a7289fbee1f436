// Overlay capture triggers: what a device load notes and preserves, the host frame's autocapture tick that
// hands snapshots to the background compiler, and the shutdown steps of the capture writers and the
// compiler, in the order the runtime calls them. DMA and the code guard reach the first through core's capture
// hooks (core/capture_hooks.h), which overlay_install_faces() points here.
#pragma once

#include <cstdint>

#include "core/capture_hooks.h"

// The background compiler's operations, one static table (overlay/autocompile.h builds it).
struct OverlayCompilerOps {
  const char* name;  // "gcc", whatever backend was resolved
  bool (*configured)();
  bool (*start)();
  bool (*busy)();
  void (*pump)();
};
const OverlayCompilerOps* overlay_autocompile_ops();
bool overlay_autocompile_busy();

// Device loads (main thread): before a load overwrites RAM [offset, offset + length), and after it wrote it.
void overlay_capture_keep_outgoing(uint32_t offset, uint32_t length);
void overlay_capture_keep_load(uint32_t offset, uint32_t length, const uint8_t* bytes);
// A CPU store (main thread) about to write over an executed word at RAM offset `ram_offset` at or above the
// overlay region floor: the run of executed pages around it is preserved as a device load's outgoing code is.
// Stores spend one of OVERLAY_STORE_PRESERVE_BURST preservations, one coming back every
// OVERLAY_STORE_PRESERVE_REFILL host frames, so code that rewrites itself is not written out on every pass.
constexpr uint32_t OVERLAY_STORE_PRESERVE_BURST = 4;
constexpr uint64_t OVERLAY_STORE_PRESERVE_REFILL = 60;
void overlay_capture_keep_stored(uint32_t ram_offset);

// The host frame's step, before the compiler's pump.
void overlay_autocapture_tick();
// The same step at a given host frame and clock (milliseconds since start).
void overlay_autocapture_tick_at(uint64_t frame, uint64_t now_ms);
void overlay_autocapture_set_enabled(bool enabled);
// The operations the tick hands snapshots to (null: the background compiler's own table).
void overlay_autocapture_set_compiler(const OverlayCompilerOps* ops);

// Shutdown, in this order.
void overlay_autocompile_shutdown();
void overlay_autocapture_wait_write();
void overlay_capture_writers_shutdown();
void overlay_capture_write_now();

// A private copy of all of RAM and the evidence bitmaps with a page map over [start, end) widened by one page
// and the next sequence number; null when memory runs out. Written by persist, freed by free.
struct OverlayCaptureJob;
OverlayCaptureJob* overlay_capture_job_new(uint32_t start, uint32_t end);
void overlay_capture_job_free(OverlayCaptureJob* job);
uint64_t overlay_capture_job_persist(OverlayCaptureJob* job, const char* reason);

// Starts the preservation writer when it is not running; whether it runs.
bool overlay_preserve_writer_start();

// --- read by the host frame and the debug port ---
uint32_t overlay_capture_pending_count();
// CRC-32 of a zero-filled buffer of `length` bytes holding every pending load that starts inside the range.
uint32_t overlay_capture_pending_crc(uint32_t offset, uint32_t length);
struct OverlayAutocaptureStats {
  bool enabled;
  uint32_t triggers;
  uint64_t last_pressure;
};
OverlayAutocaptureStats overlay_autocapture_stats();
uint64_t overlay_autocapture_last_insns();
void overlay_autocapture_backoff(uint32_t* multiplier, uint32_t* futile_runs);
const char* overlay_autocapture_gate_name();
uint64_t overlay_autocapture_ms_since_sample();
struct OverlayAutocaptureWriteState {
  bool capture_active;
  int write_state;  // 0 idle, 1 writing, 2 done
  bool job_present;
  uint32_t job_attempts;
  bool handover_pending;
  uint32_t handover_attempts;
};
OverlayAutocaptureWriteState overlay_autocapture_write_state();
// The next frame and clock at which a capture may be taken.
void overlay_autocapture_next_allowed(uint64_t* frame, uint64_t* now_ms);
// Preservation jobs waiting for the writer.
uint32_t overlay_preserve_queue_length();
// Whether a preservation job waits or is being written.
bool overlay_preserve_in_flight();
// Forgets every autocapture and pending-load state (tests and a new launch); stops the writers first. The
// pressure windows count from the interpreter's counts at the call.
void overlay_autocapture_reset();
