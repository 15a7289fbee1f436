// The save-state bodies put behind the faces that core and the devices call.
#include "savestate/savestate_faces.h"

#include "core/rollback_hooks.h"
#include "core/savestate_requests.h"
#include "savestate/rollback_check.h"
#include "savestate/slots.h"

void savestate_install_faces() {
  savestate_hooks = SaveStateHooks{
      .execute_pending = savestate_serve_pending,
      .write_queued = savestate_serve_queued,
      .set_disc_suffix = savestate_slots_set_disc_suffix,
  };
  rbcheck_hooks = RollbackCheckHooks{
      .boundary = rbcheck_serve_boundary,
      .record_pad = rbcheck_note_pad,
  };
}
