// What the layers below the application ask of the host: its frame count, the present shots and the audio
// pacing hooks. The application fills the record at start-up; until then (and in programs that fill nothing,
// such as most tests) every operation has its least behaviour.
#pragma once

#include <cstddef>
#include <cstdint>

struct CpuContext;
struct LaunchTimingEntry;

struct HostOps {
  // Present shots handled so far, and whether the last one was written whole (false before any).
  uint32_t (*present_shot_count)() = nullptr;
  bool (*present_shot_last_ok)() = nullptr;
  // Ends the run as the host does on its own exits: records `reason` as the exit origin, shuts the runtime down
  // and exits with status 0 (never returns). Null: the caller records the origin and exits by itself.
  void (*exit_with_reason)(const char* reason) = nullptr;
  // The renderer, as the debug port's pictures reach it. Null: no renderer beyond the GPU's own tables (no wide
  // compositor, no frame-buffer read-back; the software VRAM is the picture).
  // Brings the renderer's picture up to date with the emulation.
  void (*renderer_sync)() = nullptr;
  // Takes the render context for the calling thread under `reason` ("capture_mark", "display_ring").
  void (*render_context_take)(const char* reason) = nullptr;
  // The wide compositor: reads the displayed buffer's wide surface at internal resolution as 0x00RRGGBB words
  // (source x, y, width, height in output pixels; stride in bytes); 1 or more on success.
  int (*wide_surface_read)(uint32_t* out, int32_t stride_bytes, int32_t x, int32_t y, int32_t w, int32_t h) = nullptr;
  // The local viewport's wide width (0: none) and its left edge.
  void (*wide_viewport)(int32_t* width, int32_t* left) = nullptr;
  // A rectangle of the renderer's frame buffer as 16-bit VRAM words; 0 when refused.
  int (*framebuffer_read)(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t* out) = nullptr;
  // The launch-timing ring as the debug port lists it: up to `max` of the newest entries, oldest first, with
  // the total and overwritten counts. Null: an empty ring.
  uint32_t (*launch_timings_copy)(LaunchTimingEntry* out, uint32_t max, uint64_t* total,
                                  uint64_t* overwritten) = nullptr;
  // Netplay: 1 while a session runs, 1 when this machine hosts it; a save or load of a slot in step with the
  // peer, nonzero when accepted. Null: no session.
  int (*netplay_active)() = nullptr;
  int (*netplay_is_host)() = nullptr;
  int (*netplay_save_state)(int slot) = nullptr;
  int (*netplay_load_state)(int slot) = nullptr;
  // Save states: queue a save or a load of slot 0..11 for the save-state executor (nonzero when queued); the
  // executor's status as the JSON members "generation", "pending", "last_ok", "last_op", "last_slot" written into
  // the buffer. Null: no slots (every request refused, nothing pending).
  int (*savestate_request_save)(int slot) = nullptr;
  int (*savestate_request_load)(int slot) = nullptr;
  void (*savestate_status_json)(char* buffer, int size) = nullptr;
  // Rewind: on, its view open, blocked for the title, the snapshots kept. Null: 0.
  int (*rewind_enabled)() = nullptr;
  int (*rewind_open)() = nullptr;
  int (*rewind_title_blocked)() = nullptr;
  uint32_t (*rewind_snapshot_count)() = nullptr;
  // 1 while a mod callback runs (a snapshot taken then would cut it in half). Null: 0.
  int (*mod_in_callback)() = nullptr;
  // The on-screen display's layer pictures (0 text, 1 status, 2 bottom, 3 the save-state menu; 32-bit pixels,
  // first row on top), 1 with one. Least: no layer.
  int (*osd_layer_image)(int layer, const uint32_t** pixels, int32_t* width, int32_t* height) = nullptr;
};

// The record in force, a plain global.
extern HostOps host_ops_record;
inline const HostOps& host_ops() { return host_ops_record; }

// Replaces the record. A null member takes its least behaviour; passing the default
// record, HostOps{}, restores the start state.
void host_ops_set(const HostOps& ops);
