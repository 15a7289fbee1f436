// The one place the overlay bodies meet core's faces.
#include "overlay/overlay_faces.h"

#include "core/capture_hooks.h"
#include "core/data_shard_tracing.h"
#include "core/native_overlay.h"
#include "overlay/capture.h"
#include "overlay/data_shards.h"
#include "overlay/native_dispatch.h"
#include "overlay/native_internal.h"

// Each record is assigned whole from a designated initialiser, so a member not named here goes
// back to its default and an earlier setting does not survive. The names must keep the order in
// which the core record declares its members, or the code does not compile.
void overlay_install_faces() {
  overlay_native_hooks = {
      .dispatch = overlay_native_run,
      .try_indirect = overlay_native_run_indirect,
      .has_entry = overlay_native_entry_known,
      .last_crc = overlay_native_validation_crc,
      .note_code_write = overlay_miss_cache_note_write,
      .blacklist_self_modify = overlay_self_modify_blacklist,
      .candidates_force_recheck = overlay_candidates_recheck,
      .shadow_on_dispatch = overlay_shadow_dispatch_resumed,
      .shadow_on_unwind = overlay_shadow_unwound,
      .shadow_request_escape = overlay_shadow_escape,
      .fp_capture_regs = overlay_fp_regs_capture,
      .fp_log_record = overlay_fp_record,
      .running_entry = overlay_native_in_progress,
      .get_call_state = overlay_native_get_call_state,
      .set_call_state = overlay_native_set_call_state,
  };
  datashard_trace_hooks = {
      .note_read = datashard_track_read,
      .note_write = datashard_track_write,
      .poison_dma = datashard_track_poison_dma,
      .poison_thread = datashard_track_poison_thread,
  };
  // Running the function again stores the same bodies, so a repeated call changes nothing unless a
  // slot was pointed elsewhere in between, which it undoes.
  overlay_capture_hooks = {
      .preserve_outgoing = overlay_capture_keep_outgoing,
      .note_load = overlay_capture_keep_load,
      .preserve_stored = overlay_capture_keep_stored,
  };
}
