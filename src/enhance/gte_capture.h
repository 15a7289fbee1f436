// GTE capture: the lists of matrices captured from the guest's RTPS/RTPT and the hook that records them.
// No capture list is kept in this build; resetting disarms the GTE's capture hook.
#pragma once

#include "gte/gte.h"

// Empties every GTE capture list and disarms the capture hook (after a state load and mod activation).
inline void gte_capture_reset_all() { gte_projection_hook = nullptr; }
