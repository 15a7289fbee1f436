// What the emulation thread is doing, read by trace records and the profiler. Devices set their value for
// the duration of their work and restore the previous one.
#pragma once

#include <cstdint>

constexpr uint32_t ACTIVITY_GPU = 4;
inline uint32_t activity_tag = 0;
