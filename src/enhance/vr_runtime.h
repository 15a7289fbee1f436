// The VR runtime the renderer reaches for head-mounted presentation. This build has none: a null runtime that
// never runs a session.
#pragma once

#include <cstdint>

inline void xr_shutdown() {}
inline int32_t xr_session_running() { return 0; }
inline int32_t xr_begin_frame() { return 0; }
