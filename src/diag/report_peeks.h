// Guest memory peeks and the CPU section shared by the run report, the heartbeat and the freeze dumps. They
// read guest RAM and the scratchpad through the memory map's host pointers, never past their ends.
#pragma once

#include <cstddef>
#include <cstdint>

#include "diag/report_writer.h"

// Up to `length` bytes at guest `address` as the peek rules cut them: the scratchpad window is cut at its end,
// a physical address below 0x800000 reads RAM at (address AND mask) cut at the RAM size, anything else (or a
// memory that does not exist) gives 0. *bytes is set to the host pointer.
uint32_t guest_peek_span(uint32_t address, uint32_t length, const uint8_t** bytes);

// One run-report peek: "%s\"name\":{\"addr\":...,\"len\":N,\"hex\":\"...\"}".
void report_peek(FixedText& text, const char* name, uint32_t address, uint32_t length, bool with_comma);
// One dump peek (at most 64 bytes): "{\"addr\":...,\"len\":N,\"hex\":\"...\"}".
void dump_peek(FixedText& text, uint32_t address, uint32_t length);

// One dump peek's bytes, as guest_peek_span cut them.
struct DiagPeek {
  uint32_t address, length;
  uint8_t bytes[64];
};
// What the heartbeat's and the dumps' CPU section prints, copied on the emulation thread: the registers of
// the registered context (zeros without one), the scratchpad and the peeks at ra, s0, a jal's target and the
// overlay word.
struct DiagCpuCapture {
  uint32_t gpr[32], pc, hi, lo, sr, cause, epc;
  bool have_scratchpad;
  uint8_t scratchpad[1024];
  bool have_jal;
  DiagPeek ra, s0, jal_target, overlay;
};
void diag_cpu_capture(DiagCpuCapture* out);

// The CPU and memory-peek section of the heartbeat and the freeze dump; nothing below 64 bytes. Returns the
// bytes written.
size_t dump_cpu_section(const DiagCpuCapture& cpu, char* buffer, size_t size);

// Guest registers of the registered context: gpr 0..31, then pc, hi, lo, sr, cause, epc. False without one.
bool diag_cpu_words(uint32_t gpr[32], uint32_t* pc, uint32_t* hi, uint32_t* lo, uint32_t* sr, uint32_t* cause,
                    uint32_t* epc);
