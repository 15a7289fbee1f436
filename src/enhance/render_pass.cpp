#include "enhance/render_pass.h"

bool pass_runner_device_read(uint32_t /*address*/, uint32_t /*width*/) { return true; }

int32_t pass_runner_store(const PassStoreRequest& /*request*/, uint32_t /*address*/, uint32_t /*value*/,
                          uint32_t /*width*/) {
  return -1;
}
