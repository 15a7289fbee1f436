// The CD-audio input ring: 8 seconds of 44.1 kHz stereo frames between the CD-ROM controller's sector bursts
// and the mixer's one frame per sample. On overflow the oldest frames go, so the newest audio survives.
#include <cstring>

#include "base/le_bytes.h"
#include "core/audio_taps.h"
#include "core/timing.h"
#include "core/trace_rings.h"
#include "spu/spu_internal.h"

namespace {
// read is the oldest frame and write the next free slot, always count frames ahead modulo the ring
// size. Since read equals write both when empty and when full, count decides between the two.
struct CdRing {
  uint32_t frames[SPU_CD_RING_FRAMES];
  uint32_t read;
  uint32_t write;
  uint32_t count;
  uint64_t pushed;
  uint64_t overflow;
  uint64_t underflow;
};
CdRing g_cd;

inline uint32_t pack(const int16_t* f) {
  return static_cast<uint16_t>(f[0]) | (static_cast<uint32_t>(static_cast<uint16_t>(f[1])) << 16);
}
}  // namespace

// The tick runs before the ring changes, so anything it takes comes from the earlier contents and
// not from this burst.
void spu_cd_audio_push(const int16_t* frames, int32_t count) {
  spu_tick();
  if (count <= 0 || !frames) return;
  const int16_t* in = frames;
  uint32_t n = static_cast<uint32_t>(count);
  // Of a burst larger than the whole ring only the newest part is kept; the skipped head counts as
  // overflow and not as pushed.
  if (n > SPU_CD_RING_FRAMES) {
    const uint32_t skip = n - SPU_CD_RING_FRAMES;
    g_cd.overflow += skip;
    in += 2 * static_cast<size_t>(skip);
    n = SPU_CD_RING_FRAMES;
  }
  // Moves read past just enough old frames: with room for 1000 and 1500 arriving, 500 go. The
  // count is set so that adding n below makes the ring exactly full.
  if (g_cd.count + n > SPU_CD_RING_FRAMES) {
    const uint32_t excess = g_cd.count + n - SPU_CD_RING_FRAMES;
    g_cd.read = (g_cd.read + excess) % SPU_CD_RING_FRAMES;
    g_cd.overflow += excess;
    g_cd.count = SPU_CD_RING_FRAMES - n;
  }
  for (uint32_t i = 0; i < n; ++i) {
    g_cd.frames[g_cd.write] = pack(in + 2 * static_cast<size_t>(i));
    g_cd.write = g_cd.write + 1 == SPU_CD_RING_FRAMES ? 0 : g_cd.write + 1;
  }
  g_cd.count += n;
  g_cd.pushed += n;
  audio_tap_levels(1, in, static_cast<int>(n));
  audio_event_record(7, static_cast<uint32_t>(timing_now()), g_cd.count);
}

// Clearing the counters also makes spu_cd_audio_ever_pushed() false again.
void spu_cd_audio_clear() {
  g_cd.read = g_cd.write = g_cd.count = 0;
  g_cd.pushed = g_cd.overflow = g_cd.underflow = 0;
}

// On an empty ring the outputs stay untouched and no underflow is counted; that is left to the
// caller through spu_cd_audio_count_underflow().
bool spu_cd_audio_take(int16_t* left, int16_t* right) {
  if (g_cd.count == 0) return false;
  const uint32_t f = g_cd.frames[g_cd.read];
  g_cd.read = g_cd.read + 1 == SPU_CD_RING_FRAMES ? 0 : g_cd.read + 1;
  --g_cd.count;
  *left = static_cast<int16_t>(f & 0xFFFF);
  *right = static_cast<int16_t>(f >> 16);
  return true;
}

bool spu_cd_audio_ever_pushed() { return g_cd.pushed != 0; }
void spu_cd_audio_count_underflow() { ++g_cd.underflow; }

void spu_cd_audio_stats(uint32_t* frames, uint64_t* pushed, uint64_t* overflow, uint64_t* underflow) {
  if (frames) *frames = g_cd.count;
  if (pushed) *pushed = g_cd.pushed;
  if (overflow) *overflow = g_cd.overflow;
  if (underflow) *underflow = g_cd.underflow;
}

// The size follows the fill level, so no push or take may come between asking for it and saving
// into a buffer of that size.
uint32_t spu_cd_audio_state_size() { return 4 + 4 * g_cd.count; }

// Writes the count, then the frames oldest first, all little-endian. The ring's own positions are
// not stored.
void spu_cd_audio_state_save(uint8_t* buffer) {
  if (!buffer) return;
  const uint32_t n = g_cd.count;
  for (int i = 0; i < 4; ++i) buffer[i] = static_cast<uint8_t>(n >> (8 * i));
  uint32_t r = g_cd.read;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t f = g_cd.frames[r];
    for (int b = 0; b < 4; ++b) buffer[4 + 4 * static_cast<size_t>(i) + b] = static_cast<uint8_t>(f >> (8 * b));
    r = r + 1 == SPU_CD_RING_FRAMES ? 0 : r + 1;
  }
}

// The size must match exactly, so 2 frames need 12 bytes. The 64-bit sum cannot wrap.
int spu_cd_audio_state_valid(const uint8_t* buffer, uint32_t size) {
  if (!buffer || size < 4) return 0;
  const uint32_t n = le32(buffer);
  return n <= SPU_CD_RING_FRAMES && static_cast<uint64_t>(size) == 4 + 4ull * n ? 1 : 0;
}

// Validates before changing anything. Frames land from slot 0 on, so write is n, or 0 when the
// ring is full; the statistics counters keep their values.
int spu_cd_audio_state_load(const uint8_t* buffer, uint32_t size) {
  if (!spu_cd_audio_state_valid(buffer, size)) return 0;
  const uint32_t n = le32(buffer);
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t* p = buffer + 4 + 4 * static_cast<size_t>(i);
    g_cd.frames[i] = le32(p);
  }
  g_cd.read = 0;
  g_cd.write = n == SPU_CD_RING_FRAMES ? 0 : n;
  g_cd.count = n;
  return 1;
}
