/*
 * Turns the texture limit, the budget text and the requested scale into one GlScaleChoice.
 * gl_max_dimension and gl_budget_bytes produce the two limits that gl_choose_scale takes. That
 * function finds the largest full-VRAM scale n and the largest window scale w separately, then
 * picks between them and words the message.
 */
#include "render_gl/pipeline/gl_scale.h"

#include <cinttypes>
#include <cstdio>

namespace {

constexpr uint64_t kMiB = 1ull << 20;

// A positive decimal with nothing after it, or 0; values past 2^31 count as not given.
int32_t positive_decimal(const char* text) {
  if (text == nullptr || text[0] == '\0') return 0;
  int64_t v = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return 0;
    v = v * 10 + (*p - '0');
    // Checked after each digit, so v stays small enough that the next multiplication cannot
    // overflow.
    if (v > INT32_MAX) return 0;
  }
  return static_cast<int32_t>(v);
}

}  // namespace

int32_t gl_max_dimension(int32_t gpu_limit, const char* override_text) {
  const int32_t v = positive_decimal(override_text);
  if (v > 0 && (gpu_limit <= 0 || v < gpu_limit)) return v;
  return gpu_limit;
}

uint64_t gl_budget_bytes(const char* text) {
  constexpr uint64_t kDefault = 2048 * kMiB;
  if (text == nullptr || text[0] == '\0') return kDefault;
  uint64_t v = 0;
  const char* p = text;
  bool digits = false;
  while (*p >= '0' && *p <= '9') {
    v = v * 10 + static_cast<uint64_t>(*p - '0');
    digits = true;
    ++p;
    // Stops long before 64 bits overflow; digits still unread then make the text fall back to the
    // default.
    if (v >= 16777217u) break;
  }
  if (!digits || *p != '\0') return kDefault;
  return v * kMiB;
}

GlScaleChoice gl_choose_scale(int32_t requested, int32_t max_dimension, uint64_t budget_bytes,
                              const char* hires_window_text) {
  GlScaleChoice c;
  const int32_t r = requested < 1 ? 1 : (requested > 32 ? 32 : requested);
  if (requested >= 33) c.clamp_reasons |= 4;
  int32_t n = 1;
  if (requested >= 2) {
    // Both costs grow with s, so the last scale that fits is the largest; the reasons of the
    // larger ones accumulate.
    for (int32_t s = 2; s <= r; ++s) {
      bool fits = true;
      if (max_dimension > 0 && 1024ll * s > max_dimension) {
        c.clamp_reasons |= 1;
        fits = false;
      }
      // The surface costs 4 MiB times s squared: with 2048 MiB, 22 fits (1936) and 23 does not
      // (2116).
      if (budget_bytes != 0 && static_cast<uint64_t>(s) * s * 4 * kMiB > budget_bytes) {
        c.clamp_reasons |= 2;
        fits = false;
      }
      if (fits) n = s;
    }
  }
  int32_t w = 0;
  for (int32_t s = 2; s <= r; ++s) {
    const bool dim_ok = max_dimension <= 0 || 512ll * s <= max_dimension;
    // The window needs half the texture side and 1.25 MiB times s squared, so w can exceed n: 512
    // MiB allows 20 (500) against 11.
    const bool budget_ok = budget_bytes == 0 || static_cast<uint64_t>(s) * s * 5 * kMiB / 4 <= budget_bytes;
    if (dim_ok && budget_ok) w = s;
  }
  const char first = hires_window_text != nullptr ? hires_window_text[0] : '\0';
  char line[512];
  c.surface_scale = c.internal_scale = n;
  // Without a setting the window must beat n; "1" accepts it from 2x up even when equal.
  if (w >= 2 && first != '0' && (first == '1' || w > n)) {
    std::snprintf(line, sizeof line,
                  "corvaline: GL internal scale %dx: the full-VRAM surface stops at %dx here (GPU max texture %d, "
                  "budget %" PRIu64 " MiB); keeping VRAM at 1x and the displayed area at %dx (high-resolution window)",
                  requested, n, max_dimension, budget_bytes / kMiB, w);
    c.message = line;
    c.hires_window = 1;
    c.internal_scale = w;
    c.surface_scale = 1;
    // Replaces the surface's reasons, which no longer apply: a request of 20 met by w = 20 reports
    // 0.
    c.clamp_reasons = w < requested ? 1 : 0;
  } else if (n != requested) {
    std::snprintf(line, sizeof line, "corvaline: GL internal scale %dx clamped to %dx (%s%s%s; GPU max texture %d, "
                  "budget %" PRIu64 " MiB)",
                  requested, n, (c.clamp_reasons & 1) ? "texture limit " : "",
                  (c.clamp_reasons & 2) ? "memory budget " : "", (c.clamp_reasons & 4) ? "ceiling " : "",
                  max_dimension, budget_bytes / kMiB);
    c.message = line;
  }
  return c;
}
