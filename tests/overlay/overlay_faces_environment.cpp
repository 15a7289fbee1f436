// The overlay tests run with the overlay bodies behind core's faces, as the program's start-up installs them:
// dispatch, the bus and DMA reach native code, data shards and capture only through those slots.
#include <gtest/gtest.h>

#include "overlay/overlay_faces.h"

namespace {

class OverlayFaces : public testing::Environment {
 public:
  void SetUp() override { overlay_install_faces(); }
};

testing::Environment* const kOverlayFaces = testing::AddGlobalTestEnvironment(new OverlayFaces);

}  // namespace
