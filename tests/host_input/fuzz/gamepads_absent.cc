// The fuzz build has no gamepads: the one gamepad call the bindings file's unit makes (after the port settings
// are applied, never on the readers' path) opens none.
#include "host_input/input_binding.h"

int input_open_controllers() { return 0; }
