// The mod runtime's and the diagnostics' services that the overlay system reaches through the host-operations
// record (it sits beside both): the BIOS modules' host table and the resident disc-content cache.
#pragma once

#include "base/host_ops.h"

// Sets the record's overlay entries in `ops`.
void overlay_services_fill(HostOps& ops);
