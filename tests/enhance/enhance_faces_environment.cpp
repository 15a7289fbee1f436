// The enhancement tests run with enhance's bodies behind core's faces, as the program's start-up installs them:
// the bus reaches the pass runner, dispatch and the GPU reach translation only through those slots.
#include <gtest/gtest.h>

#include "enhance/enhance_faces.h"

namespace {

class EnhanceFaces : public testing::Environment {
 public:
  void SetUp() override { enhance_install_faces(); }
};

testing::Environment* const kEnhanceFaces = testing::AddGlobalTestEnvironment(new EnhanceFaces);

}  // namespace
