// The debug port's host record before start-up fills it: the present shots count none, the last one is not written
// and there is no on-screen layer; what the rest leaves null the commands answer as "not available".
#include <gtest/gtest.h>

#include "diag/debug_port_host.h"

namespace {

uint32_t seven_shots() { return 7; }

TEST(DebugPortHost, LeastBehaviourUntilFilled) {
  const DebugPortHost filled[] = {DebugPortHost{}, DebugPortHost{.present_shot_count = seven_shots}};
  for (const DebugPortHost& given : filled) {
    debug_port_host = given;
    EXPECT_EQ(debug_port_host.present_shot_count(), given.present_shot_count == seven_shots ? 7u : 0u);
    EXPECT_FALSE(debug_port_host.present_shot_last_ok());
    const uint32_t* pixels = nullptr;
    int32_t width = 0, height = 0;
    EXPECT_EQ(debug_port_host.osd_layer_image(0, &pixels, &width, &height), 0);
    EXPECT_EQ(debug_port_host.savestate_request_save, nullptr);
  }
  debug_port_host = DebugPortHost{};
}

}  // namespace
