#include "diag/report_peeks.h"

#include <cstring>

#include "core/bus.h"
#include "core/cpu_context.h"
#include "diag/debug_port.h"

uint32_t guest_peek_span(uint32_t address, uint32_t length, const uint8_t** bytes) {
  *bytes = nullptr;
  const uint32_t phys = address & 0x1FFFFFFFu;
  if (phys >= 0x1F800000u && phys < 0x1F800000u + BUS_SCRATCHPAD_SIZE) {
    const uint8_t* pad = bus_scratchpad_base();
    if (pad == nullptr) return 0;
    const uint32_t offset = phys - 0x1F800000u;
    const uint32_t room = BUS_SCRATCHPAD_SIZE - offset;
    *bytes = pad + offset;
    return length < room ? length : room;
  }
  if (phys < 0x800000u) {
    const uint8_t* ram = bus_ram_base();
    const uint32_t size = bus_ram_size();
    if (ram == nullptr || size == 0) return 0;
    const uint32_t offset = address & bus_ram_mask();
    if (offset >= size) return 0;
    const uint32_t room = size - offset;
    *bytes = ram + offset;
    return length < room ? length : room;
  }
  return 0;
}

void dump_peek(DiagText& text, uint32_t address, uint32_t length) {
  const uint8_t* bytes = nullptr;
  const uint32_t n = guest_peek_span(address, length, &bytes);
  diag_append(text, "{\"addr\":\"0x%08X\",\"len\":%d,\"hex\":\"", address, static_cast<int>(n));
  if (n != 0) diag_append_hex(text, bytes, n);
  diag_append(text, "\"}");
}

void report_peek(DiagText& text, const char* name, uint32_t address, uint32_t length, bool with_comma) {
  diag_append(text, "%s\"%s\":", with_comma ? "," : "", name);
  dump_peek(text, address, length);
}

bool diag_cpu_words(uint32_t gpr[32], uint32_t* pc, uint32_t* hi, uint32_t* lo, uint32_t* sr, uint32_t* cause,
                    uint32_t* epc) {
  const CpuContext* ctx = dbg_cpu_context;
  if (ctx == nullptr) {
    std::memset(gpr, 0, 32 * sizeof(uint32_t));
    *pc = *hi = *lo = *sr = *cause = *epc = 0;
    return false;
  }
  for (int i = 0; i < 32; ++i) gpr[i] = ctx->gpr[i];
  *pc = ctx->pc;
  *hi = ctx->hi;
  *lo = ctx->lo;
  *sr = ctx->cop0[12];
  *cause = ctx->cop0[13];
  *epc = ctx->cop0[14];
  return true;
}

size_t dump_cpu_section(char* buffer, size_t size) {
  if (buffer == nullptr || size < 64) return 0;
  DiagText t{buffer, size, 0};
  buffer[0] = '\0';
  uint32_t gpr[32], pc, hi, lo, sr, cause, epc;
  diag_cpu_words(gpr, &pc, &hi, &lo, &sr, &cause, &epc);
  diag_append(t,
              "  \"cpu\":{\"pc\":\"0x%08X\",\"hi\":\"0x%08X\",\"lo\":\"0x%08X\",\"sr\":\"0x%08X\",\"cause\":\"0x%08X\","
              "\"epc\":\"0x%08X\",\"iec\":%u,\"im2\":%u,\"gpr\":[",
              pc, hi, lo, sr, cause, epc, sr & 1u, (sr >> 10) & 1u);
  for (int i = 0; i < 32; ++i) diag_append(t, "%s\"0x%08X\"", i == 0 ? "" : ",", gpr[i]);
  diag_append(t, "]},\n  \"scratchpad\":\"");
  if (const uint8_t* pad = bus_scratchpad_base()) diag_append_hex(t, pad, BUS_SCRATCHPAD_SIZE);
  diag_append(t, "\"");
  const uint32_t ra = gpr[31] & ~3u;
  const uint32_t s0 = gpr[16] & ~3u;
  diag_append(t, ",\n  \"ram_peeks\":{\"ra\":");
  dump_peek(t, ra < 32 ? ra : ra - 32, 64);
  diag_append(t, ",\"s0\":");
  dump_peek(t, s0 < 16 ? s0 : s0 - 16, 48);
  diag_append(t, ",\"jal_target\":");
  bool jal = false;
  if (gpr[31] > 7) {
    const uint8_t* bytes = nullptr;
    if (guest_peek_span(ra - 8, 4, &bytes) == 4) {
      uint32_t word;
      std::memcpy(&word, bytes, 4);
      if (word >= 0x08000000u && word <= 0x0FFFFFFFu) {
        dump_peek(t, ((ra - 8) & 0xF0000000u) | ((word & 0x3FFFFFFu) << 2), 64);
        jal = true;
      }
    }
  }
  if (!jal) dump_peek(t, 0, 0);
  diag_append(t, ",\"overlay_80165000\":");
  dump_peek(t, 0x80000000u | (0x165000u & bus_ram_mask()), 64);
  diag_append(t, "}");
  return t.length;
}
