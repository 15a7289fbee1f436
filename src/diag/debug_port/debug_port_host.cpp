#include "diag/debug_port_host.h"

// Constant-initialised, so the debug port answers from its defaults before start-up fills the record.
constinit DebugPortHost debug_port_host{};
