// The guest MIPS R3000 processor: the one record that every translated function, the interpreter, the
// dispatcher and the exception code work on.
#pragma once

#include <cstddef>
#include <cstdint>

struct CpuContext;

using GuestRead = uint32_t (*)(uint32_t address);
using GuestWrite = void (*)(uint32_t address, uint32_t value);

struct CpuContext {
  // Architectural state: these 131 words, in this order, are the save-state CPU record.
  uint32_t gpr[32];
  uint32_t pc;  // resume key on entry to a translated function; next guest address on return (0 = none)
  uint32_t hi;
  uint32_t lo;
  uint32_t cop0[32];
  uint32_t gte_data[32];
  uint32_t gte_ctrl[32];

  // Memory-access entry points that guest stores and slow-path loads go through.
  GuestRead read32;
  GuestWrite write32;
  GuestRead read16;
  GuestWrite write16;
  GuestRead read8;
  GuestWrite write8;

  // Timing tail: load delays and interlocks.
  uint64_t hilo_ready_cycle;
  uint64_t gte_ready_cycle;
  uint8_t load_countdown[33];  // entry 32 is the sink of a commit with no destination
  uint8_t tick_reg;
  uint8_t last_load_reg;
  uint8_t pending_load_reg;
  uint32_t pending_load_countdown;
};

// COP0 register numbers the runtime uses.
enum : uint32_t { COP0_BADVADDR = 8, COP0_SR = 12, COP0_CAUSE = 13, COP0_EPC = 14, COP0_PRID = 15 };

constexpr uint32_t CPU_RESET_VECTOR = 0xBFC00000u;
constexpr size_t CPU_RECORD_BYTES = 524;          // gpr .. gte_ctrl
constexpr size_t CPU_TIMING_RECORD_BYTES = 48;    // the timing tail as the save-state layer stores it

static_assert(offsetof(CpuContext, gte_ctrl) + sizeof(uint32_t) * 32 == CPU_RECORD_BYTES,
              "the architectural words must be contiguous");

// One-shot flag: a state load restored the timing tail, so the next timing reset keeps it.
extern bool timing_tail_restored;

// Builds the record as start-up does before binding it: zero everything, no pending load, an empty
// instruction cache, the six bus callbacks, the reset vector and SR with only BEV set.
void cpu_context_init(CpuContext* ctx);

// Start-up's bindings once BIOS, disc and devices are set up: SR to the bus, CAUSE to the interrupt
// controller, the record to diagnostics.
void cpu_context_bind(CpuContext* ctx);
