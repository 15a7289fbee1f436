// The render thread's record executor: each record turns back into the renderer operation the queued table put
// off, with the producer's widescreen classification, the frame's CPU timing and the present records (where a
// render thread two or more frames behind drops every second present). Also the producer's side of the present
// records, queue_present, which packs a present call with the on-screen-display layers.
#include <GL/glcorearb.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "render_gl/framegen/frame_gen_state.h"
#include "render_gl/gl_host.h"
#include "render_gl/pipeline/gl_functions.h"
#include "render_gl/gl_renderer_internal.h"
#include "render_gl/threads/render_ring.h"
#include "render_gl/threads/render_thread_state.h"

namespace {

// Replays queued records through the direct table, measures how long each frame takes, and packs
// and unpacks presents. A record enters at render_thread_execute, which sets its classification,
// starts the frame's timing if needed, and hands it to render_record_apply. Op 37 closes the
// frame's timing. Presents carry their overlay pixels in the record: queue_present writes them on
// the producer's side, and execute_present_record exposes them to the drawing code for one call.
// The render side's working state is in T, while the timing totals are atomics that other threads
// may read.
GlRenderer& R = gl_renderer;
RenderThreadState& T = gl_rt;

std::atomic<int32_t> g_frame_timing{0};
std::atomic<uint64_t> g_timing[6];  // FrameTimingStats, in its order

// The index counts 4-byte words, so index 3 reads bytes 12 to 15. Copying avoids any need for the
// payload to be aligned.
int32_t i32(const uint8_t* p, int index) {
  int32_t v;
  std::memcpy(&v, p + 4 * index, 4);
  return v;
}
uint32_t u32(const uint8_t* p, int index) { return static_cast<uint32_t>(i32(p, index)); }
float f32(const uint8_t* p, int index) {
  float v;
  std::memcpy(&v, p + 4 * index, 4);
  return v;
}
// A 16-bit value still takes a whole word in the payload; its upper half is dropped.
uint16_t u16(const uint8_t* p, int index) { return static_cast<uint16_t>(u32(p, index)); }

// GPU time by timer queries: 8 groups of up to 4 queries, one group per frame, harvested in order once their
// results are in. A frame interrupted by a hand-off abandons every pending group.
struct GpuTimer {
  // Group g uses queries g * 4 to g * 4 + 3. The issued and harvested counters run on without
  // being reset to the group range; their difference is the number of groups waiting, and each
  // modulo 8 names a group.
  uint32_t queries[32] = {};
  int32_t used[8] = {};
  uint64_t cpu_ns[8] = {};
  uint32_t issued = 0, harvested = 0;
  int32_t this_frame = 0;
};
GpuTimer g_gpu;

// Decided at the first timed frame after each start: timer queries must exist, and PSX_DYNRES_GPU_TIMER starting
// with "0" keeps the timing on the CPU.
int32_t decide_gpu_timer() {
  // One missing entry point is enough to fall back to CPU timing.
  if (glf.GenQueries == nullptr || glf.BeginQuery == nullptr || glf.EndQuery == nullptr ||
      glf.GetQueryObjectui64v == nullptr || glf.GetQueryObjectiv == nullptr) {
    return 0;
  }
  const char* v = std::getenv("PSX_DYNRES_GPU_TIMER");
  if (v != nullptr && v[0] == '0') return 0;
  g_gpu = GpuTimer{};
  glf.GenQueries(32, g_gpu.queries);
  return 1;
}

void timing_begin() {
  // A negative value means undecided. frame_timing_release sets it back, so the choice is made
  // again after a restart.
  if (T.gpu_timer < 0) T.gpu_timer = decide_gpu_timer();
  T.timing_began = 1;
  T.timing_interrupted = 0;
  T.timing_suspended = 0;
  T.suspended_ns = 0;
  // The idle and swap totals keep growing across frames, so their values at the start are saved
  // and timing_end subtracts only what was added since.
  T.frame_start_ns = render_thread_now_ns();
  T.idle_at_start = render_thread_idle_ns();
  T.swap_at_start = T.swap_ns_total;
  // With all 8 groups still waiting for results, this frame gets no query and is timed on the CPU
  // only, rather than overwriting a pending group.
  g_gpu.this_frame = T.gpu_timer == 1 && g_gpu.issued - g_gpu.harvested < 8 ? 1 : 0;
  if (g_gpu.this_frame != 0) {
    const uint32_t g = g_gpu.issued % 8;
    g_gpu.used[g] = 1;
    glf.BeginQuery(GL_TIME_ELAPSED, g_gpu.queries[g * 4]);
  }
}

// The real frames' exponential averages (weight 0.1 for the new sample; the first taken as it is).
void average(std::atomic<double>& avg, std::atomic<int32_t>& samples, uint64_t ns) {
  // Converts to seconds, then blends: an old average of 0.010 and a sample of 0.020 give 0.011.
  const double v = static_cast<double>(ns) / 1e9;
  const double old = avg.load(std::memory_order_relaxed);
  avg.store(samples.load(std::memory_order_relaxed) == 0 ? v : 0.9 * old + 0.1 * v, std::memory_order_relaxed);
  samples.store(1, std::memory_order_relaxed);
}

void harvest() {
  while (g_gpu.harvested != g_gpu.issued) {
    const uint32_t g = g_gpu.harvested % 8;
    GLint ready = 0;
    // Asks only about the last query of the group, since the earlier ones ended before it. If it
    // isn't ready, the function returns without waiting and a later frame tries again.
    glf.GetQueryObjectiv(g_gpu.queries[g * 4 + g_gpu.used[g] - 1], GL_QUERY_RESULT_AVAILABLE, &ready);
    if (ready == 0) return;
    uint64_t gpu = 0;
    // A frame that was suspended has several queries; their sum is its GPU time without the
    // suspended stretches.
    for (int32_t i = 0; i < g_gpu.used[g]; ++i) {
      GLuint64 ns = 0;
      glf.GetQueryObjectui64v(g_gpu.queries[g * 4 + i], GL_QUERY_RESULT, &ns);
      gpu += ns;
    }
    const uint64_t cpu = g_gpu.cpu_ns[g];
    g_timing[0].fetch_add(1);
    // CPU and GPU work overlap, so the longer of the two counts as the frame's total: 6 ms and 9
    // ms add 9 ms.
    g_timing[1].fetch_add(cpu > gpu ? cpu : gpu);
    g_timing[2].fetch_add(cpu);
    g_timing[3].fetch_add(gpu);
    g_timing[4].fetch_add(1);
    average(fg_control.real_cpu_avg, fg_control.real_cpu_samples, cpu);
    average(fg_control.real_gpu_avg, fg_control.real_gpu_samples, gpu);
    ++g_gpu.harvested;
  }
}

// The end of a frame's timing (op 37): a frame during which the emulation thread took the context gets no sample.
void timing_end() {
  if (T.timing_began == 0) return;
  // A suspension still open is closed first. That adds its time to the suspended total and
  // restarts the query, so that the EndQuery below has one to end. It may also mark the frame
  // interrupted, which is why that test comes after.
  frame_timing_resume();
  T.timing_began = 0;
  if (T.timing_interrupted != 0) {
    if (g_gpu.this_frame != 0) glf.EndQuery(GL_TIME_ELAPSED);
    ++g_gpu.issued;
    // Moving harvested up to issued drops this group and all those still waiting, so none of their
    // results is read.
    g_gpu.harvested = g_gpu.issued;
    g_timing[5].fetch_add(1);
    return;
  }
  const uint64_t now = render_thread_now_ns();
  // Signed, because the parts are measured separately and may add up to more than the whole; a
  // negative result becomes 0. For example, 16 ms elapsed with 5 idle, 2 suspended and 3 in swaps
  // leaves 6 ms.
  const int64_t cpu = static_cast<int64_t>(now - T.frame_start_ns) -
                      static_cast<int64_t>(render_thread_idle_ns() - T.idle_at_start) -
                      static_cast<int64_t>(T.suspended_ns) -
                      static_cast<int64_t>(T.swap_ns_total - T.swap_at_start);
  const uint64_t sample = cpu > 0 ? static_cast<uint64_t>(cpu) : 0;
  if (g_gpu.this_frame != 0) {
    glf.EndQuery(GL_TIME_ELAPSED);
    // Stored with the group before the counter moves on, so that harvest can pair this CPU time
    // with the GPU time that arrives later.
    g_gpu.cpu_ns[g_gpu.issued % 8] = sample;
    ++g_gpu.issued;
  } else {
    // Without a GPU query the sample is complete at once, and the CPU time also serves as the
    // total.
    g_timing[0].fetch_add(1);
    g_timing[1].fetch_add(sample);
    g_timing[2].fetch_add(sample);
    average(fg_control.real_cpu_avg, fg_control.real_cpu_samples, sample);
  }
  // Runs even if this frame had no query, because that is how full groups become free again.
  if (T.gpu_timer == 1) harvest();
}

void present_record(int16_t op, const uint8_t* payload, uint32_t length) {
  // Frame generation gets the first chance at a present; if it takes the record, nothing more
  // happens here.
  if (fg_control.enabled.load(std::memory_order_relaxed) != 0 && frame_gen_flip(op, payload, length)) return;
  // A dropped present sets skip_next, which forces the following one to be shown however far
  // behind the thread is. Under constant lag the pattern is drop, show, drop, show.
  const bool behind = T.skip_next == 0 && render_ring_frames_in_flight() > 1;
  if (behind) {
    T.presents_stale.fetch_add(1, std::memory_order_relaxed);
    T.skip_next = 1;
    return;
  }
  T.skip_next = 0;
  execute_present_record(op, payload);
}

const RendererBackend& D() { return *gl_direct_backend(); }

}  // namespace

void frame_timing_suspend() {
  // Does nothing outside a timed frame or when already suspended, so a repeated call can't end the
  // same query twice.
  if (T.timing_began == 0 || T.timing_suspended != 0) return;
  if (g_gpu.this_frame != 0) glf.EndQuery(GL_TIME_ELAPSED);
  T.timing_suspended = 1;
  T.suspend_start_ns = render_thread_now_ns();
  // Remembered so that resume can tell the swaps made during the suspension from the frame's own.
  T.swap_at_suspend = T.swap_ns_total;
}

void frame_timing_resume() {
  if (T.timing_suspended == 0) return;
  T.timing_suspended = 0;
  T.suspended_ns += render_thread_now_ns() - T.suspend_start_ns;
  // The swaps of the generated frames belong to the suspended time, not to the frame's own.
  T.swap_at_start += T.swap_ns_total - T.swap_at_suspend;
  if (g_gpu.this_frame != 0) {
    // The frame's GPU time goes on in one more query of its group; a full group reuses its last one.
    const uint32_t g = g_gpu.issued % 8;
    // Reusing the last query loses its earlier result, so the frame is marked interrupted and
    // gives no sample.
    if (g_gpu.used[g] >= 4) T.timing_interrupted = 1;
    else ++g_gpu.used[g];
    glf.BeginQuery(GL_TIME_ELAPSED, g_gpu.queries[g * 4 + g_gpu.used[g] - 1]);
  }
}

void frame_timing_release() {
  // Needs the GL context to be current, as the queries belong to it.
  if (T.gpu_timer == 1 && glf.DeleteQueries != nullptr) glf.DeleteQueries(32, g_gpu.queries);
  g_gpu = GpuTimer{};
  T.gpu_timer = -1;
}

// Returns the previous setting, so a caller can restore it.
int32_t set_frame_timing(int32_t on) { return g_frame_timing.exchange(on != 0 ? 1 : 0); }

int32_t frame_timing_enabled() { return g_frame_timing.load(); }

// Each total is loaded separately, so values read while a frame is being added may not all cover
// the same frames.
void frame_timing_stats(FrameTimingStats* out) {
  if (out == nullptr) return;
  out->frames = g_timing[0].load();
  out->max_total_ns = g_timing[1].load();
  out->cpu_total_ns = g_timing[2].load();
  out->gpu_total_ns = g_timing[3].load();
  out->gpu_timed_frames = g_timing[4].load();
  out->interrupted_frames = g_timing[5].load();
}

void render_thread_execute(uint64_t /*context*/, const RenderRecordHeader* header, const uint8_t* p) {
  const int16_t op = header->op;
  const int16_t flags = header->flags;
  // Bit 0 is the classified flag, bit 1 the tagged flag, and bits 2 and 3 the draw class: flags 13
  // mean classified, not tagged, class 3.
  T.record_classified = flags & 1;
  T.record_tagged = (flags >> 1) & 1;
  T.record_draw_class = (flags >> 2) & 3;
  // Returns before the check below, which would otherwise start a new frame's timing on the record
  // that ends the old one.
  if (op == 37) {
    timing_end();
    return;
  }
  const bool generating = fg_control.enabled.load(std::memory_order_relaxed) != 0;
  // There is no start record: the first record after a frame's end begins the next frame's timing.
  if (T.timing_began == 0 && (g_frame_timing.load() != 0 || generating)) timing_begin();
  // Called before the record is applied, so it sees the draw area as it was before this record.
  if (generating) frame_gen_bookkeeping(op, flags, p, header->payload_length, R.draw_area);
  render_record_apply(op, p, header->payload_length);
  // Cleared so that work done outside a record isn't treated as classified. The other two fields
  // stay until the next record overwrites them.
  T.record_classified = 0;
}

// Payload arguments sit in consecutive 4-byte words, in the order of the target's parameters. The
// producer must write the same layout, since nothing here checks the length.
void render_record_apply(int16_t op, const uint8_t* p, uint32_t length) {
  const RendererBackend& d = D();
  switch (op) {
    case 1: d.set_blend_mode(i32(p, 0), i32(p, 1)); break;
    case 2: d.set_mask_bits(i32(p, 0), i32(p, 1)); break;
    case 3: d.set_texture_window(u32(p, 0)); break;
    case 4: d.set_sprite_tint(i32(p, 0), i32(p, 1), i32(p, 2), i32(p, 3)); break;
    case 5: d.set_precise_vertices(i32(p, 0), i32(p, 1), i32(p, 2), i32(p, 3), i32(p, 4), i32(p, 5), i32(p, 6)); break;
    case 6: d.set_vertex_depths(i32(p, 0), f32(p, 1), f32(p, 2), f32(p, 3)); break;
    case 7: d.fill_rect(i32(p, 0), i32(p, 1), i32(p, 2), i32(p, 3), u16(p, 4)); break;
    case 8: d.copy_rect(i32(p, 0), i32(p, 1), i32(p, 2), i32(p, 3), i32(p, 4), i32(p, 5)); break;
    case 9: d.draw_flat_triangle(i32(p, 0), i32(p, 1), i32(p, 2), i32(p, 3), i32(p, 4), i32(p, 5), u16(p, 6)); break;
    case 10:
      d.draw_shaded_triangle(i32(p, 0), i32(p, 1), u16(p, 2), i32(p, 3), i32(p, 4), u16(p, 5), i32(p, 6), i32(p, 7),
                             u16(p, 8));
      break;
    case 11:
      d.draw_textured_triangle(i32(p, 0), i32(p, 1), i32(p, 2), i32(p, 3), i32(p, 4), i32(p, 5), i32(p, 6), i32(p, 7),
                               i32(p, 8), i32(p, 9), i32(p, 10), i32(p, 11), u16(p, 12), u16(p, 13), u16(p, 14));
      break;
    case 12:
      d.draw_textured_shaded_triangle(i32(p, 0), i32(p, 1), i32(p, 2), i32(p, 3), u32(p, 4), i32(p, 5), i32(p, 6),
                                      i32(p, 7), i32(p, 8), u32(p, 9), i32(p, 10), i32(p, 11), i32(p, 12), i32(p, 13),
                                      u32(p, 14), u16(p, 15), u16(p, 16), u16(p, 17), i32(p, 18));
      break;
    case 13: d.draw_flat_rect(i32(p, 0), i32(p, 1), i32(p, 2), i32(p, 3), u16(p, 4)); break;
    case 14:
      d.draw_textured_rect(i32(p, 0), i32(p, 1), i32(p, 2), i32(p, 3), i32(p, 4), i32(p, 5), u16(p, 6), u16(p, 7),
                           u16(p, 8));
      break;
    case 15:
      d.draw_scaled_textured_rect(i32(p, 0), i32(p, 1), i32(p, 2), i32(p, 3), i32(p, 4), i32(p, 5), i32(p, 6),
                                  i32(p, 7), u16(p, 8), u16(p, 9), u16(p, 10));
      break;
    case 16: d.draw_line(i32(p, 0), i32(p, 1), i32(p, 2), i32(p, 3), u16(p, 4)); break;
    case 17: d.draw_shaded_line(i32(p, 0), i32(p, 1), u16(p, 2), i32(p, 3), i32(p, 4), u16(p, 5)); break;
    case 18: d.poke(i32(p, 0), i32(p, 1), u16(p, 2)); break;
    case 19:
      // The pixels follow the four rectangle words, at byte 16, and are read in place from the
      // payload.
      d.oversize_upload(i32(p, 0), i32(p, 1), i32(p, 2), i32(p, 3), reinterpret_cast<const uint16_t*>(p + 16));
      break;
    case 20: d.set_draw_area(i32(p, 0), i32(p, 1), i32(p, 2), i32(p, 3)); break;
    case 21: d.set_draw_offset(i32(p, 0), i32(p, 1)); break;
    case 22:
      // The wide slots are optional in a table, hence the null checks here and in the next cases.
      if (d.set_wide_size != nullptr) d.set_wide_size(i32(p, 0), i32(p, 1));
      break;
    case 23:
      if (d.set_wide_view != nullptr) d.set_wide_view(i32(p, 0), i32(p, 1), i32(p, 2), i32(p, 3));
      break;
    case 24:
      if (d.select_wide_buffer != nullptr) d.select_wide_buffer(i32(p, 0));
      break;
    case 25:
      if (d.release_wide_buffer != nullptr) d.release_wide_buffer();
      break;
    case 26:
      if (d.clear_wide_rows != nullptr) d.clear_wide_rows(i32(p, 0), i32(p, 1), i32(p, 2), u16(p, 3));
      break;
    case 27:
      if (d.fill_wide_margins != nullptr) d.fill_wide_margins(i32(p, 0), i32(p, 1), i32(p, 2), u16(p, 3), i32(p, 4));
      break;
    case 28: {
      // The vertex block is copied: the ring slot is released once the record ran.
      double vertices[24];
      std::memcpy(vertices, p, sizeof vertices);
      // 24 doubles take 192 bytes; the indexes for q count words from there.
      const uint8_t* q = p + sizeof vertices;
      projected_oversize(vertices, u16(q, 0), u16(q, 1), u16(q, 2), i32(q, 3), i32(q, 4), i32(q, 5));
      break;
    }
    case 29: note_wide_triangle_recovery(i32(p, 0)); break;
    case 30: interpolation_suspend(i32(p, 0)); break;
    case 31:
    case 32: present_record(op, p, length); break;
    case 33:
      T.rt_flat_backdrop = i32(p, 0);
      T.rt_viewport_wide_width = i32(p, 1);
      T.rt_poly_tags = i32(p, 2);
      break;
    case 34: {
      uint64_t address;
      // The record holds the destination as a 64-bit address after four words. The producer must
      // keep that buffer alive until the record has run.
      std::memcpy(&address, p + 16, 8);
      fbo_peek(i32(p, 0), i32(p, 1), i32(p, 2), i32(p, 3), reinterpret_cast<uint16_t*>(address));
      break;
    }
    case 36:
      // The step's display area is what the switch redraws; the switch itself refuses every step in this build.
      T.dyn_step_display = 1;
      // Word 0 is the argument of the switch, so the display area starts at word 1.
      for (int i = 0; i < 5; ++i) T.dyn_step_area[i] = i32(p, 1 + i);
      dynres_switch(i32(p, 0));
      T.dyn_step_display = 0;
      break;
    // 35 is never written; 38 was taken by the frame-generation bookkeeping.
    case 39: d.set_perspective_depths(i32(p, 0), f32(p, 1), f32(p, 2), f32(p, 3)); break;
    case 40: hd_vram_notify_direct(i32(p, 0), i32(p, 1), i32(p, 2), i32(p, 3), i32(p, 4), i32(p, 5), i32(p, 6)); break;
    case 41: d.set_dither(i32(p, 0) != 0 ? 1 : 0); break;
    // Unknown ops are skipped without an error.
    default: break;
  }
}

void present_record_layers(const uint8_t* payload, uint32_t /*length*/) {
  // The 80-byte header holds visibility in word 0, the layer mask in word 1, widths in words 2 to
  // 5, heights in words 6 to 9 and the bottom offset in word 10. The present arguments start at
  // byte 44, and their count is at byte 76.
  const uint32_t mask = u32(payload, 1);
  T.record_overlay_visible = u32(payload, 0);
  T.record_bottom_offset = f32(payload, 10);
  const uint8_t* pixels = payload + 80;
  for (int i = 0; i < 4; ++i) {
    const int32_t w = i32(payload, 2 + i), h = i32(payload, 6 + i);
    const bool present = ((mask >> i) & 1) != 0;
    T.record_layer[i] = present ? reinterpret_cast<const uint32_t*>(pixels) : nullptr;
    T.record_layer_size[i][0] = present ? w : 0;
    T.record_layer_size[i][1] = present ? h : 0;
    // Only layers in the mask have pixels, packed without gaps. With mask 5 and a 100 by 50 layer
    // 0, layer 2 starts 20000 bytes further on, at payload byte 20080.
    if (present) pixels += 4 * static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
  }
  T.layers_from_record = 1;
}

void execute_present_record(int16_t op, const uint8_t* payload) {
  // The layer pointers lead into the payload, so they hold only while the record does. The flag is
  // cleared after the present so that later lookups go to the host again.
  present_record_layers(payload, 80);
  const uint8_t* a = payload + 44;
  if (op == 31) present_display(i32(a, 0), i32(a, 1), i32(a, 2), i32(a, 3), i32(a, 4), i32(a, 5));
  else present_oversize(i32(a, 0), i32(a, 1), i32(a, 2), i32(a, 3));
  T.layers_from_record = 0;
}

int32_t present_layer_image(int32_t layer, const uint32_t** pixels, int32_t* width, int32_t* height) {
  *pixels = nullptr;
  *width = *height = 0;
  // Only the render thread runs a present record; the main thread never reads the render side's fields.
  if (on_render_thread() != 0 && T.layers_from_record != 0) {
    if (T.record_layer[layer] == nullptr) return 0;
    *pixels = T.record_layer[layer];
    *width = T.record_layer_size[layer][0];
    *height = T.record_layer_size[layer][1];
    return 1;
  }
  const GlHost& host = gl_host;
  // A layer counts as present only if the host reports success and also gives pixels and a
  // positive size.
  if (host.osd_layer_image == nullptr || host.osd_layer_image(layer, pixels, width, height) == 0) return 0;
  return *pixels != nullptr && *width > 0 && *height > 0 ? 1 : 0;
}

float present_bottom_layer_offset() {
  if (on_render_thread() != 0 && T.layers_from_record != 0) return T.record_bottom_offset;
  const GlHost& host = gl_host;
  // A host without this callback gives an offset of 0.
  return host.osd_bottom_layer_offset != nullptr ? host.osd_bottom_layer_offset() : 0.0f;
}

// Works in two passes: the first collects the layers and adds up the record's size, the second
// copies everything into one ring slot. Returns 1 once the record is committed, and 0 if it is too
// large or the ring gives no slot.
int32_t queue_present(int16_t op, int32_t count, const int32_t* args) {
  const GlHost& host = gl_host;
  const uint32_t visible = host.osd_any_visible != nullptr && host.osd_any_visible() != 0 ? 1 : 0;
  const uint32_t* layer[4] = {};
  int32_t size[4][2] = {};
  uint32_t mask = 0;
  uint64_t length = 80;
  for (int i = 0; i < 4; ++i) {
    if (present_layer_image(i, &layer[i], &size[i][0], &size[i][1]) == 0) {
      // Reset because a failed lookup may have left partial values, and the second pass tests this
      // pointer.
      layer[i] = nullptr;
      size[i][0] = size[i][1] = 0;
      continue;
    }
    mask |= 1u << i;
    // Four bytes per pixel, summed in 64 bits so that the limit check below sees the true size
    // before it is narrowed for the ring.
    length += 4 * static_cast<uint64_t>(size[i][0]) * static_cast<uint64_t>(size[i][1]);
  }
  const float bottom = present_bottom_layer_offset();
  if (length > 0xFFFFFFFFull) return 0;
  // The host is asked here, on the producer's side, and the answer is passed on through an atomic.
  gl_queued_vsync_matches.store(host.present_vsync_matches_guest != nullptr && host.present_vsync_matches_guest() != 0,
                               std::memory_order_relaxed);
  uint8_t* p = render_ring_alloc(op, 0, static_cast<uint32_t>(length));
  if (p == nullptr) return 0;
  // Clears the whole header, so arguments that aren't given read as 0 on the other side.
  std::memset(p, 0, 80);
  std::memcpy(p, &visible, 4);
  std::memcpy(p + 4, &mask, 4);
  for (int i = 0; i < 4; ++i) {
    std::memcpy(p + 8 + 4 * i, &size[i][0], 4);
    std::memcpy(p + 24 + 4 * i, &size[i][1], 4);
  }
  std::memcpy(p + 40, &bottom, 4);
  // At most 8 arguments fit: from byte 44 they end at byte 76, where the count is stored.
  const int32_t n = count < 0 ? 0 : (count > 8 ? 8 : count);
  if (n > 0 && args != nullptr) std::memcpy(p + 44, args, 4 * static_cast<size_t>(n));
  const uint32_t stored = static_cast<uint32_t>(n);
  std::memcpy(p + 76, &stored, 4);
  uint8_t* out = p + 80;
  for (int i = 0; i < 4; ++i) {
    // Layers are written in the same order in which present_record_layers walks them; both sides
    // must change together.
    if (layer[i] == nullptr) continue;
    const size_t bytes = 4 * static_cast<size_t>(size[i][0]) * static_cast<size_t>(size[i][1]);
    std::memcpy(out, layer[i], bytes);
    out += bytes;
  }
  // Comes after the last byte is written, so the render thread doesn't get a half-filled record.
  render_ring_commit();
  // The host hears that its frame is done only after the layer pixels have been copied out.
  if (host.osd_frame_done != nullptr) host.osd_frame_done();
  T.presents.fetch_add(1, std::memory_order_relaxed);
  return 1;
}
