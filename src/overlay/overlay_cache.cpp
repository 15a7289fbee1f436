#include "overlay/overlay_cache.h"

#include "overlay/native_dispatch.h"

void overlay_cache_prepare(const char* cache_dir, const char* game_id, uint32_t identity) {
  overlay_native_startup(cache_dir, game_id, identity);
}
