// The Vulkan renderer's entry points. This build has no Vulkan renderer: each entry reports that nothing was
// done, so start-up, the host frame and the diagnostics may call them unconditionally and fall back to software.
#pragma once

#include <cstdint>
#include <cstring>

struct RendererBackend;

inline int32_t vk_renderer_init(void* /*window*/) { return 0; }
inline void vk_renderer_shutdown() {}
inline int32_t vk_present_display(int32_t /*x*/, int32_t /*y*/, int32_t /*w*/, int32_t /*h*/) { return 0; }
inline int32_t vk_present_oversize(int32_t /*key*/, int32_t /*y*/, int32_t /*h*/, int32_t /*linear*/) { return 0; }
inline void vk_present_buffer(const uint32_t* /*pixels*/, int32_t /*width*/, int32_t /*height*/, int32_t /*zero*/) {}
inline void vk_present_blank() {}
inline void vk_sync_cpu() {}
inline void vk_restage_vram_after_savestate() {}
inline void vk_set_swap_interval(int32_t /*interval*/) {}
inline void vk_set_display_aspect(int32_t /*num*/, int32_t /*den*/) {}
// "[]" and its length when the buffer holds it with its terminator; otherwise nothing is written and 0.
inline int32_t vk_perf_json(char* buffer, int32_t size) {
  if (buffer == nullptr || size < 3) return 0;
  std::memcpy(buffer, "[]", 3);
  return 2;
}
// No Vulkan RendererBackend table: renderer selection reports it unavailable and keeps software.
inline const RendererBackend* vk_backend_ops() { return nullptr; }
