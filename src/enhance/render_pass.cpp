/*
 * Lets each device read go on, whatever its address or width.
 */
#include "enhance/render_pass.h"

bool pass_runner_device_read(uint32_t /*address*/, uint32_t /*width*/) { return true; }

