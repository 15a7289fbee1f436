// The sampling profiler: a thread that notes, about once a millisecond, which phase of execution the emulation
// thread is in, and keeps per-second counts for the last 64 seconds with two address histograms; the command
// "phase_profile" turns a window of those seconds into shares. Also the execution phase and state words as the
// guest execution core keeps them, and the host-profile accessors (nothing fills that profile in this build).
//
// The profiler thread writes the counts while the emulation thread reads them, both without locks: every count
// is a relaxed atomic word, and a reader may see a second that is being reset.
#pragma once

#include <atomic>
#include <cstdint>

// 0 outside guest execution, 1 while the runtime dispatcher or the interpreter runs, 3 while compiled guest
// code runs (2 native overlay code and 4 GPU work are set by nothing in this build).
uint32_t exec_phase();
// 1 while the runtime dispatcher runs a guest call, else the value saved around it.
uint32_t exec_state();

inline constexpr uint32_t kPhaseBuckets = 64;
struct PhaseBucket {
  std::atomic<uint64_t> second{0};
  std::atomic<uint32_t> samples{0}, interp{0}, native{0}, statik{0}, gpu{0}, exc{0};
};

inline constexpr uint32_t kProfilerHistogramSlots = 4096;
struct ProfilerHistogram {
  std::atomic<uint32_t> address[kProfilerHistogramSlots];
  std::atomic<uint64_t> count[kProfilerHistogramSlots];
  std::atomic<uint64_t> dropped;
};

struct ProfilerState {
  PhaseBucket buckets[kPhaseBuckets];
  std::atomic<uint64_t> total{0}, interp_total{0}, native_total{0}, static_total{0};
  ProfilerHistogram native_hist;  // phase 2, keyed by the native overlay function in progress
  ProfilerHistogram static_hist;  // phase 3, keyed by profiler_set_static_address
};
ProfilerState& profiler_state();

// Counts `address` in the histogram: probes 16 slots from (address / 4) * 2481; address 0 is ignored, and an
// address that finds neither its slot nor an empty one raises the dropped count.
void profiler_histogram_add(ProfilerHistogram& histogram, uint32_t address);
void profiler_set_static_address(uint32_t address);
// One sample at `now_ms` milliseconds since boot with the given phase and exception flag (the thread passes
// the live ones; tests inject their own clock).
void profiler_sample(uint64_t now_ms, uint32_t phase, bool in_exception);
// The counts of the `window` whole seconds before `now_seconds` (the current, incomplete second left out); a
// second counts only when its bucket's stamp is that second.
struct PhaseWindow {
  uint32_t samples = 0, interp = 0, native = 0, statik = 0, gpu = 0, exc = 0;
};
PhaseWindow profiler_window(uint64_t now_seconds, int32_t window);
// Starts the profiler thread once (detached; it runs for the rest of the process).
void profiler_thread_start();
// Zeroes every count (tests).
void profiler_reset();

// The host profile: nothing fills it in this build.
struct HostProfileEntry {
  uint64_t address;  // host code address sampled
  uint32_t frame;    // debug frame counter at the sample
  uint32_t pass;     // render pass the sample fell in
};
inline uint64_t host_profile_image_base() { return 0; }
inline int host_profile_enabled() { return 0; }
uint64_t host_profile_count();
inline uint64_t host_profile_dropped() { return 0; }
// 1 and the entry at index AND 0xFFFF when index is below the count and within the last 65536, else 0.
int host_profile_entry(uint64_t index, HostProfileEntry* entry);
