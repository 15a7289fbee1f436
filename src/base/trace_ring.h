// A trace ring: the newest N records of a stream, each at its 64-bit running sequence number modulo N (a power
// of two). The emulation thread pushes; diagnostics read a record by its sequence number while the ring still
// holds it, or copy the newest ones oldest first. Stamping a record (sequence, frame, cycle) stays with its type.
//
// Records are plain data and the slots start zeroed, so a ring in static storage is constant-initialised, with no
// start-up code that writes it. A ring of 1 MiB or more keeps its slots in an anonymous mapping made at its first
// push (zero pages the system backs only as they are touched): nothing of it lies in the program's data, which a
// leak checker would otherwise read through at every exit, and an unused ring costs nothing. A ring whose mapping
// fails drops its records (pushes land in one scratch record) and reads as empty. A reader on another thread
// (the freeze watchdog) reads without locks: every value is a statistic, so a torn read costs only a stale number.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "base/zero_pages.h"

template <class Record, uint32_t N>
struct TraceRing {
  static_assert(N != 0 && (N & (N - 1)) == 0, "a trace ring holds a power of two of records");
  static_assert(std::is_trivially_default_constructible_v<Record> && std::is_trivially_copyable_v<Record>,
                "trace records are plain data, so a static ring is constant-initialised as zero pages");

  static constexpr uint32_t kCapacity = N;
  // Whether the slots live in a mapping of their own (made at the first push) rather than inside the ring.
  static constexpr bool kMapped = sizeof(Record) * uint64_t{N} >= (uint64_t{1} << 20);

  // The slot of sequence number total(), which becomes held; the caller fills it. (With no slots, a scratch
  // record that nothing reads, and nothing becomes held.)
  Record& push() {
    Record* slots = writable();
    if (__builtin_expect(slots == nullptr, 0)) return scratch_record();
    return slots[total_++ & (N - 1)];
  }

  // Records pushed since the last reset; also the sequence number of the next push.
  uint64_t total() const { return total_; }
  // Records still held: min(total, N).
  uint64_t held() const { return total_ < N ? total_ : N; }
  // Sequence number of the oldest held record (total() when none is held).
  uint64_t oldest() const { return total_ - held(); }
  bool holds(uint64_t seq) const { return seq < total_ && total_ - seq <= N && readable() != nullptr; }

  // The record of `seq`, or null once it was overwritten (or before it was pushed).
  const Record* at(uint64_t seq) const { return holds(seq) ? &readable()[seq & (N - 1)] : nullptr; }
  Record* at(uint64_t seq) { return holds(seq) ? &writable()[seq & (N - 1)] : nullptr; }
  // The slot sequence `seq` maps to, held or not: for readers that index the raw ring (a zero record while the
  // slots are not mapped).
  const Record& slot(uint64_t seq) const {
    const Record* r = readable();
    return r != nullptr ? r[seq & (N - 1)] : zero_record();
  }
  Record& slot(uint64_t seq) {
    Record* slots = writable();
    return slots != nullptr ? slots[seq & (N - 1)] : scratch_record();
  }
  // The slot the next push fills, and the whole slot array, for readers that walk the raw ring themselves.
  uint32_t head() const { return static_cast<uint32_t>(total_ & (N - 1)); }
  // (A mapped ring maps its slots here if no push did yet; null only when that mapping fails.)
  const Record* data() const { return const_cast<TraceRing*>(this)->writable(); }

  // The newest min(count, held()) records into out, oldest first; returns how many.
  uint32_t copy_newest(Record* out, uint64_t count) const {
    const Record* slots = readable();
    const uint64_t n = slots == nullptr ? 0 : (count < held() ? count : held());
    if (n == 0) return 0;
    const uint64_t first = total_ - n;
    const uint32_t start = static_cast<uint32_t>(first & (N - 1));
    const uint64_t run = N - start < n ? N - start : n;  // up to the end of the array, then from its start
    std::memcpy(out, slots + start, run * sizeof(Record));
    std::memcpy(out + run, slots, (n - run) * sizeof(Record));
    return static_cast<uint32_t>(n);
  }

  // Forgets every record; the slots keep their bytes (no reader sees a slot that is not held).
  void reset() { total_ = 0; }
  // Forgets every record and zeroes the slots, for rings whose readers index the raw slot array.
  void clear() {
    if (Record* slots = mapped_or_inline(); slots != nullptr) std::memset(static_cast<void*>(slots), 0, kBytes);
    total_ = 0;
  }

 private:
  static constexpr uint64_t kBytes = sizeof(Record) * uint64_t{N};

  // One record of zeros for readers, and one scratch record for the writers of a ring without slots.
  static Record& scratch_record() {
    static Record scratch{};
    return scratch;
  }
  static const Record& zero_record() {
    static const Record zero{};
    return zero;
  }
  struct Inline {
    Record slots[N]{};
  };
  // Not copyable (the atomic), so a mapped ring is never copied into a second owner of its slots.
  struct Mapped {
    std::atomic<Record*> slots{nullptr};
    bool failed = false;
  };

  Record* mapped_or_inline() const {
    if constexpr (kMapped) {
      return storage_.slots.load(std::memory_order_acquire);
    } else {
      return const_cast<Record*>(storage_.slots);
    }
  }
  const Record* readable() const { return mapped_or_inline(); }
  // The slots for a writer, mapped at the first call; null when the mapping failed (not tried again).
  Record* writable() {
    if constexpr (kMapped) {
      Record* slots = storage_.slots.load(std::memory_order_acquire);
      if (__builtin_expect(slots != nullptr, 1)) return slots;
      return storage_.failed ? nullptr : map_slots();
    } else {
      return storage_.slots;
    }
  }
  Record* map_slots() {
    Record* fresh = static_cast<Record*>(zero_pages_map(kBytes));
    Record* expected = nullptr;
    if (fresh == nullptr) {
      storage_.failed = true;
      return nullptr;
    }
    if (!storage_.slots.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) {
      zero_pages_unmap(fresh, kBytes);  // another thread mapped it first
      return expected;
    }
    return fresh;
  }

  std::conditional_t<kMapped, Mapped, Inline> storage_{};
  uint64_t total_ = 0;
};
