// Runs one debug-port request line inside a capture, as dbg_poll runs it, and gives back the reply's text.
#pragma once

#include <string>

#include "diag/debug_port/commands.h"
#include "diag/debug_port/reply.h"

inline std::string run(const std::string& line) {
  dbg_reply_buffer_reserve();
  DbgReplyBuffer& r = dbg_reply_buffer();
  r.length = 0;
  r.capture = 1;
  dbg_dispatch_line(line.c_str());
  r.capture = 0;
  return std::string(r.data, r.length);
}
