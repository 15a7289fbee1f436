#include "diag/debug_port_host.h"

// Constant-initialised, so the debug port answers from its defaults before start-up fills the record.
constinit DebugPortHost debug_port_host{};

const char* present_ring_kind_name(uint8_t kind) {
  static const char* const kNames[4] = {"blank", "native43", "wide", "canonical"};
  return kind < 4 ? kNames[kind] : "?";
}
