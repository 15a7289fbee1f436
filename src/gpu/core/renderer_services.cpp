/*
 * Holds the one global table of functions through which the GPU code reaches a hardware renderer,
 * and fills every slot but one with a stub that does nothing or returns zero or null. Callers can
 * therefore call those slots without a null test, before any install and after an uninstall. An
 * install copies the given table slot by slot and puts the stub where an entry is null. The
 * exception is wide_surface_read, which stays null when it is not provided, so its callers have to
 * test it.
 */
#include "gpu/renderer_services.h"

namespace {

// A renderer that is not ready: no table, nothing to take, no bank, nothing projected.
const RendererBackend* no_table() { return nullptr; }
// Zero here makes gpu_gl_vram_authority false even while the OpenGL kind is selected.
int32_t no_retained_textures() { return 0; }
void no_context(const char*) {}
int32_t no_texture_bank(uint32_t) { return 0; }
int32_t no_projection() { return 0; }
int32_t no_projected_oversize(const double*, uint32_t, int32_t, int32_t, int32_t, int32_t, int32_t) { return 0; }
void no_wide_triangle_recovery(int32_t) {}
void no_frame_generation_hint(const uint32_t[3], const int32_t[9], const int32_t[3], const int32_t[3],
                              const int32_t[3]) {}
// Returns zero and leaves the buffer unwritten, without even a terminator, so the text counts only
// when the result is nonzero.
int32_t no_stats(char*, int32_t) { return 0; }
uint64_t no_log() { return 0; }
int32_t no_coherence_entry(uint64_t, CoherenceEntry*) { return 0; }
int32_t no_present_entry(uint64_t, PresentProbeRecord*) { return 0; }
void no_sync() {}
// The pixel buffer is left as the caller had it; the zero result is the only sign that nothing was
// read.
int no_framebuffer(int32_t, int32_t, int32_t, int32_t, uint16_t*) { return 0; }
// Neither output is written and there is no result to test, so callers must set both values before
// the call.
void no_wide_viewport(int32_t*, int32_t*) {}
void no_hd_mode(int32_t) {}
void no_hd_cache() {}
int32_t no_hd_texture(uint64_t, uint64_t, int32_t*, int32_t*) { return 0; }

// The initialisers are positional and must follow the member order of RendererServices. Stubs that
// share a signature, such as the two table getters, could be swapped without a compile error.
constexpr RendererServices kDefaults{no_table,
                                     no_table,
                                     no_retained_textures,
                                     no_context,
                                     no_texture_bank,
                                     no_projection,
                                     no_projected_oversize,
                                     no_wide_triangle_recovery,
                                     no_frame_generation_hint,
                                     no_sync,
                                     no_framebuffer,
                                     nullptr,
                                     no_wide_viewport,
                                     no_context,
                                     no_stats,
                                     no_stats,
                                     no_log,
                                     no_coherence_entry,
                                     no_log,
                                     no_present_entry,
                                     no_hd_mode,
                                     no_hd_cache,
                                     no_hd_texture};

// All three arguments must deduce the same pointer type, so pairing slots with different
// signatures does not compile. A mix-up between slots of equal type does.
template <typename Slot>
void take(Slot& slot, Slot given, Slot fallback) {
  slot = given != nullptr ? given : fallback;
}

}  // namespace

RendererServices renderer_services = kDefaults;

// Each install replaces the whole set. If one table provides coh_get and the next leaves it null,
// the slot returns to the stub and does not keep the earlier function. A new member needs its own
// line here, or an install will not change it.
void renderer_services_install(const RendererServices* services) {
  if (services == nullptr) {
    renderer_services = kDefaults;
    return;
  }
  RendererServices& s = renderer_services;
  take(s.opengl_table, services->opengl_table, kDefaults.opengl_table);
  take(s.vulkan_table, services->vulkan_table, kDefaults.vulkan_table);
  take(s.retained_textures_available, services->retained_textures_available, kDefaults.retained_textures_available);
  take(s.acquire_context, services->acquire_context, kDefaults.acquire_context);
  take(s.select_texture_bank, services->select_texture_bank, kDefaults.select_texture_bank);
  take(s.oversize_projection_ready, services->oversize_projection_ready, kDefaults.oversize_projection_ready);
  take(s.projected_oversize, services->projected_oversize, kDefaults.projected_oversize);
  take(s.note_wide_triangle_recovery, services->note_wide_triangle_recovery, kDefaults.note_wide_triangle_recovery);
  take(s.frame_generation_hint, services->frame_generation_hint, kDefaults.frame_generation_hint);
  take(s.renderer_sync, services->renderer_sync, kDefaults.renderer_sync);
  take(s.framebuffer_read, services->framebuffer_read, kDefaults.framebuffer_read);
  // Copied without take because null carries meaning here: it tells callers that the function is
  // absent.
  s.wide_surface_read = services->wide_surface_read;
  take(s.wide_viewport, services->wide_viewport, kDefaults.wide_viewport);
  take(s.render_context_take, services->render_context_take, kDefaults.render_context_take);
  take(s.frame_generation_stats, services->frame_generation_stats, kDefaults.frame_generation_stats);
  take(s.render_thread_stats_json, services->render_thread_stats_json, kDefaults.render_thread_stats_json);
  take(s.coh_total, services->coh_total, kDefaults.coh_total);
  take(s.coh_get, services->coh_get, kDefaults.coh_get);
  take(s.pres_total, services->pres_total, kDefaults.pres_total);
  take(s.pres_get, services->pres_get, kDefaults.pres_get);
  take(s.set_hd_texture_mode, services->set_hd_texture_mode, kDefaults.set_hd_texture_mode);
  take(s.clear_hd_texture_cache, services->clear_hd_texture_cache, kDefaults.clear_hd_texture_cache);
  take(s.hd_texture_cache_find, services->hd_texture_cache_find, kDefaults.hd_texture_cache_find);
}
