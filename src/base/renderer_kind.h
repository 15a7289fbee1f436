// Which renderer draws the picture: the one choice the options, the settings, the GPU's selection, the host and
// the debug port share. The numbers are the ones settings and replies have always carried; they never change.
#pragma once

#include <cstdint>

enum class RendererKind : int32_t { software = 0, opengl = 1, vulkan = 2 };

// The lower-case word of the kind ("software" for any number outside the three).
constexpr const char* renderer_kind_word(RendererKind kind) {
  return kind == RendererKind::opengl ? "opengl" : (kind == RendererKind::vulkan ? "vulkan" : "software");
}
