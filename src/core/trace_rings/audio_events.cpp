// Audio taps and the audio event ring. Taps count what passes a point of the sound path and how loud it is;
// tap 2 can be fed from the audio device's thread, so the tap counters are relaxed atomics (statistics: a
// reader may see one counter of a call before another).
#include <emmintrin.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "base/trace_ring.h"
#include "core/audio_taps.h"

namespace {

// Measures blocks of interleaved 16-bit stereo sound and keeps a ring of audio events with running
// counters. audio_tap_levels works out a block's totals in local variables and adds them to the
// tap's atomics once at the end. audio_event_record stamps an event with tap 0's frame count as
// its sample position and with the frame number last given to audio_events_set_frame.
// audio_stats_snapshot joins both sides in one struct, and audio_taps_reset clears both together,
// so sample positions in new events restart along with the counters.
struct Tap {
  std::atomic<uint64_t> frames{0};
  std::atomic<uint64_t> nonzero{0};
  std::atomic<uint64_t> audible{0};
  std::atomic<int32_t> peak{0};
  std::atomic<uint32_t> rate{44100};
};
Tap g_taps[AUDIO_TAPS];

TraceRing<AudioEventRecord, AUDIO_EVENT_RECORDS> g_events;

struct EventCounters {
  uint32_t frame = 0;
  uint64_t render = 0, skip = 0, underrun = 0, mute = 0, unmute = 0;
  uint32_t level_max = 0;
  uint32_t level_min = 0xFFFFFFFFu;  // none yet
};
EventCounters g_ev;

}  // namespace

// A frame is judged by its louder channel, so sound on one side alone is enough to count it. The
// buffer must hold 2 * count samples. A null buffer, an unknown tap or a count of zero or less
// changes nothing.
void audio_tap_levels(int tap, const int16_t* frames, int count) {
  if (frames == nullptr || tap < 0 || tap > 3 || count <= 0) return;
  uint64_t nonzero = 0, audible = 0;
  uint32_t peak = 0;
  int i = 0;
  {
    // Four frames a pass: each frame's louder channel ends up in two neighbouring lanes, so the lanes count
    // every frame twice.
    const __m128i zero = _mm_setzero_si128(), quiet = _mm_set1_epi32(256);
    __m128i zeros = zero, loud = zero, top = zero;
    const auto louder = [](__m128i lr) {
      // s is all ones for a negative sample and zero otherwise, so the xor and subtraction give
      // the absolute value. In 32-bit lanes -32768 becomes 32768 instead of overflowing.
      const __m128i s = _mm_srai_epi32(lr, 31);
      const __m128i a = _mm_sub_epi32(_mm_xor_si128(lr, s), s);
      const __m128i b = _mm_shuffle_epi32(a, 0xB1);  // each lane's other channel
      // SSE2 has no 32-bit maximum, so the compare mask picks the larger value lane by lane.
      const __m128i gt = _mm_cmpgt_epi32(a, b);
      return _mm_or_si128(_mm_and_si128(gt, a), _mm_andnot_si128(gt, b));
    };
    const auto tally = [&](__m128i m) {
      // A true compare leaves -1 in its lane, so subtracting the mask adds one to the count.
      zeros = _mm_sub_epi32(zeros, _mm_cmpeq_epi32(m, zero));
      loud = _mm_sub_epi32(loud, _mm_cmpgt_epi32(m, quiet));
      const __m128i gt = _mm_cmpgt_epi32(m, top);
      top = _mm_or_si128(_mm_and_si128(gt, m), _mm_andnot_si128(gt, top));
    };
    for (; i + 4 <= count; i += 4) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(frames + 2 * i));
      // Pairing each sample with itself puts it in the upper half of a 32-bit lane; the arithmetic
      // shift then brings it down with its sign. The low half of x holds the first two frames, the
      // high half the next two.
      tally(louder(_mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16)));
      tally(louder(_mm_srai_epi32(_mm_unpackhi_epi16(x, x), 16)));
    }
    alignas(16) uint32_t z[4], l[4], t[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(z), zeros);
    _mm_store_si128(reinterpret_cast<__m128i*>(l), loud);
    _mm_store_si128(reinterpret_cast<__m128i*>(t), top);
    // Halving undoes the double count. With 6 frames, i is 4 here; if one of those four is silent
    // the lanes sum to 2, and nonzero becomes 4 - 2 / 2 = 3.
    nonzero = static_cast<uint64_t>(i) - (uint64_t{z[0]} + z[1] + z[2] + z[3]) / 2;
    audible = (uint64_t{l[0]} + l[1] + l[2] + l[3]) / 2;
    for (const uint32_t v : t) peak = v > peak ? v : peak;
  }
  // Handles the up to three frames left over, by the same rules as the vector loop. The limit is
  // strict: a louder channel of 256 is not audible, 257 is.
  for (; i < count; ++i) {
    const int32_t l = frames[2 * i], r = frames[2 * i + 1];
    const uint32_t al = static_cast<uint32_t>(l < 0 ? -l : l), ar = static_cast<uint32_t>(r < 0 ? -r : r);
    const uint32_t m = al > ar ? al : ar;
    nonzero += m != 0;
    audible += m > 256;
    if (m > peak) peak = m;
  }
  Tap& t = g_taps[tap];
  t.frames.fetch_add(static_cast<uint64_t>(count), std::memory_order_relaxed);
  if (nonzero) t.nonzero.fetch_add(nonzero, std::memory_order_relaxed);
  if (audible) t.audible.fetch_add(audible, std::memory_order_relaxed);
  const int32_t p = static_cast<int32_t>(peak);
  int32_t seen = t.peak.load(std::memory_order_relaxed);
  // A failed exchange reloads seen, so the loop ends either when p is stored or when another
  // thread has already stored a peak at least as high.
  while (p > seen && !t.peak.compare_exchange_weak(seen, p, std::memory_order_relaxed)) {
  }
}

void audio_tap_set_rate(int tap, int rate) {
  if (tap < 0 || tap > 3 || rate <= 0) return;
  g_taps[tap].rate.store(static_cast<uint32_t>(rate), std::memory_order_relaxed);
}

uint32_t audio_tap_rate(uint32_t tap) { return tap > 3 ? 44100 : g_taps[tap].rate.load(std::memory_order_relaxed); }
uint64_t audio_tap_frames(uint32_t tap) { return tap > 3 ? 0 : g_taps[tap].frames.load(std::memory_order_relaxed); }

// Returns the frame number that was current before the reset. The sample rates of the taps are
// kept.
int32_t audio_taps_reset() {
  for (Tap& t : g_taps) {
    t.frames.store(0, std::memory_order_relaxed);
    t.nonzero.store(0, std::memory_order_relaxed);
    t.audible.store(0, std::memory_order_relaxed);
    t.peak.store(0, std::memory_order_relaxed);
  }
  const int32_t previous = static_cast<int32_t>(g_ev.frame);
  g_ev = EventCounters{};
  g_events.reset();
  return previous;
}

void audio_events_set_frame(uint64_t frame) { g_ev.frame = static_cast<uint32_t>(frame); }

void audio_event_record(uint32_t type, uint32_t a, uint32_t b) {
  EventCounters& e = g_ev;
  // Read before the push, so that the number is this event's own and not the next one's.
  const uint64_t seq = g_events.total();
  AudioEventRecord& r = g_events.push();
  r.seq = seq;
  r.smp = g_taps[0].frames.load(std::memory_order_relaxed);
  r.frame = e.frame;
  r.kind = static_cast<uint16_t>(type);
  r.pad = 0;
  r.a = a;
  r.b = b;
  // Only these kinds have counters; other kinds are kept in the ring alone. For kind 2, b is the
  // level that feeds the minimum and maximum.
  switch (type) {
    case 2:
      ++e.render;
      if (b > e.level_max) e.level_max = b;
      if (b < e.level_min) e.level_min = b;
      break;
    case 3: ++e.skip; break;
    case 4: ++e.underrun; break;
    case 5: ++e.mute; break;
    case 6: ++e.unmute; break;
    default: break;
  }
}

uint64_t audio_events_total() { return g_events.total(); }

uint32_t audio_events_copy(AudioEventRecord* out, uint32_t count) {
  if (out == nullptr) return 0;
  return g_events.copy_newest(out, count);
}

const char* audio_event_name(uint32_t type) {
  static const char* const kNames[11] = {"?",      "REG",    "RENDER",  "SKIP", "UNDERRUN", "MUTE",
                                         "UNMUTE", "CD_PUSH", "DMA", "XA_ZERO", "SINK_DROP"};
  return type < 11 ? kNames[type] : "?";
}

void audio_stats_snapshot(AudioStats* out) {
  if (out == nullptr) return;
  std::memset(out, 0, sizeof *out);
  for (uint32_t i = 0; i < AUDIO_TAPS; ++i) {
    out->frames[i] = g_taps[i].frames.load(std::memory_order_relaxed);
    out->nonzero[i] = g_taps[i].nonzero.load(std::memory_order_relaxed);
    out->audible[i] = g_taps[i].audible.load(std::memory_order_relaxed);
    out->peak[i] = g_taps[i].peak.load(std::memory_order_relaxed);
  }
  out->render_count = g_ev.render;
  out->skip_count = g_ev.skip;
  out->underrun_count = g_ev.underrun;
  out->render_level_max = g_ev.level_max;
  // With no render event since the last reset the minimum still holds its start value, which is
  // reported as 0.
  out->render_level_min = g_ev.level_min == 0xFFFFFFFFu ? 0 : g_ev.level_min;
  out->mute_count = g_ev.mute;
  out->unmute_count = g_ev.unmute;
  out->event_total = g_events.total();
}

int audio_tap_dump_wav(uint32_t /*tap*/, const char* /*path*/, uint64_t /*start*/, uint64_t /*count*/) { return -1; }
