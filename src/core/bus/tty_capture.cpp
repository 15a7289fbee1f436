// The guest's TTY output, captured into a ring and echoed line by line. The bus feeds it with the bytes the
// guest writes to the expansion-2 DUART's channel A transmit register (the BIOS putchar does).
#include <cstdio>
#include <cstring>

#include "core/bus.h"

namespace {
constexpr size_t kRing = 65536;
char g_ring[kRing];
uint64_t g_written = 0;
char g_line[257];
size_t g_line_len = 0;

void flush_line() {
  g_line[g_line_len] = '\0';
  std::fprintf(stderr, "tty: %s\n", g_line);
  g_line_len = 0;
}
}  // namespace

void tty_putc(char c) {
  g_ring[g_written % kRing] = c;
  ++g_written;
  if (c == '\n') {
    flush_line();
    return;
  }
  if (g_line_len > 255) {
    flush_line();
    if (c == '\r') return;
    g_line[g_line_len++] = c;
    return;
  }
  if (c == '\r') return;
  g_line[g_line_len++] = c;
}

size_t tty_ring_read(char* buffer, size_t max_length, uint64_t* total) {
  if (total) *total = g_written;
  uint64_t n = g_written < kRing ? g_written : kRing;
  if (n > max_length) n = max_length;
  if (!buffer) return 0;
  for (uint64_t i = 0; i < n; ++i) buffer[i] = g_ring[(g_written - n + i) % kRing];
  return static_cast<size_t>(n);
}

void tty_ring_reset() {
  g_written = 0;
  g_line_len = 0;
}
