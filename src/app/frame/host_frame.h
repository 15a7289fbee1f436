// The host's work for one guest video frame, run by the GPU's vertical blank on the main thread.
#pragma once

#include <cstdint>

// Lets an embedding program (tests, tools) look at each finished host frame without a switch in the program.
struct AppFrameObserver {
  void* user;
  void (*after_host_frame)(void* user, uint64_t frame);
};

void host_frame_set_observer(const AppFrameObserver* observer);
void host_frame();
// Host frames run since start-up.
uint64_t host_frame_count();
