// The present thread's slot scheduler: 2 to 4 slots circulate between the submitter, which draws into the
// current slot, and the present thread, which shows queued slots through a callback and hands back a result (a
// fence) for the slot's next use. Nothing here calls OpenGL; the renderer's side is in present_thread_gl.cpp.
#pragma once

#include <cstdint>

using PresentInitFn = int32_t (*)(uint64_t context, int32_t on);
using PresentShowFn = uint64_t (*)(uint64_t context, int32_t slot, uint64_t value);
using PresentReleaseFn = void (*)(uint64_t context, uint64_t result);

struct PresentThreadConfig {
  int32_t slots = 3;  // 2..4
  PresentInitFn init = nullptr;
  PresentShowFn present = nullptr;
  PresentReleaseFn release = nullptr;  // may be null
  uint64_t context = 0;
};

struct PresentThreadStats {
  uint64_t submits, presents, waits, wait_ns, swap_ns_total, swap_ns_max;
  int32_t slots, queued_high;
};

// 1 when the thread runs and its init callback succeeded.
int32_t present_thread_start(const PresentThreadConfig* config);
// Presents what is queued, then stops and joins the thread.
void present_thread_stop();
int32_t present_thread_active();
int32_t present_thread_current_slot();
// Queues the current slot with `value` and returns the next slot to draw into (-1 when not active). The next
// slot's last result goes to prev_result (else to the release callback); the time waited for it to wait_ns.
int32_t present_thread_submit(uint64_t value, uint64_t* prev_result, uint64_t* wait_ns);
void present_thread_wait_idle();
void present_thread_stats(PresentThreadStats* out);
