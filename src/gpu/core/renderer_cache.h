// The current renderer table and the values the dispatch wrappers keep for texture dump requests.
#pragma once

#include <cstdint>

#include "gpu/renderer_backend.h"

struct RendererCache {
  uint32_t texture_window;
  int semi_transparent;
  int depths_valid;
};
extern RendererCache renderer_cache;
// Null until the first use, then never null.
extern const RendererBackend* renderer_table;
