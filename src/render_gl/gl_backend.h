// The OpenGL renderer as renderer selection reaches it. The renderer is not built yet: it offers no table,
// so a request for it falls back to the software renderer, and it keeps no VRAM textures.
#pragma once

#include "gpu/renderer_backend.h"

inline const RendererBackend* gl_backend_ops() { return nullptr; }
// This program has no Vulkan renderer.
inline const RendererBackend* vk_backend_ops() { return nullptr; }
inline bool gl_retained_textures_available() { return false; }
// Whether any OpenGL feature consumes precise vertex data.
inline bool gl_wants_pgxp() { return false; }
// The presenter's vsync-disabled flag; the OpenGL presenter does not run, so vsync was never turned off.
inline int present_vsync_disabled() { return 0; }
