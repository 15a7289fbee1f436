// The debug commands: the table that names them in a fixed order and the dispatch of one request line.
#pragma once

#include <cstdint>

// A command's handler: the request id and the whole request line; it writes its reply with the writers of
// diag/debug_port/reply.h.
using DbgHandler = void (*)(int32_t id, const char* line);

struct DbgCommand {
  const char* name;
  DbgHandler handler;  // null while the command's family is not built
};

inline constexpr uint32_t kDbgCommandCount = 356;

// The rows in table order, then one row whose name is null.
struct DbgCommandTable {
  DbgCommand rows[kDbgCommandCount + 1];
};
extern const DbgCommandTable dbg_command_table;

// The first row of that exact (case-sensitive) name, or null.
const DbgCommand* dbg_command_find(const char* name);

// Runs one request line as the emulation thread does: the command name (the "cmd" value, or the bare line), the
// request id ("id", default 0), then the handler, or the "unknown command" envelope. An empty line writes
// nothing. The caller holds the capture open.
void dbg_dispatch_line(const char* line);
