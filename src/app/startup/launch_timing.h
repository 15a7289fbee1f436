// Launch timing scopes: each long launch stage (mod plan, disc hashing, overlay worker, ...) is timed by a
// scope object whose record goes into one process-wide ring of the last 256 records; scopes nest per thread.
#pragma once

#include <cstdint>
#include <vector>

#include "base/launch_stage.h"

struct LaunchTimingRecord {
  uint64_t scope_id;
  uint64_t parent_id;
  uint64_t start_us;
  uint64_t duration_us;
  uint32_t stage;
  uint32_t ok;
  uint32_t labels_truncated;
  char package[64];
  char feature[64];
};

// Opens on construction and publishes on destruction (also when an exception leaves the stage), on the
// thread that opened it. No allocation.
class LaunchTimingScope {
 public:
  explicit LaunchTimingScope(uint32_t stage);
  ~LaunchTimingScope();
  LaunchTimingScope(const LaunchTimingScope&) = delete;
  LaunchTimingScope& operator=(const LaunchTimingScope&) = delete;
  void set_labels(const char* package, const char* feature);
  void set_ok(bool ok) { record_.ok = ok ? 1 : 0; }
  uint64_t id() const { return record_.scope_id; }

 private:
  LaunchTimingRecord record_;
  uint64_t saved_span_;
};

struct LaunchTimingSnapshot {
  uint64_t total = 0;
  uint64_t overwritten = 0;
  std::vector<uint64_t> sequence;  // oldest first
  std::vector<LaunchTimingRecord> records;
};
// Up to `max` of the most recent records (at most 256), oldest first.
LaunchTimingSnapshot launch_timing_read(uint32_t max);
// The ring copied into the debug port's entries (at most max; null copies nothing and gives the counts).
struct LaunchTimingEntry;
uint32_t launch_timings_copy(LaunchTimingEntry* out, uint32_t max, uint64_t* total, uint64_t* overwritten);

// The host-record form of a scope (ModHost::launch_scope_open and launch_scope_close): a scope opened on
// the heap with its labels, closed and published with its success.
void* launch_timing_host_open(uint32_t stage, const char* package, const char* feature);
void launch_timing_host_close(void* scope, bool ok);
