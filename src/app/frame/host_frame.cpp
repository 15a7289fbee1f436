#include "app/frame/host_frame.h"

#include "app/frame/frame_pacer.h"
#include "app/frame/present_frame.h"
#include "app/startup/video_standard.h"
#include "diag/crash_handlers.h"
#include "diag/trace_rings.h"
#include "diag/watchdog.h"

namespace {
const AppFrameObserver* g_observer = nullptr;
uint64_t g_frames = 0;
}  // namespace

void host_frame_set_observer(const AppFrameObserver* observer) { g_observer = observer; }

void host_frame() {
  ++g_frames;
  ++dbg_frame_counter;  // the frame number every trace record carries and the watchdog watches
  // A terminating signal ends the run here, on the emulation thread.
  crashdiag_poll_exit_request();
  video_standard_pacing_update();
  HostFrameResult result{0, 0, -1};
  host_frame_work(&result);
  watchdog_note_present_slow(present_slow_count());
  // The OpenGL render and present threads, frame generation and the dynamic-resolution controllers start from
  // here once the OpenGL renderer exists; the software path has none of them. Without netplay there is no
  // second pacing wait.
  if (g_observer && g_observer->after_host_frame) g_observer->after_host_frame(g_observer->user, g_frames);
}

uint64_t host_frame_count() { return g_frames; }
