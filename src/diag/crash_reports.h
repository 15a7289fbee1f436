// Crash and freeze reports. Not built yet: no handler is installed and no watchdog thread runs.
#pragma once

inline void crashdiag_install_handlers() {}
inline void watchdog_start(const char* /*backend_name*/) {}
