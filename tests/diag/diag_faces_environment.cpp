// Every row of this suite reads what the diagnostics' bodies leave behind the core's faces (the run report
// of a fatal halt, the debug port's replies, the exit-request hooks): the program installs them before main,
// as start-up does.
#include "diag/diag_faces.h"

namespace {
struct DiagFacesEnvironment {
  DiagFacesEnvironment() { diag_install_faces(); }
};
const DiagFacesEnvironment kDiagFaces;
}  // namespace
