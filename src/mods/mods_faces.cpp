// The one place the mod runtime's bodies meet the faces below it.
#include "mods/mods_faces.h"

#include "cdrom/mod_disc_layer.h"
#include "core/mod_hooks.h"
#include "enhance/guest_transform.h"
#include "enhance/render_pass.h"
#include "mods/mod_disc.h"
#include "mods/mod_memory.h"
#include "mods/mod_runtime.h"
#include "mods/runtime/mod_assets.h"

// Wires the mod runtime into the layers below it by assigning four slot tables whole: execution
// and frame hooks, disc reads, guest memory access, and the render pass's option text. Each
// assignment replaces the table in one go, and by the rules of designated initializers a member
// not named here falls back to its default, so a new slot stays unconnected until it gets a line.
// Nothing is read from the old tables, so a repeated call gives the same result.
void mods_install_faces() {
  mod_hooks = {
      .function_entry = mod_hook_function_entry_run,
      .instruction_site = mod_hook_instruction_site_run,
      .dispatch = mod_hook_dispatch_run,
      .code_hooked = mod_hook_code_hooked_run,
      .plan_trigger = mod_plan_trigger_run,
      .frame_callbacks = mod_frame_callbacks_run,
      .region_texture_tag = mod_region_texture_tag_run,
      .region_hd_params = mod_region_hd_params_run,
  };
  mod_disc_layer_hooks = {
      .overlay_leadout = mod_disc_overlay_leadout_run,
      .overlay_extend_leadout = mod_disc_overlay_extend_leadout_run,
      .overlay_read_sector = mod_disc_overlay_read_sector_run,
      .overlay_track_count = mod_disc_overlay_track_count_run,
      .overlay_track_start = mod_disc_overlay_track_start_run,
      .overlay_read_raw = mod_disc_overlay_read_raw_run,
      .read_notify = mod_disc_read_notify_run,
  };
  guest_value_slots = {
      .read16 = mod_read16,
      .read32 = mod_read32,
      .write16 = mod_write16,
      .write32 = mod_write32,
  };
  pass_mod_slots = {.feature_option_text = mod_feature_option_text};
}
