// Data-shard tracing as the bus, the interpreter and generated loads and stores see it. While overlay's data
// shards record a guest function, every read and write of guest memory is reported to them; the paths test the
// flags here inline and call the reports only then, through slots that overlay's start-up fills (with nothing
// filled, a report does nothing).
#pragma once

#include <cstdint>

// Nonzero while a recording runs: translated loads take the bus path, so every read reaches the hooks.
inline uint32_t shard_slow_loads = 0;
inline bool datashard_recording = false;
inline bool datashard_tracing_active() { return datashard_recording; }

struct DatashardTraceHooks {
  void (*note_read)(uint32_t address, uint32_t length);
  void (*note_write)(uint32_t address, uint32_t length);
  void (*poison_dma)();
  void (*poison_thread)();
};
extern DatashardTraceHooks datashard_trace_hooks;

// Tracking hooks of the bus (guest address, access length in bytes).
inline void datashard_note_read(uint32_t address, uint32_t length) { datashard_trace_hooks.note_read(address, length); }
inline void datashard_note_write(uint32_t address, uint32_t length) {
  datashard_trace_hooks.note_write(address, length);
}
inline void datashard_poison_dma() { datashard_trace_hooks.poison_dma(); }
inline void datashard_poison_thread() { datashard_trace_hooks.poison_thread(); }
