/*
 * Cuts guest addresses to the memory that exists behind them and prints the bytes as JSON hex. The
 * peeks go through guest_peek_span, so an address outside RAM and scratchpad gives an empty peek
 * instead of a bad host read. The CPU section works in two steps: diag_cpu_capture copies
 * registers, scratchpad and peeks into a struct, and dump_cpu_section formats that copy without
 * touching guest memory.
 */
#include "diag/report_peeks.h"

#include <cstring>

#include "core/bus.h"
#include "core/cpu_context.h"
#include "diag/debug_port.h"

uint32_t guest_peek_span(uint32_t address, uint32_t length, const uint8_t** bytes) {
  *bytes = nullptr;
  // Drops the three segment bits, so 0x80010000 and 0xA0010000 both become 0x00010000.
  const uint32_t phys = address & 0x1FFFFFFFu;
  if (phys >= 0x1F800000u && phys < 0x1F800000u + BUS_SCRATCHPAD_SIZE) {
    const uint8_t* pad = bus_scratchpad_base();
    if (pad == nullptr) return 0;
    const uint32_t offset = phys - 0x1F800000u;
    // At 0x1F8003F0 the offset is 1008 of 1024 bytes, so a request for 64 gives 16.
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

namespace {

// length must be at most 64, the size of peek.bytes; bytes past the resulting peek.length are left
// unset.
void capture_peek(DiagPeek& peek, uint32_t address, uint32_t length) {
  const uint8_t* bytes = nullptr;
  peek.address = address;
  peek.length = guest_peek_span(address, length, &bytes);
  if (peek.length != 0) std::memcpy(peek.bytes, bytes, peek.length);
}

void append_peek(FixedText& t, const DiagPeek& peek) {
  text_put(t, "{\"addr\":\"0x%08X\",\"len\":%d,\"hex\":\"", peek.address, static_cast<int>(peek.length));
  if (peek.length != 0) text_put_hex(t, peek.bytes, peek.length);
  text_put(t, "\"}");
}

}  // namespace

void dump_peek(FixedText& text, uint32_t address, uint32_t length) {
  DiagPeek peek;
  capture_peek(peek, address, length < sizeof peek.bytes ? length : sizeof peek.bytes);
  append_peek(text, peek);
}

void report_peek(FixedText& text, const char* name, uint32_t address, uint32_t length, bool with_comma) {
  text_put(text, "%s\"%s\":", with_comma ? "," : "", name);
  dump_peek(text, address, length);
}

bool diag_cpu_words(uint32_t gpr[32], uint32_t* pc, uint32_t* hi, uint32_t* lo, uint32_t* sr, uint32_t* cause,
                    uint32_t* epc) {
  const CpuContext* ctx = dbg_cpu_context;
  if (ctx == nullptr) {
    // Zeroed registers let diag_cpu_capture, which ignores the result, still compute its peek
    // addresses.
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


void diag_cpu_capture(DiagCpuCapture* c) {
  static_assert(sizeof c->scratchpad == BUS_SCRATCHPAD_SIZE);
  diag_cpu_words(c->gpr, &c->pc, &c->hi, &c->lo, &c->sr, &c->cause, &c->epc);
  const uint8_t* pad = bus_scratchpad_base();
  c->have_scratchpad = pad != nullptr;
  if (pad != nullptr) std::memcpy(c->scratchpad, pad, BUS_SCRATCHPAD_SIZE);
  const uint32_t ra = c->gpr[31] & ~3u;
  const uint32_t s0 = c->gpr[16] & ~3u;
  // The window starts 32 bytes before ra and spans 64, so it covers both sides of the return
  // address; near address 0 it starts at ra itself.
  capture_peek(c->ra, ra < 32 ? ra : ra - 32, 64);
  capture_peek(c->s0, s0 < 16 ? s0 : s0 - 16, 48);
  c->have_jal = false;
  // A jal returns to the instruction after its delay slot, so the jump sits at ra - 8; the test
  // keeps that subtraction from wrapping.
  if (c->gpr[31] > 7) {
    const uint8_t* bytes = nullptr;
    if (guest_peek_span(ra - 8, 4, &bytes) == 4) {
      uint32_t word;
      std::memcpy(&word, bytes, 4);
      // The range holds opcodes 2 and 3, j and jal. Word 0x0C004000 at 0x80020000 keeps the top
      // digit 8 and adds 0x4000 * 4, hence target 0x80010000.
      if (word >= 0x08000000u && word <= 0x0FFFFFFFu) {
        capture_peek(c->jal_target, ((ra - 8) & 0xF0000000u) | ((word & 0x3FFFFFFu) << 2), 64);
        c->have_jal = true;
      }
    }
  }
  // Sets address and length to 0, so the dump prints an empty peek and no stale data.
  if (!c->have_jal) capture_peek(c->jal_target, 0, 0);
  capture_peek(c->overlay, 0x80000000u | (0x165000u & bus_ram_mask()), 64);
}

size_t dump_cpu_section(const DiagCpuCapture& c, char* buffer, size_t size) {
  if (buffer == nullptr || size < 64) return 0;
  FixedText t{buffer, size, 0};
  buffer[0] = '\0';
  text_put(t,
           "  \"cpu\":{\"pc\":\"0x%08X\",\"hi\":\"0x%08X\",\"lo\":\"0x%08X\",\"sr\":\"0x%08X\",\"cause\":\"0x%08X\","
           "\"epc\":\"0x%08X\",\"iec\":%u,\"im2\":%u,\"gpr\":[",
           c.pc, c.hi, c.lo, c.sr, c.cause, c.epc, c.sr & 1u, (c.sr >> 10) & 1u);
  for (int i = 0; i < 32; ++i) text_put(t, "%s\"0x%08X\"", i == 0 ? "" : ",", c.gpr[i]);
  text_put(t, "]},\n  \"scratchpad\":\"");
  if (c.have_scratchpad) text_put_hex(t, c.scratchpad, sizeof c.scratchpad);
  text_put(t, "\"");
  text_put(t, ",\n  \"ram_peeks\":{\"ra\":");
  append_peek(t, c.ra);
  text_put(t, ",\"s0\":");
  append_peek(t, c.s0);
  text_put(t, ",\"jal_target\":");
  append_peek(t, c.jal_target);
  text_put(t, ",\"overlay_80165000\":");
  append_peek(t, c.overlay);
  text_put(t, "}");
  return t.length;
}
