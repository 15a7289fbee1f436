// The execution core's notices, delivered to the devices they concern.
#include "core/device_notices.h"

#include "cdrom/controller.h"
#include "gpu/gpu_ports.h"

void notice_delivery_reset() { gpu_host_frame_reset(); }
void notice_game_entry_reached() { cdrom_restore_speed_divisor(); }
