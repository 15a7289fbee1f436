#include "render_gl/gl_backend.h"

#include "gpu/renderer_services.h"

namespace {

constexpr RendererServices kOpenGl{gl_backend_ops,
                                   vk_backend_ops,
                                   gl_retained_textures_available,
                                   gl_acquire_named,
                                   select_texture_bank,
                                   gl_oversize_projection_ready,
                                   projected_oversize,
                                   note_wide_triangle_recovery,
                                   frame_generation_hint,
                                   // The pictures: not yet taken from this renderer (the software VRAM answers).
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr};

}  // namespace

void gl_install_renderer_services() { renderer_services_install(&kOpenGl); }
