// The renderer's render-thread and present-thread state: the mode, the VRAM mirror, the producer-side copies of
// the queued table, the executor's render-side fields and the present thread's slots. One instance beside the
// renderer's record; reset when the mode starts.
#pragma once

#include <atomic>
#include <cstdint>

// The fields only the thread that owns each one reads (or that are read while their writer waits): one plain
// record, so that a start resets them all with one assignment.
struct RenderThreadFields {
  // Mode and VRAM: while the mode is on, cpu_vram points at the mirror when the render thread owns the context
  // and at saved_vram (the GPU's VRAM) while the emulation thread holds it.
  uint8_t mode = 0;
  uint64_t ring_size = 0x2000000;  // the ring the next start makes (tests make it small)
  uint16_t* saved_vram = nullptr;
  uint16_t* mirror = nullptr;

  // Producer-side copies (emulation thread only).
  int32_t dynres_queued = 1;
  int32_t queued_draw_area[4] = {0, 0, 1023, 511};
  int32_t queued_wide_width = 0;
  int32_t queued_wide_margin = 0;
  int32_t queued_wide_keys[4] = {-1, -1, -1, -1};
  int32_t queued_wide_selected = 0;
  int32_t queued_wide_state[3] = {-1, -1, -1};

  // Render side (render thread only, read by the statistics).
  int32_t record_classified = 0, record_tagged = 0, record_draw_class = 0;
  int32_t rt_flat_backdrop = 0, rt_viewport_wide_width = 0, rt_poly_tags = 0;
  uint8_t dyn_step_display = 0;  // an op 36 record runs: its display area (disabled, x, y, width, height)
  int32_t dyn_step_area[5] = {};
  uint8_t skip_next = 0;
  // Set while a present record runs: the on-screen-display layers come from the record.
  uint8_t layers_from_record = 0;
  uint32_t record_overlay_visible = 0;
  const uint32_t* record_layer[4] = {};
  int32_t record_layer_size[4][2] = {};
  float record_bottom_offset = 0.0f;

  // Frame timing on the render thread.
  uint8_t timing_began = 0, timing_interrupted = 0, timing_suspended = 0;
  uint64_t frame_start_ns = 0, idle_at_start = 0, swap_at_start = 0;
  uint64_t suspend_start_ns = 0, suspended_ns = 0, swap_at_suspend = 0;
  uint64_t swap_ns_total = 0;  // render-thread swap time
  double swap_avg_s = 0.0;
  int32_t gpu_timer = -1;  // -1 undecided, 0 CPU timing only, 1 timer queries

  // Present thread (GL side).
  int32_t present_enabled = 0;
  int32_t present_slots = 3;
  int32_t present_running = 0;
  uint8_t surfaceless = 0;  // the renderer's context goes current without the window
  void* shared_context = nullptr;
  uint32_t slot_format = 0;
  uint32_t slot_fbo[4] = {}, slot_texture[4] = {}, slot_depth[4] = {};
  int32_t slot_size[4][2] = {};
  uint32_t slot_generation[4] = {};
  uint32_t reader_fbo[4] = {}, reader_generation[4] = {};
  int64_t applied_swap_generation = -1;
};

// The counters the statistics read on any thread while their writers go on: relaxed atomics (each is a count of
// its own, read without the others).
struct RenderThreadState : RenderThreadFields {
  std::atomic<uint64_t> presents{0};        // present records written (the emulation thread)
  std::atomic<uint64_t> presents_stale{0};  // present records dropped behind (the render thread)
};

// Every field back to `fields` and the counters to 0 (atomics take no assignment of the whole record).
inline void render_thread_state_reset(RenderThreadState& state, const RenderThreadFields& fields = {}) {
  static_cast<RenderThreadFields&>(state) = fields;
  state.presents.store(0, std::memory_order_relaxed);
  state.presents_stale.store(0, std::memory_order_relaxed);
}

inline RenderThreadState gl_rt;
// The host's answer to "vsync paces the guest" when the last present was queued (read by the render thread).
inline std::atomic<int32_t> gl_queued_vsync_matches{0};

// The render thread's record executor (the ring's exec callback) and its present records.
void render_thread_execute(uint64_t context, const struct RenderRecordHeader* header, const uint8_t* payload);
void execute_present_record(int16_t op, const uint8_t* payload);
// Publishes a present record's on-screen-display layers for the present that follows (layers_from_record set).
void present_record_layers(const uint8_t* payload, uint32_t length);
// The frame's timing stands still while generated frames are drawn between its records.
void frame_timing_suspend();
void frame_timing_resume();
// One record's renderer operation alone, without the executor's bookkeeping (the replay of a journalled frame
// runs its records through it).
void render_record_apply(int16_t op, const uint8_t* payload, uint32_t length);
// The on-screen-display layer `layer` for the present in progress: the present record's while the render thread
// runs one, else the on-screen display's; 1 with pixels of positive size.
int32_t present_layer_image(int32_t layer, const uint32_t** pixels, int32_t* width, int32_t* height);
float present_bottom_layer_offset();
// Deletes the render thread's timer queries (on the thread that holds the context, after the stop).
void frame_timing_release();
// The render thread cannot draw (a constant text): the next per-frame hand-off ends the mode with one message
// and the direct table draws on the main thread.
void render_thread_fault(const char* why);
// Points cpu_vram, the software rasteriser and the texture-pack layer at `vram`.
void gl_point_cpu_vram(uint16_t* vram);
// Seeds the producer-side copies from the renderer's state (queued_wide_state is kept).
void gl_seed_queued_copies();
// The widescreen classification of a drawing record (flags: valid, tagged, class), taken on the producing thread.
int16_t gl_record_draw_flags();
// The two RendererBackend tables; the queued one has the wide slots only where the direct one has them.
const struct RendererBackend* gl_direct_backend();
const struct RendererBackend* gl_queued_backend();
// The queued table with every slot it defines (its tests reach the wide-surface predictions through it).
const struct RendererBackend* gl_queued_backend_full();

// The texture-pack notice of hd_vram_notify by kind: 1 upload done, 2 upload pending, 3 copy begin (source in
// sx, sy), 4 copy end, anything else a draw.
void hd_vram_notify_direct(int32_t kind, int32_t x, int32_t y, int32_t w, int32_t h, int32_t sx, int32_t sy);

// The present thread's GL side: started from the render-thread start, ended by its stop.
void present_thread_start_from_renderer();
void present_thread_shutdown();
// The current slot's framebuffer, made or resized to the window first; 0 without a present thread.
uint32_t present_slot_framebuffer();
// The hand-off of a finished picture to the present thread (the present thread's branch of present_swap).
void present_thread_hand_off();
