// The guest's TTY output, captured into a ring and echoed line by line. The bus feeds it with the bytes the
// guest writes to the expansion-2 DUART's channel A transmit register (the BIOS putchar does).
#include <cstdio>
#include <cstring>

#include "base/trace_ring.h"
#include "core/bus.h"

namespace {
TraceRing<char, 65536> g_ring;
char g_line[257];
size_t g_line_len = 0;

void flush_line() {
  g_line[g_line_len] = '\0';
  std::fprintf(stderr, "tty: %s\n", g_line);
  g_line_len = 0;
}
}  // namespace

void tty_putc(char c) {
  g_ring.push() = c;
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
  if (total) *total = g_ring.total();
  if (!buffer) return 0;
  return g_ring.copy_newest(buffer, max_length);
}

void tty_ring_reset() {
  g_ring.reset();
  g_line_len = 0;
}
