// What the debug command tests share: one request line run inside a capture, as dbg_poll runs it, giving back
// the reply's text; a table row of a request and its whole reply; a CPU context whose registers the commands
// report.
#pragma once

#include <cstdint>
#include <string>

#include "core/cpu_context.h"
#include "diag/debug_port.h"
#include "diag/debug_port/commands.h"
#include "diag/debug_port/reply.h"

struct CommandRow {
  const char* line;
  std::string reply;
};

// r1..r31 = base + n (r0 stays 0), the context registered for the debug commands.
inline void dbg_test_context(CpuContext* ctx, uint32_t base) {
  cpu_context_init(ctx);
  for (uint32_t i = 1; i < 32; ++i) ctx->gpr[i] = base + i;
  dbg_cpu_context = ctx;
}

inline std::string run(const std::string& line) {
  dbg_reply_buffer_reserve();
  DbgReplyBuffer& r = dbg_reply_buffer();
  r.length = 0;
  r.capture = 1;
  dbg_dispatch_line(line.c_str());
  r.capture = 0;
  return std::string(r.data, r.length);
}
