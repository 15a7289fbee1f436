// Which renderer table is current, chosen once at start-up; the OpenGL renderer switches between its direct
// and queued tables through renderer_refresh.
#include <cstdio>

#include "gpu/core/renderer_cache.h"
#include "gpu/renderer.h"
#include "gpu/renderer_services.h"
#include "gpu/software_raster.h"
#include "gpu/texpack_notices.h"

// Stays null until renderer_current, renderer_install or renderer_select fills it, so a direct
// reader must allow for null.
const RendererBackend* renderer_table = nullptr;
RendererCache renderer_cache{};

namespace {
RendererKind g_id = RendererKind::software;
}  // namespace

const RendererBackend* renderer_current() {
  if (!renderer_table) renderer_table = sw_backend_ops();
  return renderer_table;
}

void renderer_install(const RendererBackend* table, RendererKind kind) {
  // A null table overrides the kind as well: a null table given with RendererKind::vulkan leaves
  // g_id at software, so the id and the table agree.
  renderer_table = table ? table : sw_backend_ops();
  g_id = table ? kind : RendererKind::software;
}

void renderer_select(RendererKind kind) {
  const RendererBackend* table = nullptr;
  if (kind == RendererKind::opengl) table = renderer_services.opengl_table();
  else if (kind == RendererKind::vulkan) table = renderer_services.vulkan_table();
  else {
    // Software, and any kind that is neither OpenGL nor Vulkan, ends here without a message.
    renderer_table = sw_backend_ops();
    g_id = RendererKind::software;
    return;
  }
  const char* word = renderer_kind_word(kind);
  if (table) {
    renderer_table = table;
    g_id = kind;
    std::printf("corvaline: renderer = %s (%s)\n", word, table->name ? table->name : "");
  } else {
    std::printf("corvaline: renderer = %s requested but unavailable \xE2\x80\x94 falling back to software\n", word);
    renderer_table = sw_backend_ops();
    g_id = RendererKind::software;
  }
  std::fflush(stdout);
}

RendererKind renderer_id() { return g_id; }

void renderer_refresh() {
  // The table is fetched again only under OpenGL. A null answer keeps the table already in use
  // instead of dropping to software.
  if (g_id != RendererKind::opengl) return;
  if (const RendererBackend* t = renderer_services.opengl_table()) renderer_table = t;
}

void renderer_reset(Vram* vram) {
  texpack_reset_vram(vram ? vram->pixels : nullptr);
  // Going through renderer_current lets a reset run before any renderer was chosen. The cache is
  // emptied after init, so whatever init left in it goes too.
  renderer_current()->init(vram);
  renderer_cache = RendererCache{};
}

bool gpu_gl_vram_authority() { return g_id == RendererKind::opengl && renderer_services.retained_textures_available(); }

bool renderer_has_wide_display() { return renderer_current()->render_wide_display != nullptr; }
