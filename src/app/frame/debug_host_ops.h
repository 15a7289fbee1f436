// The debug port's host record (diag/debug_port_host.h): the present shots, the run's exit, netplay, the
// save-state executor, the display controls of the frame loop and the OpenGL renderer's settings and diagnostics.
#pragma once

// Fills the record once at start-up; rewind is not built, so its entries stay empty.
void debug_port_host_fill();
