// The overlay cache: capture store and compile toolchain, prepared once at start-up on a worker thread when
// the game asks for it. Not built yet: there is nothing to prepare.
#pragma once

// Throws std::exception with a message when the store or the toolchain cannot be prepared.
inline void overlay_cache_prepare() {}
