// Start-up's overlay step: the overlay set-up on a thread of its own, joined at once.
#pragma once

#include <string>

#include "overlay/overlay_cache.h"

// Runs overlay_compile_setup on a worker thread and joins it. Launch stage 12 spans the join and stage 11 the
// worker's set-up; each is marked ok only when the set-up returned. False with the failure's text in `error`
// when the set-up threw or the thread could not start.
bool overlay_setup_step(const OverlaySetupRequest& request, std::string* error);
