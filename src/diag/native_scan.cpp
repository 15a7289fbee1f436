/*
 * Finds likely return addresses on a native stack without unwinding it, and writes them as JSON.
 * The scan takes the stack's bounds from the thread's own noted values or from the process map,
 * then walks upward one word at a time. A word counts when it points into the program's text and
 * the bytes before it look like a call. Hits are written as runs of equal addresses and also
 * tallied in a small histogram, so deep recursion stays short in the output.
 */
#include "diag/native_scan.h"

#include <cstring>

#include <pthread.h>

#include "diag/process_maps.h"

namespace {

thread_local uint64_t t_stack_lo = 0;
// Zero means this thread has not noted its stack, and the bounds then come from the process map.
thread_local uint64_t t_stack_hi = 0;

constexpr int kHistogram = 24;
constexpr int kMaxRuns = 256;
constexpr int kMaxFrames = 300000;

}  // namespace

__attribute__((no_sanitize("address"))) uint64_t native_stack_word(uint64_t address) {
  return *reinterpret_cast<const volatile uint64_t*>(address);
}

void thread_stack_note() {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
  void* addr = nullptr;
  size_t size = 0;
  if (pthread_attr_getstack(&attr, &addr, &size) == 0) {
    t_stack_lo = reinterpret_cast<uint64_t>(addr);
    t_stack_hi = t_stack_lo + size;
  }
  pthread_attr_destroy(&attr);
}

void thread_stack_bounds(uint64_t sp, uint64_t* limit, uint64_t* base) {
  *limit = *base = 0;
  // The 64 KiB of slack below the low end lets a stack pointer that has overrun the stack still
  // get this stack's bounds.
  if (t_stack_hi != 0 && sp >= t_stack_lo - 65536 && sp <= t_stack_hi) {
    *limit = t_stack_lo;
    *base = t_stack_hi;
    return;
  }
  if (const MapRegion* r = process_maps_find(sp)) {
    *limit = r->lo;
    *base = r->hi;
  }
}

// Reads up to six bytes before v, so the caller must make sure they are mapped. The 0xF8 mask
// drops the register number: FF D3, a call through rbx, matches as 0xD0. Data that happens to hold
// these bytes matches as well.
bool native_is_return_address(const uint8_t* v) {
  if (v[-5] == 0xE8) return true;
  if (v[-3] == 0xFF && ((v[-2] & 0xF8) == 0x10 || (v[-2] & 0xF8) == 0xD0)) return true;
  if (v[-6] == 0xFF && v[-5] == 0x15) return true;
  if (v[-4] == 0xFF && (v[-3] & 0xF8) == 0x50) return true;
  // Two-byte register-indirect call (FF D0+r) as emitted for call *%reg.
  if (v[-2] == 0xFF && (v[-1] & 0xF8) == 0xD0) return true;
  return false;
}

void native_stack_json(FixedText& t, uint64_t start) {
  const ProgramImage image = program_image();
  text_put(t,
           "  \"native_stack\": {\n    \"module_base\": \"0x%llX\",\n    \"text_lo_rva\": \"0x%llX\",\n"
           "    \"text_hi_rva\": \"0x%llX\",\n    \"frames\": [",
           static_cast<unsigned long long>(image.base), static_cast<unsigned long long>(image.text_lo),
           static_cast<unsigned long long>(image.text_hi));
  uint32_t hist_rva[kHistogram];
  uint32_t hist_n[kHistogram];
  int hist_used = 0;
  int total = 0, runs = 0;
  if (start != 0 && image.base != 0 && image.text_hi > image.text_lo) {
    const uint64_t text_lo = image.base + image.text_lo;
    const uint64_t text_hi = image.base + image.text_hi;
    uint64_t limit = 0, stack_base = 0;
    thread_stack_bounds(start, &limit, &stack_base);
    uint32_t run_rva = 0;
    int run_n = 0;
    for (uint64_t at = start & ~7ull; stack_base != 0 && at + 8 <= stack_base && total < kMaxFrames; at += 8) {
      // Readability is looked up at the first word and then once per 4 KiB page, not for each of
      // its 512 words. An unreadable page ends the scan.
      if ((at & 0xFFF) == 0 || at == (start & ~7ull)) {
        if (!process_maps_readable(at)) break;
      }
      const uint64_t v = native_stack_word(at);
      // The margin of 7 keeps the bytes read by the call check inside the text.
      if (v < text_lo + 7 || v >= text_hi) continue;
      if (!native_is_return_address(reinterpret_cast<const uint8_t*>(v))) continue;
      const uint32_t rva = static_cast<uint32_t>(v - image.base);
      ++total;
      int h = 0;
      while (h < hist_used && hist_rva[h] != rva) ++h;
      if (h < hist_used) ++hist_n[h];
      else if (hist_used < kHistogram) {
        // Only the first 24 distinct addresses get a row; later ones still count in the total.
        hist_rva[hist_used] = rva;
        hist_n[hist_used++] = 1;
      }
      // Words that are not return addresses do not break a run: hits A, A, A, B give A with n 3,
      // then B with n 1.
      if (run_n > 0 && rva == run_rva) {
        ++run_n;
        continue;
      }
      if (run_n > 0 && runs < kMaxRuns) {
        text_put(t, "%s{\"rva\":\"0x%X\",\"n\":%d}", runs == 0 ? "" : ",", run_rva, run_n);
        ++runs;
      }
      run_rva = rva;
      run_n = 1;
    }
    // The loop writes a run only when a different address follows, so the last one is still
    // pending here.
    if (run_n > 0 && runs < kMaxRuns) {
      text_put(t, "%s{\"rva\":\"0x%X\",\"n\":%d}", runs == 0 ? "" : ",", run_rva, run_n);
      ++runs;
    }
  }
  text_put(t, "],\n    \"total_frames\": %d,\n    \"runs_emitted\": %d,\n    \"histogram\": [", total, runs);
  for (int h = 0; h < hist_used; ++h) {
    text_put(t, "%s{\"rva\":\"0x%X\",\"n\":%u}", h == 0 ? "" : ",", hist_rva[h], hist_n[h]);
  }
  text_put(t, "]\n  },\n");
}
