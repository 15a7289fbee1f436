// Start-up's one call that fills the faces lower layers call of the save states: the request hooks
// (core/savestate_requests.h) and the rollback check's hooks (core/rollback_hooks.h). App's start-up and the
// test fixtures that serve requests call it.
#pragma once

void savestate_install_faces();
