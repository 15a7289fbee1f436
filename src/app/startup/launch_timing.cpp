/*
 * Times launch stages with nested scopes and publishes each finished one to a ring shared by the
 * whole process. A scope takes an id and becomes its thread's current span when opened; closing it
 * restores the previous span and pushes the record. The ring and the id counter are guarded by one
 * mutex, while the current span is per thread and needs none. Readers copy records out under the
 * same mutex.
 */
#include "app/startup/launch_timing.h"

#include <cstring>

#include "base/trace_ring.h"
#include "core/trace_rings.h"

#include <chrono>
#include <cstring>
#include <mutex>

namespace {

constexpr uint32_t kRing = 256;

// The scopes closed so far; the sequence number of a record is its position in the ring plus one.
struct Ring {
  std::mutex mutex;
  TraceRing<LaunchTimingRecord, kRing> entries;
  // Ids are given at opening, ring positions at closing. If scope 1 contains scope 2, the inner
  // one closes first and gets sequence 1, the outer one sequence 2.
  uint64_t ids = 0;
};

Ring& ring() {
  static Ring r;
  return r;
}

// The scope open on this thread (0: none). One ring per process, so the id alone names the span.
thread_local uint64_t t_current_span = 0;

uint64_t now_us() {
  return static_cast<uint64_t>(
             std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
                 .count()) /
         1000;
}

// Copies at most 63 characters; true when the text was cut.
bool copy_label(char (&field)[64], const char* text) {
  if (text == nullptr) {
    field[0] = '\0';
    return false;
  }
  const size_t n = std::strlen(text);
  const size_t take = n < 63 ? n : 63;
  std::memcpy(field, text, take);
  field[take] = '\0';
  // A text of 63 characters fits whole with its terminator; one of 64 loses its last character and
  // counts as cut.
  return n >= 64;
}

}  // namespace

// The record starts zeroed, so a scope left without set_ok(true) is published as not ok. The start
// time is read after the lock is released, which keeps the wait for it out of the duration.
LaunchTimingScope::LaunchTimingScope(uint32_t stage) : record_{}, saved_span_(t_current_span) {
  Ring& r = ring();
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    record_.scope_id = ++r.ids;
  }
  record_.parent_id = saved_span_;
  record_.stage = stage;
  record_.start_us = now_us();
  t_current_span = record_.scope_id;
}

LaunchTimingScope::~LaunchTimingScope() {
  record_.duration_us = now_us() - record_.start_us;
  // Restoring the saved span assumes that scopes on a thread close in the reverse order of
  // opening.
  t_current_span = saved_span_;
  Ring& r = ring();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.entries.push() = record_;
}

void LaunchTimingScope::set_labels(const char* package, const char* feature) {
  const bool a = copy_label(record_.package, package);
  const bool b = copy_label(record_.feature, feature);
  record_.labels_truncated = (a || b) ? 1 : 0;
}

LaunchTimingSnapshot launch_timing_read(uint32_t max) {
  Ring& r = ring();
  std::lock_guard<std::mutex> lock(r.mutex);
  LaunchTimingSnapshot s;
  s.total = r.entries.total();
  s.overwritten = r.entries.oldest();
  const uint64_t n = max < r.entries.held() ? max : r.entries.held();
  // With 300 records in total and max 10, k runs from 290 to 299 and the sequence numbers from 291
  // to 300.
  for (uint64_t k = s.total - n; k < s.total; ++k) {
    s.sequence.push_back(k + 1);
    s.records.push_back(r.entries.slot(k));
  }
  return s;
}

// The debug entries' form of the ring, read under the ring's mutex.
uint32_t launch_timings_copy(LaunchTimingEntry* out, uint32_t max, uint64_t* total, uint64_t* overwritten) {
  // A null output asks for zero records, but the snapshot still carries both counts.
  const LaunchTimingSnapshot s = launch_timing_read(out != nullptr ? max : 0);
  if (total) *total = s.total;
  if (overwritten) *overwritten = s.overwritten;
  if (out == nullptr) return 0;
  const uint32_t n = static_cast<uint32_t>(s.records.size());
  for (uint32_t i = 0; i < n; ++i) {
    const LaunchTimingRecord& r = s.records[i];
    LaunchTimingEntry& e = out[i];
    std::memset(&e, 0, sizeof e);
    e.seq = s.sequence[i];
    e.scope_id = r.scope_id;
    e.parent_id = r.parent_id;
    e.start_us = r.start_us;
    e.duration_us = r.duration_us;
    e.stage = r.stage;
    e.ok = r.ok;
    e.labels_truncated = r.labels_truncated;
    std::memcpy(e.label1, r.package, sizeof e.label1);
    std::memcpy(e.label2, r.feature, sizeof e.label2);
    e.label1[63] = e.label2[63] = '\0';
  }
  return n;
}

// The caller owns the returned scope and must hand it to launch_timing_host_close on the same
// thread, since the current span is per thread.
void* launch_timing_host_open(uint32_t stage, const char* package, const char* feature) {
  auto* scope = new LaunchTimingScope(stage);
  if (package != nullptr || feature != nullptr) scope->set_labels(package, feature);
  return scope;
}

void launch_timing_host_close(void* scope, bool ok) {
  auto* s = static_cast<LaunchTimingScope*>(scope);
  if (s == nullptr) return;
  s->set_ok(ok);
  delete s;
}
