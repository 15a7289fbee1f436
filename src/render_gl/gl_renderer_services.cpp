#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>

#include "gpu/renderer_services.h"
#include "gpu/widescreen.h"
#include "render_gl/gl_backend.h"
#include "render_gl/gl_renderer_internal.h"

namespace {

// The band asked of the wide surface of display buffer `key`: the surface is read back from its top down to the
// band's last row (never more), and the band's rows and columns are copied out; what lies beyond the surface
// stays black. The pixels copied, 0 without such a surface.
int read_wide_band(uint32_t* out, int32_t stride_bytes, int32_t key, int32_t y, int32_t w, int32_t h) {
  if (out == nullptr || w <= 0 || h <= 0 || stride_bytes < w * 4) return 0;
  // The render thread parks before the renderer's state is read.
  gl_acquire_named("wide_surface_read");
  const GlRenderer& r = gl_renderer;
  const int32_t scale = std::max(r.internal_scale, 1);
  const int32_t surface_w = r.wide_width * scale, surface_h = 512 * scale;
  const int32_t top = std::clamp(y * scale, 0, surface_h);
  const int32_t bottom = std::min(top + h, surface_h);
  if (surface_w <= 0 || bottom <= top) return 0;
  const size_t words = static_cast<size_t>(surface_w) * static_cast<size_t>(bottom);
  std::unique_ptr<uint32_t[]> full(new (std::nothrow) uint32_t[words]);
  if (!full) return 0;
  int32_t got_w = 0, got_h = 0;
  if (gl_wide_dump_full(full.get(), static_cast<int32_t>(words), &got_w, &got_h, key) <= 0) return 0;
  const int32_t rows = std::min(bottom, got_h) - top, columns = std::min(w, got_w);
  if (rows <= 0 || columns <= 0) return 0;
  for (int32_t i = 0; i < h; ++i) {
    uint32_t* row = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(out) + static_cast<size_t>(i) * stride_bytes);
    if (i >= rows) {
      std::fill(row, row + w, 0u);
      continue;
    }
    const uint32_t* source = full.get() + static_cast<size_t>(top + i) * static_cast<size_t>(got_w);
    std::copy(source, source + columns, row);
    std::fill(row + columns, row + w, 0u);
  }
  return rows * columns;
}

// The local viewport's widened width and left edge while it is active; left alone otherwise.
void local_viewport(int32_t* width, int32_t* left) {
  int32_t edge = 0, wide = 0;
  if (ws_local_viewport(&edge, nullptr, &wide, nullptr) == 0) return;
  *width = wide;
  *left = edge;
}

constexpr RendererServices kOpenGl{gl_backend_ops,
                                   vk_backend_ops,
                                   gl_retained_textures_available,
                                   gl_acquire_named,
                                   select_texture_bank,
                                   gl_oversize_projection_ready,
                                   projected_oversize,
                                   note_wide_triangle_recovery,
                                   frame_generation_hint,
                                   sync_cpu,
                                   fbo_peek,
                                   read_wide_band,
                                   local_viewport,
                                   gl_acquire_named,
                                   frame_generation_stats,
                                   render_thread_stats_json,
                                   coh_total,
                                   coh_get,
                                   pres_total,
                                   pres_get,
                                   set_hd_texture_mode,
                                   clear_hd_texture_cache,
                                   hd_texture_cache_find};

}  // namespace

void gl_install_renderer_services() { renderer_services_install(&kOpenGl); }
