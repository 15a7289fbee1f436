// The direct RendererBackend table of the OpenGL renderer: every slot runs at once on the calling thread.
#include "gpu/software_raster.h"
#include "hdtex/texpack.h"
#include "render_gl/batch/gl_executors.h"
#include "render_gl/gl_renderer_internal.h"
#include "render_gl/threads/render_thread_state.h"

namespace {

// Binds the renderer's drawing operations to one constant table. Most slots point straight at an
// executor; the small wrappers here adapt arguments or, for the slots that read pixels, bring the
// GPU's drawing back first and then let the software rasteriser answer from CPU-side VRAM.
// gl_backend_ops chooses between this table and the queued one by the render-thread mode. All
// state is shared through the one global renderer, R.
GlRenderer& R = gl_renderer;

const RendererBackend& sw() { return *sw_backend_ops(); }

void direct_init(Vram* vram) {
  R.upload_in_progress = 0;
  // With a null vram the CPU-side pointer stays null and no first upload is queued.
  R.cpu_vram = vram != nullptr ? vram->pixels : nullptr;
  sw_init(vram);
  texpack_set_vram(R.cpu_vram);
  // The surfaces must follow the newly bound VRAM.
  if (R.cpu_vram != nullptr) gl_queue_upload_rect(0, 0, 1023, 511);
}

int direct_set_scale(int scale) {
  // Clamped to 1..32: 0 gives 1 and 40 gives 32. The software rasteriser stays at scale 1, and the
  // getter slot reports internal_scale, not this request.
  R.requested_scale = scale < 1 ? 1 : (scale > 32 ? 32 : scale);
  sw().set_scale(1);
  return R.requested_scale;
}

int direct_texture_filter(int mode) {
  // The unsigned cast folds negative modes into the range check: -1 becomes a huge number, fails
  // the test and gives 0.
  const int32_t filter = static_cast<unsigned>(mode) < 4 ? mode : 0;
  // Batches draw with one program: primitives of another filter start a new batch.
  if (filter != R.texture_filter && R.ready) gl_flush_batches(kSiteTextureFilter);
  R.texture_filter = filter;
  sw_set_texture_filter(R.texture_filter != 0 ? 1 : 0);
  return R.texture_filter;
}

// CPU-side reads: the GPU's drawing first comes back into the CPU-side VRAM.
void before_cpu_read() {
  // Must run before each software read below, or the read would return pixels from before the
  // GPU's latest drawing.
  gl_track_display_depth();
  gl_readback_vram();
}

// The entries are matched to the slots by position alone, so their order must follow the members
// of RendererBackend.
const RendererBackend kDirect = {
    "opengl",
    direct_init,
    direct_set_scale,
    [] { return static_cast<int>(R.internal_scale); },
    direct_texture_filter,
    [] { return static_cast<int>(R.texture_filter); },
    [](int semi, int mode) { gl_set_blend_mode(semi, mode); },
    [](int set, int check) { gl_set_mask_bits(set, check); },
    gl_set_texture_window,
    gl_set_sprite_tint,
    gl_set_precise_vertices,
    gl_set_vertex_depths,
    [](int on) { gl_set_dither(on); },
    gl_fill_rect,
    gl_copy_rect,
    gl_draw_flat_triangle,
    gl_draw_shaded_triangle,
    gl_draw_textured_triangle,
    gl_draw_textured_shaded_triangle,
    gl_draw_flat_rect,
    gl_draw_textured_rect,
    gl_draw_scaled_textured_rect,
    gl_draw_line,
    gl_draw_shaded_line,
    [](uint32_t* out, int32_t pitch, int32_t x, int32_t y, int32_t w, int32_t h) {
      before_cpu_read();
      return sw().render_display(out, pitch, x, y, w, h);
    },
    [](uint32_t* out, int32_t pitch, int32_t x, int32_t y, int32_t w, int32_t h) {
      before_cpu_read();
      return sw().render_display_hires(out, pitch, x, y, w, h);
    },
    gl_poke,
    [](int32_t x, int32_t y) {
      before_cpu_read();
      return sw().vram_read(x, y);
    },
    gl_oversize_upload,
    [](int32_t x, int32_t y, int32_t w, int32_t h, uint16_t* out) {
      before_cpu_read();
      sw().vram_transfer_out(x, y, w, h, out);
    },
    gl_set_draw_area,
    [](int32_t* x0, int32_t* y0, int32_t* x1, int32_t* y1) { sw_get_draw_area(x0, y0, x1, y1); },
    gl_set_draw_offset,
    gl_set_wide_size,
    gl_set_wide_view,
    gl_select_wide_buffer,
    gl_release_wide_buffer,
    gl_clear_wide_rows,
    gl_fill_wide_margins,
    gl_render_wide_display,
    gl_wide_dump_full,
    gl_set_perspective_depths,
    nullptr,
    nullptr,
};

}  // namespace

const RendererBackend* gl_direct_backend() { return &kDirect; }

// The queued table while the render-thread mode is on.
const RendererBackend* gl_backend_ops() {
  // Callers must be ready for null, which they get until the renderer is up.
  if (!R.ready) return nullptr;
  return gl_rt.mode != 0 ? gl_queued_backend() : &kDirect;
}
