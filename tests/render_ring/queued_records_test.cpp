// What each entry of the queued table writes: op, header flags, payload length and fields, read back from the
// ring by a logging consumer. No OpenGL: the mode is switched on by hand, so every entry queues.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "gpu/renderer_backend.h"
#include "render_gl/gl_backend.h"
#include "render_gl/gl_renderer_internal.h"
#include "render_gl/threads/render_ring.h"
#include "render_ring/ring_fakes.h"
#include "render_gl/threads/render_thread_state.h"

namespace {

// Calls entries of the queued backend on the test thread and checks the records that the ring's
// render thread hands back. The fixture starts a small ring whose consumer copies each record into
// a shared list; a test makes its calls, then take() waits for the ring to empty and moves the
// list out. That wait is what lets the two threads share the list without a lock. Some tests read
// the producer's own copies in gl_rt instead, which answer before anything has been executed. The
// log-reader test at the end uses no ring and fills the renderer's counters by hand.
struct Seen {
  int16_t op, flags;
  std::vector<uint8_t> payload;
};
// Appended to by the render thread and unlocked, so the test thread may touch it only before the
// ring starts or after a drain.
std::vector<Seen> g_records;

// The payload is copied because its bytes lie in the ring, where later records reuse the space.
void log_exec(uint64_t, const RenderRecordHeader* h, const uint8_t* p) {
  g_records.push_back({h->op, h->flags, std::vector<uint8_t>(p, p + h->payload_length)});
}

// A payload length that is not a multiple of 4 loses its last bytes here, so tests that care about
// exact sizes check payload.size() as well.
std::vector<int32_t> words(const std::vector<uint8_t>& p) {
  std::vector<int32_t> w(p.size() / 4);
  std::memcpy(w.data(), p.data(), w.size() * 4);
  return w;
}
// Gives the float's bit pattern, not its rounded value: 1.0f becomes 0x3F800000. Float fields can
// then be compared exactly, as words.
int32_t bits(float f) {
  int32_t v;
  std::memcpy(&v, &f, 4);
  return v;
}

class QueuedRecords : public testing::Test {
 protected:
  void SetUp() override {
    gl_renderer_reset();
    render_thread_state_reset(gl_rt);
    gl_rt.mode = 1;
    // The producer side writes pokes straight into this memory, which EachEntryWritesItsRecord
    // reads back.
    gl_rt.saved_vram = vram.pixels;
    // Cleared before the start, while no render thread can be appending.
    g_records.clear();
    RenderThreadConfig c = fake_ring_config(kRenderRingMinSize, 2, log_exec);
    ASSERT_EQ(render_ring_start(&c), 1);
  }
  void TearDown() override {
    // The ring stops before the state is reset, so no record is executed against half-reset state.
    render_ring_stop();
    render_thread_state_reset(gl_rt);
  }
  // Drains and returns the records written since the last call.
  std::vector<Seen> take() {
    // Without the drain the render thread could still be appending during the swap below.
    render_ring_drain();
    std::vector<Seen> out;
    // The swap also leaves g_records empty, so the next call returns only newer records.
    out.swap(g_records);
    return out;
  }
  Vram vram{};
  const RendererBackend& q = *gl_queued_backend_full();
};

struct Row {
  const char* name;
  // A plain function pointer, so the lambdas cannot capture; the backend table reaches them as an
  // argument.
  void (*call)(const RendererBackend& q);
  int16_t op;
  std::vector<int32_t> fields;
};

TEST_F(QueuedRecords, EachEntryWritesItsRecord) {
  // Row order matters: the drawing rows stand before set_wide_size, because once a wide width is
  // set a drawing record can be preceded by an op 33 record, and the row would then see two
  // records. Two rows show values changed on the way in: set_dither(5) is stored as 1, and
  // release_wide_buffer, which takes no argument, still writes one zero word.
  const Row rows[] = {
      {"set_blend_mode", [](const RendererBackend& t) { t.set_blend_mode(1, 6); }, 1, {1, 6}},
      {"set_mask_bits", [](const RendererBackend& t) { t.set_mask_bits(1, 0); }, 2, {1, 0}},
      {"set_texture_window", [](const RendererBackend& t) { t.set_texture_window(0xABCDEu); }, 3, {0xABCDE}},
      {"set_sprite_tint", [](const RendererBackend& t) { t.set_sprite_tint(1, 2, 3, 1); }, 4, {1, 2, 3, 1}},
      {"set_precise_vertices",
       [](const RendererBackend& t) { t.set_precise_vertices(1, 2, 3, 4, 5, 6, 7); },
       5,
       {1, 2, 3, 4, 5, 6, 7}},
      {"set_vertex_depths",
       [](const RendererBackend& t) { t.set_vertex_depths(1, 0.5f, 1.0f, 2.0f); },
       6,
       {1, bits(0.5f), bits(1.0f), bits(2.0f)}},
      {"set_dither", [](const RendererBackend& t) { t.set_dither(5); }, 41, {1}},
      {"fill_rect", [](const RendererBackend& t) { t.fill_rect(1, 2, 3, 4, 0x7FFF); }, 7, {1, 2, 3, 4, 0x7FFF}},
      {"copy_rect", [](const RendererBackend& t) { t.copy_rect(1, 2, 3, 4, 5, 6); }, 8, {1, 2, 3, 4, 5, 6}},
      {"draw_flat_triangle",
       [](const RendererBackend& t) { t.draw_flat_triangle(1, 2, 3, 4, 5, 6, 9); },
       9,
       {1, 2, 3, 4, 5, 6, 9}},
      {"draw_shaded_triangle",
       [](const RendererBackend& t) { t.draw_shaded_triangle(1, 2, 3, 4, 5, 6, 7, 8, 9); },
       10,
       {1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"draw_textured_triangle",
       [](const RendererBackend& t) { t.draw_textured_triangle(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15); },
       11,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
      {"draw_textured_shaded_triangle",
       [](const RendererBackend& t) {
         t.draw_textured_shaded_triangle(1, 2, 3, 4, 0xFFFFFF, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 1);
       },
       12,
       {1, 2, 3, 4, 0xFFFFFF, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 1}},
      {"draw_flat_rect", [](const RendererBackend& t) { t.draw_flat_rect(1, 2, 3, 4, 5); }, 13, {1, 2, 3, 4, 5}},
      {"draw_textured_rect",
       [](const RendererBackend& t) { t.draw_textured_rect(1, 2, 3, 4, 5, 6, 7, 8, 9); },
       14,
       {1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"draw_scaled_textured_rect",
       [](const RendererBackend& t) { t.draw_scaled_textured_rect(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11); },
       15,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
      {"draw_line", [](const RendererBackend& t) { t.draw_line(1, 2, 3, 4, 5); }, 16, {1, 2, 3, 4, 5}},
      {"draw_shaded_line",
       [](const RendererBackend& t) { t.draw_shaded_line(1, 2, 3, 4, 5, 6); },
       17,
       {1, 2, 3, 4, 5, 6}},
      {"poke", [](const RendererBackend& t) { t.poke(1025, 513, 0x8001); }, 18, {1025, 513, 0x8001}},
      {"set_draw_area", [](const RendererBackend& t) { t.set_draw_area(1, 2, 300, 200); }, 20, {1, 2, 300, 200}},
      {"set_draw_offset", [](const RendererBackend& t) { t.set_draw_offset(-5, 7); }, 21, {-5, 7}},
      {"set_wide_size", [](const RendererBackend& t) { t.set_wide_size(424, 52); }, 22, {424, 52}},
      {"set_wide_view", [](const RendererBackend& t) { t.set_wide_view(1, 2, 3, 4); }, 23, {1, 2, 3, 4}},
      {"select_wide_buffer", [](const RendererBackend& t) { t.select_wide_buffer(320); }, 24, {320}},
      {"release_wide_buffer", [](const RendererBackend& t) { t.release_wide_buffer(); }, 25, {0}},
      {"clear_wide_rows", [](const RendererBackend& t) { t.clear_wide_rows(320, 1, 2, 3); }, 26, {320, 1, 2, 3}},
      {"fill_wide_margins",
       [](const RendererBackend& t) { t.fill_wide_margins(320, 1, 2, 3, 3); },
       27,
       {320, 1, 2, 3, 3}},
      {"set_perspective_depths",
       [](const RendererBackend& t) { t.set_perspective_depths(1, 1.0f, 2.0f, 4.0f); },
       39,
       {1, bits(1.0f), bits(2.0f), bits(4.0f)}},
      {"hd_vram_notify",
       [](const RendererBackend& t) { t.hd_vram_notify(3, 1, 2, 3, 4, 5, 6); },
       40,
       {3, 1, 2, 3, 4, 5, 6}},
      {"note_wide_triangle_recovery", [](const RendererBackend&) { note_wide_triangle_recovery(1); }, 29, {1}},
  };
  for (const Row& r : rows) {
    r.call(q);
    // Draining after each call pins a missing or extra record to the row that caused it.
    const std::vector<Seen> got = take();
    ASSERT_EQ(got.size(), 1u) << r.name;
    EXPECT_EQ(got[0].op, r.op) << r.name;
    EXPECT_EQ(got[0].flags, 0) << r.name << ": no wide width, no classification";
    EXPECT_EQ(words(got[0].payload), r.fields) << r.name;
  }
  // The record keeps the coordinates as passed (1025, 513), but the VRAM write wraps them to the
  // 1024 x 512 area: 1025 becomes 1 and 513 becomes 1.
  EXPECT_EQ(vram.pixels[1 * 1024 + 1], 0x8001) << "a queued poke is in the GPU's VRAM at once";
}

TEST_F(QueuedRecords, UploadsCarryTheirPixels) {
  const uint16_t pixels[6] = {1, 2, 3, 4, 5, 6};
  q.oversize_upload(10, 20, 3, 2, pixels);
  q.oversize_upload(10, 20, 0, 5, pixels);
  const std::vector<Seen> got = take();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].op, 19);
  // 16 bytes stand before the pixels, then 3 x 2 pixels of 2 bytes make 12.
  ASSERT_EQ(got[0].payload.size(), 16u + 12u);
  EXPECT_EQ(0, std::memcmp(got[0].payload.data() + 16, pixels, 12));
  EXPECT_EQ(got[1].payload.size(), 16u) << "w = 0 carries no pixels";
}

TEST_F(QueuedRecords, AWholeVramUploadFitsTheRenderersRing) {
  // The renderer's ring is 32 MiB; a 4 MiB ring already takes a 1024 x 512 upload (1 MiB and 16 bytes).
  render_ring_stop();
  // The fixture's ring had to stop first, since a start is refused while one runs. A record may
  // fill at most half the ring: with its header this upload takes 1048608 bytes, just over half of
  // a 2 MiB ring, so 4 MiB is the smallest power of two that takes it.
  RenderThreadConfig c = fake_ring_config(4 * kRenderRingMinSize, 2, log_exec);
  ASSERT_EQ(render_ring_start(&c), 1);
  std::vector<uint16_t> pixels(1024 * 512, 0x4321);
  q.oversize_upload(0, 0, 1024, 512, pixels.data());
  const std::vector<Seen> got = take();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].op, 19);
  EXPECT_EQ(got[0].payload.size(), 1024u * 512u * 2u + 16u);
  // The upload went through the ring; the producer did not take the context to do it.
  EXPECT_EQ(render_thread_held(), 0);
}

TEST_F(QueuedRecords, ProducerCopiesAnswerTheGetters) {
  q.set_draw_area(5, 6, 100, 200);
  int32_t a = 0, b = 0, c = 0, d = 0;
  // Read before any drain, so the answer comes from the producer's copy and does not depend on the
  // render thread having run the record.
  q.get_draw_area(&a, &b, &c, &d);
  EXPECT_EQ((std::vector<int32_t>{a, b, c, d}), (std::vector<int32_t>{5, 6, 100, 200}));
  gl_rt.dynres_queued = 3;
  EXPECT_EQ(q.get_scale(), 3);
  take();
}

// A level step while the render thread runs travels as op 36 with the display area; the same level again writes
// nothing.
TEST_F(QueuedRecords, LevelStepsAreQueuedOnce) {
  gl_renderer.ready = 1;
  gl_renderer.dynres_ceiling = 4;
  // The level last queued starts at 4. The step to 2 differs and queues; the second step to 2
  // matches and writes nothing yet still returns 1; 9 is clamped to 4, which differs from 2 and
  // queues again.
  gl_rt.dynres_queued = 4;
  EXPECT_EQ(dynres_step_to(2), 1);
  EXPECT_EQ(dynres_step_to(2), 1);
  EXPECT_EQ(dynres_step_to(9), 1);
  const std::vector<Seen> got = take();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].op, 36);
  ASSERT_EQ(got[0].payload.size(), 24u);
  EXPECT_EQ(words(got[0].payload)[0], 2);
  EXPECT_EQ(words(got[1].payload)[0], 4) << "clamped to the ceiling";
  DynresSnapshot s{};
  dynres_snapshot(&s);
  EXPECT_EQ(s.level, 4) << "the producer's view: the level last queued";
  EXPECT_EQ(s.pending, 0);
  // TearDown resets only gl_rt, so this flag in gl_renderer is put back by hand.
  gl_renderer.ready = 0;
}

TEST_F(QueuedRecords, WideSurfacePredictions) {
  gl_renderer.ready = 1;
  q.set_wide_size(424, 52);
  // The four keys claim every slot. Asking again for a claimed key succeeds, while a new one finds
  // no room.
  for (int32_t key : {0, 320, 640, 960}) EXPECT_NE(q.select_wide_buffer(key), nullptr) << key;
  EXPECT_NE(q.select_wide_buffer(320), nullptr) << "a claimed key";
  EXPECT_EQ(q.select_wide_buffer(100), nullptr) << "a fifth key";
  q.set_wide_size(0, 0);
  EXPECT_EQ(gl_rt.queued_wide_width, 0);
  // Dropping the wide width also frees the claimed keys; -1 marks a free slot.
  for (int32_t k : gl_rt.queued_wide_keys) EXPECT_EQ(k, -1);
  EXPECT_EQ(q.select_wide_buffer(320), nullptr) << "no wide width: nothing predicted";
  // With a wide width, the first drawing record after a start is preceded by the wide state (op 33), once.
  q.set_wide_size(424, 52);
  // No real state matches -1, so the next drawing call finds a difference and queues the wide
  // state, as after a start.
  for (int32_t& v : gl_rt.queued_wide_state) v = -1;
  // Throws away the records of the calls above, so the count below covers only the two fills.
  take();
  q.fill_rect(0, 0, 1, 1, 0);
  q.fill_rect(0, 0, 1, 1, 0);
  const std::vector<Seen> got = take();
  // One wide-state record and two fills: the second fill finds the state unchanged.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].op, 33);
  EXPECT_EQ(got[0].payload.size(), 12u);
  gl_renderer.ready = 0;
}

TEST_F(QueuedRecords, NoRecordWhileTheModeIsOff) {
  // Flipped while the ring keeps running: the gate follows the mode at the time of the call.
  gl_rt.mode = 0;
  EXPECT_FALSE(gl_should_queue());
  gl_rt.mode = 1;
  EXPECT_TRUE(gl_should_queue());
  take();
}

}  // namespace

namespace {

// The log readers keep only the newest entries: an index older than the kept window reads nothing.
TEST(LogReaders, OnlyTheNewestEntriesAreKept) {
  gl_renderer_reset();
  // The log entries live in the store, so it must exist before one is written.
  gl_renderer.store = std::make_unique<GlRendererStore>();
  // With 10 entries more than the log holds, the readable indexes run from 10 to
  // kGlCoherenceLogSize + 9.
  gl_renderer.coherence_total = kGlCoherenceLogSize + 10;
  // Slot 9 now belongs to the newest index, kGlCoherenceLogSize + 9. Index 9 maps to the same
  // slot, so its refusal below must come from its age and not from the slot's content.
  gl_renderer.store->coherence[9 % kGlCoherenceLogSize].kind = 7;
  CoherenceEntry e{};
  EXPECT_EQ(coh_total(), static_cast<uint64_t>(kGlCoherenceLogSize + 10));
  EXPECT_EQ(coh_get(9, &e), 0) << "older than the newest 65536";
  EXPECT_EQ(coh_get(10, &e), 1);
  EXPECT_EQ(coh_get(kGlCoherenceLogSize + 9, &e), 1);
  EXPECT_EQ(e.kind, 7);
  EXPECT_EQ(coh_get(kGlCoherenceLogSize + 10, &e), 0) << "not logged yet";
  // One entry past the ring's size pushes out index 0 alone.
  gl_renderer.probe_count = kPresentProbeRing + 1;
  PresentProbeRecord p{};
  EXPECT_EQ(pres_total(), static_cast<uint64_t>(kPresentProbeRing + 1));
  EXPECT_EQ(pres_get(0, &p), 0);
  EXPECT_EQ(pres_get(1, &p), 1);
  gl_renderer.store.reset();
  gl_renderer_reset();
}

// A frame-generation hint is one op 38 record of 84 bytes (keys, screen positions interleaved, view-space triples,
// projection distances) while generation is on; off, it is dropped.
TEST_F(QueuedRecords, FrameGenerationHintIsOneRecordWhileOn) {
  const uint32_t keys[3] = {7, 8, 9};
  const int32_t view[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9}, h[3] = {100, 200, 300};
  const int32_t xs[3] = {10, 20, 30}, ys[3] = {-1, -2, -3};
  frame_generation_hint(keys, view, h, xs, ys);
  EXPECT_TRUE(take().empty());
  frame_generation(1);
  EXPECT_EQ(render_thread_held(), 1);  // switching took the context
  // Until the context is handed back the render thread stays parked and runs no records.
  render_thread_release();
  take();
  frame_generation_hint(keys, view, h, xs, ys);
  const std::vector<Seen> got = take();
  // Switched off before the assertions, because a failed ASSERT leaves the test at once and would
  // keep generation on for later tests.
  frame_generation(0);
  render_thread_release();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].op, 38);
  EXPECT_EQ(words(got[0].payload),
            (std::vector<int32_t>{7, 8, 9, 10, -1, 20, -2, 30, -3, 1, 2, 3, 4, 5, 6, 7, 8, 9, 100, 200, 300}));
}

}  // namespace
