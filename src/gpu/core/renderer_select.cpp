// Which renderer table is current, chosen once at start-up; the OpenGL renderer switches between its direct
// and queued tables through renderer_refresh.
#include <cstdio>

#include "gpu/core/renderer_cache.h"
#include "gpu/renderer.h"
#include "gpu/renderer_services.h"
#include "gpu/software_raster.h"
#include "gpu/texpack_notices.h"

const RendererBackend* renderer_table = nullptr;
RendererCache renderer_cache{};

namespace {
int g_id = 0;
}  // namespace

const RendererBackend* renderer_current() {
  if (!renderer_table) renderer_table = sw_backend_ops();
  return renderer_table;
}

void renderer_install(const RendererBackend* table, int id) {
  renderer_table = table ? table : sw_backend_ops();
  g_id = table ? id : 0;
}

void renderer_select(int id) {
  const RendererBackend* table = nullptr;
  if (id == 1) table = renderer_services.opengl_table();
  else if (id == 2) table = renderer_services.vulkan_table();
  else {
    renderer_table = sw_backend_ops();
    g_id = 0;
    return;
  }
  const char* kind = id == 1 ? "opengl" : "vulkan";
  if (table) {
    renderer_table = table;
    g_id = id;
    std::printf("corvaline: renderer = %s (%s)\n", kind, table->name ? table->name : "");
  } else {
    std::printf("corvaline: renderer = %s requested but unavailable \xE2\x80\x94 falling back to software\n", kind);
    renderer_table = sw_backend_ops();
    g_id = 0;
  }
  std::fflush(stdout);
}

int renderer_id() { return g_id; }

void renderer_refresh() {
  if (g_id != 1) return;
  if (const RendererBackend* t = renderer_services.opengl_table()) renderer_table = t;
}

void renderer_reset(Vram* vram) {
  texpack_reset_vram(vram ? vram->pixels : nullptr);
  renderer_current()->init(vram);
  renderer_cache = RendererCache{};
}

bool gpu_gl_vram_authority() { return g_id == 1 && renderer_services.retained_textures_available(); }

bool renderer_has_wide_display() { return renderer_current()->render_wide_display != nullptr; }
