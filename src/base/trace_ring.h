// A trace ring: the newest N records of a stream, each at its 64-bit running sequence number modulo N (a power
// of two). The emulation thread pushes; diagnostics read a record by its sequence number while the ring still
// holds it, or copy the newest ones oldest first. Stamping a record (sequence, frame, cycle) stays with its type.
//
// Records are plain data and the slots start zeroed, so a ring in static storage is constant-initialised: it
// lies in zero pages that the system maps only when a push first touches them, with no start-up code that
// writes it again. Large rings (up to millions of records) therefore live in static storage, never on the
// stack. A reader on another thread (the freeze watchdog) reads without locks: every value is a statistic, so a
// torn read costs only a stale number.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

template <class Record, uint32_t N>
struct TraceRing {
  static_assert(N != 0 && (N & (N - 1)) == 0, "a trace ring holds a power of two of records");
  static_assert(std::is_trivially_default_constructible_v<Record> && std::is_trivially_copyable_v<Record>,
                "trace records are plain data, so a static ring is constant-initialised as zero pages");

  static constexpr uint32_t kCapacity = N;

  // The slot of sequence number total(), which becomes held; the caller fills it.
  Record& push() { return slots_[total_++ & (N - 1)]; }

  // Records pushed since the last reset; also the sequence number of the next push.
  uint64_t total() const { return total_; }
  // Records still held: min(total, N).
  uint64_t held() const { return total_ < N ? total_ : N; }
  // Sequence number of the oldest held record (total() when none is held).
  uint64_t oldest() const { return total_ - held(); }
  bool holds(uint64_t seq) const { return seq < total_ && total_ - seq <= N; }

  // The record of `seq`, or null once it was overwritten (or before it was pushed).
  const Record* at(uint64_t seq) const { return holds(seq) ? &slots_[seq & (N - 1)] : nullptr; }
  Record* at(uint64_t seq) { return holds(seq) ? &slots_[seq & (N - 1)] : nullptr; }
  // The slot sequence `seq` maps to, held or not: for readers that index the raw ring.
  const Record& slot(uint64_t seq) const { return slots_[seq & (N - 1)]; }
  Record& slot(uint64_t seq) { return slots_[seq & (N - 1)]; }
  // The slot the next push fills, and the whole slot array, for readers that walk the raw ring themselves.
  uint32_t head() const { return static_cast<uint32_t>(total_ & (N - 1)); }
  const Record* data() const { return slots_; }

  // The newest min(count, held()) records into out, oldest first; returns how many.
  uint32_t copy_newest(Record* out, uint64_t count) const {
    const uint64_t n = count < held() ? count : held();
    if (n == 0) return 0;
    const uint64_t first = total_ - n;
    const uint32_t start = static_cast<uint32_t>(first & (N - 1));
    const uint64_t run = N - start < n ? N - start : n;  // up to the end of the array, then from its start
    std::memcpy(out, slots_ + start, run * sizeof(Record));
    std::memcpy(out + run, slots_, (n - run) * sizeof(Record));
    return static_cast<uint32_t>(n);
  }

  // Forgets every record; the slots keep their bytes (no reader sees a slot that is not held).
  void reset() { total_ = 0; }
  // Forgets every record and zeroes the slots, for rings whose readers index the raw slot array.
  void clear() {
    std::memset(static_cast<void*>(slots_), 0, sizeof slots_);
    total_ = 0;
  }

 private:
  Record slots_[N]{};
  uint64_t total_ = 0;
};
