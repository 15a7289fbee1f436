/*
 * Forwards device reads and stores made inside a pass to the functions render_pass_slots currently
 * holds.
 */
#include "core/render_pass_guard.h"

bool pass_guard_device_read(uint32_t address, uint32_t width) { return render_pass_slots.device_read(address, width); }

int32_t pass_guest_store(const PassStoreRequest& request, uint32_t address, uint32_t value, uint32_t width) {
  return render_pass_slots.guest_store(request, address, value, width);
}
