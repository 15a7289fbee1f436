/*
 * Keeps one shared record, copied in whole when set; references handed out earlier see the change.
 */
#include "base/host_debug_ops.h"

namespace {

constinit HostDebugOps g_ops{};

}  // namespace

const HostDebugOps& host_debug_ops() { return g_ops; }

void host_debug_ops_set(const HostDebugOps& ops) { g_ops = ops; }
