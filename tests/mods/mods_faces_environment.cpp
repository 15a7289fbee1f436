// The mods tests run with the mod runtime's bodies behind the faces below it, as the program's start-up installs
// them: the drive, dispatch, the interpreter and the GPU reach the mods only through those slots.
#include <gtest/gtest.h>

#include "mods/mods_faces.h"

namespace {

class ModsFaces : public testing::Environment {
 public:
  void SetUp() override { mods_install_faces(); }
};

testing::Environment* const kModsFaces = testing::AddGlobalTestEnvironment(new ModsFaces);

}  // namespace
