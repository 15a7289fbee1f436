// The texture-pack tests run with the pack layer behind the GPU's notices, as the program's start-up installs it.
#include <gtest/gtest.h>

#include "hdtex/hdtex_faces.h"

namespace {

class HdtexFaces : public testing::Environment {
 public:
  void SetUp() override { hdtex_install_faces(); }
};

testing::Environment* const kHdtexFaces = testing::AddGlobalTestEnvironment(new HdtexFaces);

}  // namespace
