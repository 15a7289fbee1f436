/*
 * Blends a new frame with its predecessor when that predecessor was presented at least twice. Each
 * call samples and hashes the frame, compares it with the stored copy, then stores it, marks a
 * repeat or blends it. The outcome depends on the order of presents, because one shared history
 * carries over from call to call.
 */
#include "app/frame/frame_smoothing.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/frame/host_control.h"
#include "base/fnv1a.h"

namespace {

// `previous` keeps the frame as it arrived, before blending. The one-time notice flag survives a
// reset.
struct SmoothHistory {
  std::vector<uint32_t> previous;
  uint64_t hash = 0;
  uint32_t width = 0, height = 0;
  bool valid = false;
  bool repeated = false;
  bool notice_printed = false;
};
SmoothHistory g_smooth;

// Different hashes prove different frames; equal hashes do not, since pixels between samples are
// skipped.
uint64_t sampled_hash(const uint32_t* p, uint64_t n, uint32_t step) {
  uint64_t h = FNV1A64_STATE_BASIS;
  for (uint64_t i = 0; i < n; i += step) h = (h ^ p[i]) * FNV1A64_PRIME;
  return (h ^ n) * FNV1A64_PRIME;
}

// A cut: more than three quarters of the samples change by more than 320 (|dR|+|dG|+|dB|), mean above 360.
bool scene_cut(const uint32_t* now, const uint32_t* old, uint64_t n, uint32_t step) {
  uint64_t sum = 0, samples = 0, big = 0;
  for (uint64_t i = 0; i < n; i += step) {
    const uint32_t a = now[i], b = old[i];
    const int d = std::abs(int((a >> 16) & 0xFF) - int((b >> 16) & 0xFF)) +
                  std::abs(int((a >> 8) & 0xFF) - int((b >> 8) & 0xFF)) + std::abs(int(a & 0xFF) - int(b & 0xFF));
    sum += static_cast<uint64_t>(d);
    ++samples;
    if (d > 320) ++big;
  }
  // With 1000 samples, at least 751 must be big and the sum must exceed 360000.
  return 4 * big > 3 * samples && sum > 360 * samples;
}

// `previous` must already hold n pixels.
void store(const uint32_t* pixels, uint64_t n) { std::memcpy(g_smooth.previous.data(), pixels, n * sizeof(uint32_t)); }

}  // namespace

uint32_t smooth_60fps_stride(uint64_t pixels) {
  // 640x480 gives 307200 / 4096 = 75; a zero stride would never end the sampling loops.
  const uint64_t step = pixels / 4096;
  return step == 0 ? 1u : static_cast<uint32_t>(step);
}

bool smooth_60fps_has_history() { return g_smooth.valid; }

void smooth_60fps_reset() {
  g_smooth.previous.clear();
  g_smooth.hash = 0;
  g_smooth.width = g_smooth.height = 0;
  g_smooth.valid = false;
  g_smooth.repeated = false;
}

void smooth_60fps_apply(uint32_t* pixels, uint32_t width, uint32_t height, bool allowed) {
  SmoothHistory& s = g_smooth;
  if (pixels == nullptr || !allowed || !host_control().smooth_60fps) {
    if (s.valid) smooth_60fps_reset();
    return;
  }
  const uint64_t n = static_cast<uint64_t>(width) * height;
  if (n == 0) {
    smooth_60fps_reset();
    return;
  }
  const uint32_t step = smooth_60fps_stride(n);
  const uint64_t h = sampled_hash(pixels, n, step);
  if (!s.valid || width != s.width || height != s.height) {
    s.previous.resize(n);  // grows only when the presented size grows
    store(pixels, n);
    s.hash = h;
    s.width = width;
    s.height = height;
    s.valid = true;
    s.repeated = false;
    return;
  }
  // The full compare runs just when the hashes agree, so most changed frames skip it.
  if (h == s.hash && std::memcmp(pixels, s.previous.data(), n * sizeof(uint32_t)) == 0) {
    s.repeated = true;
    return;
  }
  if (!s.repeated) {  // 60 FPS content: two new frames in a row
    s.hash = h;
    store(pixels, n);
    return;
  }
  // In A A B C, B blends but C passes unchanged.
  s.repeated = false;
  s.hash = h;
  if (scene_cut(pixels, s.previous.data(), n, step)) {
    store(pixels, n);
    return;
  }
  if (!s.notice_printed) {
    s.notice_printed = true;
    std::printf("corvaline: 60 FPS smoothing active (guest timing preserved)\n");
  }
  uint32_t* old = s.previous.data();
  for (uint64_t i = 0; i < n; ++i) {
    const uint32_t now = pixels[i];
    pixels[i] = smooth_60fps_mix(now, old[i]);
    // Storing the unblended pixel, to match the hash taken before blending, lets a second B count
    // as a repeat.
    old[i] = now;
  }
}
