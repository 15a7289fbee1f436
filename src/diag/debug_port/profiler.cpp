/*
 * Samples the phase of guest execution and keeps the results as per-second counts, running totals
 * and two address histograms in one global state. The thread started by profiler_thread_start
 * passes the clock, phase and exception flag to profiler_sample, which picks the second's bucket,
 * counts the phase and feeds a histogram for phases 2 and 3. profiler_window later adds up the
 * buckets whose stamps match the seconds asked for. Increments are a separate load and store, so
 * the counts rely on a single sampling thread.
 */
#include "diag/debug_port/profiler.h"

#include <pthread.h>

#include <thread>

#include "core/guest_dispatch.h"
#include "core/irq_delivery.h"
#include "diag/crash_handlers.h"
#include "overlay/native_dispatch.h"
#include "platform/host_clock.h"

namespace {

// Zero-initialised static storage: the histograms are 96 KiB each.
ProfilerState g_profiler;
std::atomic<uint32_t> g_static_address{0};
std::atomic<bool> g_thread_started{false};
constexpr uint32_t kHostProfileEntries = 65536;
const HostProfileEntry g_host_profile[kHostProfileEntries] = {};
uint64_t g_host_profile_count = 0;

constexpr auto kRelaxed = std::memory_order_relaxed;

// Not an atomic add: a second thread bumping the same word could lose an increment.
void bump(std::atomic<uint32_t>& word) { word.store(word.load(kRelaxed) + 1, kRelaxed); }
void bump(std::atomic<uint64_t>& word) { word.store(word.load(kRelaxed) + 1, kRelaxed); }

void profiler_loop() {
  crashdiag_thread_begin();
  pthread_setname_np(pthread_self(), "psx-profiler");
  for (;;) {
    host_sleep_ms(1);
    profiler_sample(host_time_ms(), exec_phase(), irq_in_exception_sampled());
  }
}

}  // namespace

uint32_t exec_phase() { return dispatch_exec_mode; }
uint32_t exec_state() { return dispatch_in_dispatch; }

ProfilerState& profiler_state() { return g_profiler; }

void profiler_histogram_add(ProfilerHistogram& histogram, uint32_t address) {
  if (address == 0) return;
  // Dividing by 4 drops the two low bits, and the odd factor spreads neighbours: 0x80010000 starts
  // at slot 0 and 0x80010004 at slot 2481. The mask below needs a power-of-two slot count.
  const uint32_t h = (address / 4) * 2481u;
  for (uint32_t k = 0; k < 16; ++k) {
    const uint32_t slot = (h + k) & (kProfilerHistogramSlots - 1);
    const uint32_t held = histogram.address[slot].load(kRelaxed);
    if (held == address) {
      bump(histogram.count[slot]);
      return;
    }
    // Slots are emptied only by profiler_reset, so meeting an empty one proves the address is not
    // further along the probe.
    if (held == 0) {
      histogram.address[slot].store(address, kRelaxed);
      histogram.count[slot].store(1, kRelaxed);
      return;
    }
  }
  bump(histogram.dropped);
}

void profiler_set_static_address(uint32_t address) { g_static_address.store(address, kRelaxed); }

void profiler_sample(uint64_t now_ms, uint32_t phase, bool in_exception) {
  const uint64_t s = now_ms / 1000;
  // Seconds 2, 66 and 130 share bucket 2. The stamp tells them apart, and the first sample of a
  // new second zeroes what the old one left.
  PhaseBucket& b = g_profiler.buckets[s & (kPhaseBuckets - 1)];
  if (b.second.load(kRelaxed) != s) {
    b.second.store(s, kRelaxed);
    for (std::atomic<uint32_t>* c : {&b.samples, &b.interp, &b.native, &b.statik, &b.gpu, &b.exc}) c->store(0, kRelaxed);
  }
  bump(b.samples);
  bump(g_profiler.total);
  switch (phase) {
    case 1:
      bump(b.interp);
      bump(g_profiler.interp_total);
      break;
    case 2:
      bump(b.native);
      bump(g_profiler.native_total);
      profiler_histogram_add(g_profiler.native_hist, overlay_native_in_progress());
      break;
    case 3:
      bump(b.statik);
      bump(g_profiler.static_total);
      profiler_histogram_add(g_profiler.static_hist, g_static_address.load(kRelaxed));
      break;
    case 4:
      bump(b.gpu);
      break;
    default:
      break;
  }
  if (in_exception) bump(b.exc);
}

PhaseWindow profiler_window(uint64_t now_seconds, int32_t window) {
  PhaseWindow w;
  // The second condition stops the subtraction from wrapping below zero soon after boot: at second
  // 3 a window of 10 adds seconds 2, 1 and 0.
  for (int32_t back = 1; back <= window && static_cast<uint64_t>(back) <= now_seconds; ++back) {
    const uint64_t s = now_seconds - static_cast<uint64_t>(back);
    const PhaseBucket& b = g_profiler.buckets[s & (kPhaseBuckets - 1)];
    if (b.second.load(kRelaxed) != s) continue;
    w.samples += b.samples.load(kRelaxed);
    w.interp += b.interp.load(kRelaxed);
    w.native += b.native.load(kRelaxed);
    w.statik += b.statik.load(kRelaxed);
    w.gpu += b.gpu.load(kRelaxed);
    w.exc += b.exc.load(kRelaxed);
  }
  return w;
}

void profiler_thread_start() {
  // The exchange lets one caller through even when two arrive together. If the thread cannot be
  // created the flag is cleared, so a later call can try again.
  if (g_thread_started.exchange(true)) return;
  try {
    std::thread(profiler_loop).detach();
  } catch (const std::system_error&) {
    g_thread_started.store(false);
  }
}

void profiler_reset() {
  for (PhaseBucket& b : g_profiler.buckets) {
    for (std::atomic<uint32_t>* c : {&b.samples, &b.interp, &b.native, &b.statik, &b.gpu, &b.exc}) c->store(0, kRelaxed);
    b.second.store(0, kRelaxed);
  }
  for (std::atomic<uint64_t>* t : {&g_profiler.total, &g_profiler.interp_total, &g_profiler.native_total,
                                   &g_profiler.static_total}) {
    t->store(0, kRelaxed);
  }
  for (ProfilerHistogram* h : {&g_profiler.native_hist, &g_profiler.static_hist}) {
    for (uint32_t i = 0; i < kProfilerHistogramSlots; ++i) {
      h->address[i].store(0, kRelaxed);
      h->count[i].store(0, kRelaxed);
    }
    h->dropped.store(0, kRelaxed);
  }
  g_static_address.store(0, kRelaxed);
}

uint64_t host_profile_count() { return g_host_profile_count; }

int host_profile_entry(uint64_t index, HostProfileEntry* entry) {
  // The first test also covers an empty profile and keeps the subtraction from wrapping. A null
  // entry still gets the yes-or-no answer.
  if (index >= g_host_profile_count || g_host_profile_count - index > kHostProfileEntries) return 0;
  if (entry != nullptr) *entry = g_host_profile[index & (kHostProfileEntries - 1)];
  return 1;
}
