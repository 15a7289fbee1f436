// The record of host operations: what the layers below get before the host fills it, and that a partly filled
// record keeps what it was given while every other member stays callable.
#include <gtest/gtest.h>

#include "base/host_ops.h"

namespace {

uint32_t seven_shots() { return 7; }

struct RestoreHostOps {
  ~RestoreHostOps() { host_ops_set(HostOps{}); }
};

TEST(HostOps, LeastBehaviourUntilFilled) {
  RestoreHostOps restore;
  const HostOps filled[] = {HostOps{}, HostOps{.present_shot_count = seven_shots}};
  for (const HostOps& given : filled) {
    host_ops_set(given);
    const HostOps& ops = host_ops();
    EXPECT_EQ(ops.present_shot_count(), given.present_shot_count ? 7u : 0u);
    EXPECT_FALSE(ops.present_shot_last_ok());
  }
}

}  // namespace
