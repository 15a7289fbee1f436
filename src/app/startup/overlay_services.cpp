/*
 * Fills the mod and diagnostics entries of the host-operations record with functions and variable
 * addresses, using small wrappers where a service is not assigned directly.
 */
#include "app/startup/overlay_services.h"

#include "core/trace_rings.h"
#include "diag/debug_port.h"
#include "mods/mod_counters.h"
#include "mods/mod_disc_files.h"
#include "mods/mod_memory.h"
#include "mods/mod_plan_apply.h"
#include "mods/mod_runtime.h"

namespace {

const char* plan_name() { return mod_plan_name().c_str(); }
void trace_guest_call(uint32_t key) { dbg_trace_guest_call(key); }
void noop_hook() { dbg_noop_hook(); }

}  // namespace

void overlay_services_fill(HostOps& ops) {
  ops.mod_hook_function_entry = mod_hook_function_entry;
  // The flag and the frame counter go in by address, so users of the record see their later
  // changes.
  ops.mod_fn_entry_hooks_flag = &mod_fn_entry_hooks_active;
  ops.dbg_trace_guest_call = trace_guest_call;
  ops.dbg_noop_hook = noop_hook;
  ops.dbg_frame_counter = &dbg_frame_counter;
  ops.mod_counter_add = mod_counter_add;
  ops.mod_read8 = mod_read8;
  ops.mod_plan_name = plan_name;
  ops.mod_disc_file_locate = mod_disc_file_locate;
  ops.mod_disc_file_read = mod_disc_file_read_grow;
}
