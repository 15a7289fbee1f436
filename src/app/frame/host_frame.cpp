#include "app/frame/host_frame.h"

namespace {
const AppFrameObserver* g_observer = nullptr;
uint64_t g_frames = 0;
}  // namespace

void host_frame_set_observer(const AppFrameObserver* observer) { g_observer = observer; }

void host_frame() {
  ++g_frames;
  if (g_observer && g_observer->after_host_frame) g_observer->after_host_frame(g_observer->user, g_frames);
}

uint64_t host_frame_count() { return g_frames; }
