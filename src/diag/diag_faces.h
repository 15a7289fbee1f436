// The diagnostics' start-up wiring: fills the slots of the faces that the core, the devices and the later
// subsystems call (the fatal halt and its report, the exit-request hooks, the debug poll, the RAM read watch)
// with the bodies that live here. The rings, the exit origin and the watchdog's pause are data below and need
// no filling.
#pragma once

// Start-up calls it once, before anything can halt or poll; a test program whose rows read what the bodies
// leave (the run report, the debug port's replies) calls it too. A second call changes nothing.
void diag_install_faces();
