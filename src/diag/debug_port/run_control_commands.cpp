// Debug commands over the run itself.
#include <cstdlib>

#include "diag/debug_port.h"
#include "diag/debug_port/handlers.h"
#include "diag/debug_port/reply.h"
#include "diag/debug_port_host.h"
#include "diag/fatal.h"

// Ends the process with status 0. The reply is written but never handed back (the server stops from inside
// this handler), so the client receives the IO thread's "emu busy or frozen" instead.
void dbg_cmd_quit(int32_t id, const char*) {
  dbg_reply_ok(id);
  if (debug_port_host.exit_with_reason != nullptr) debug_port_host.exit_with_reason("tcp_quit");
  set_exit_origin("tcp_quit");
  dbg_server_shutdown();
  std::exit(0);
}
