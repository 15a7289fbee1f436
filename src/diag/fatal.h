// The one way the runtime stops on a fault it cannot continue from.
#pragma once

// Records the fault and ends the process with status 1; does not return.
void fatal_halt(const char* text);
