// The host's debug operations (base/host_debug_ops.h): the display controls of the frame loop and the OpenGL
// renderer's settings and diagnostics, handed to the debug port at start-up.
#pragma once

void install_host_debug_ops();
