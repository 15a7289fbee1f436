// Start-up's view of the crash and freeze reports: the handlers and the watchdog.
#pragma once

#include "diag/crash_handlers.h"
#include "diag/watchdog.h"
