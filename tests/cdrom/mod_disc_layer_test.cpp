// The drive's mod disc layer before the mods' start-up fills it: nothing appended, no replacement layout, and
// every sector passes unchanged.
#include <gtest/gtest.h>

#include <cstring>

#include "cdrom/mod_disc_layer.h"

namespace {

TEST(ModDiscLayer, UnfilledSlotsReadTheDiscUnchanged) {
  EXPECT_EQ(mod_disc_overlay_leadout(), 0u);
  EXPECT_EQ(mod_disc_overlay_extend_leadout(1234u), 1234u);
  EXPECT_EQ(mod_disc_overlay_track_count(), 0);
  EXPECT_EQ(mod_disc_overlay_track_start(2), 0u);
  uint8_t sector[2352];
  std::memset(sector, 0x5A, sizeof sector);
  EXPECT_EQ(mod_disc_overlay_read_sector(16, true, sector, sizeof sector), 0);
  int32_t redirect = -1;
  EXPECT_EQ(mod_disc_overlay_read_raw(16, sector, sizeof sector, &redirect), 0);
  EXPECT_EQ(redirect, -1);
  mod_disc_read_notify(16, 1, sector, int32_t(sizeof sector));
  for (uint8_t b : sector) ASSERT_EQ(b, 0x5A);
}

}  // namespace
