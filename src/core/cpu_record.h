/* The guest MIPS R3000 processor record, in a form both C and C++ compile: the runtime includes it through
   core/cpu_context.h, and native overlay libraries, built apart from the executable, include it unchanged so
   that both sides agree on every offset. */
#pragma once

#ifdef __cplusplus
#include <cstdint>
#else
#include <stdint.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t (*GuestRead)(uint32_t address);
typedef void (*GuestWrite)(uint32_t address, uint32_t value);

typedef struct CpuContext {
  /* Architectural state: these 131 words, in this order, are the save-state CPU record. */
  uint32_t gpr[32];
  uint32_t pc; /* resume key on entry to a translated function; next guest address on return (0 = none) */
  uint32_t hi;
  uint32_t lo;
  uint32_t cop0[32];
  uint32_t gte_data[32];
  uint32_t gte_ctrl[32];

  /* Memory-access entry points that guest stores and slow-path loads go through. */
  GuestRead read32;
  GuestWrite write32;
  GuestRead read16;
  GuestWrite write16;
  GuestRead read8;
  GuestWrite write8;

  /* Timing tail: load delays and interlocks. */
  uint64_t hilo_ready_cycle;
  uint64_t gte_ready_cycle;
  uint8_t load_countdown[33]; /* entry 32 is the sink of a commit with no destination */
  uint8_t tick_reg;
  uint8_t last_load_reg;
  uint8_t pending_load_reg;
  uint32_t pending_load_countdown;
} CpuContext;

#ifdef __cplusplus
}
#endif
