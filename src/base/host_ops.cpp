#include "base/host_ops.h"

namespace {

uint64_t no_frames() { return 0; }
uint32_t no_shots() { return 0; }
bool no_shot_written() { return false; }
int never_suppressed() { return 0; }
int no_mod_dispatch(CpuContext*, uint32_t) { return 0; }
void no_mod_site(CpuContext*, uint32_t, uint32_t) {}

HostOps with_defaults(const HostOps& ops) {
  HostOps r = ops;
  if (!r.frame_count) r.frame_count = no_frames;
  if (!r.present_shot_count) r.present_shot_count = no_shots;
  if (!r.present_shot_last_ok) r.present_shot_last_ok = no_shot_written;
  if (!r.audio_output_suppressed) r.audio_output_suppressed = never_suppressed;
  if (!r.mod_hook_dispatch) r.mod_hook_dispatch = no_mod_dispatch;
  if (!r.mod_hook_instruction_site) r.mod_hook_instruction_site = no_mod_site;
  return r;
}

}  // namespace

// Constant-initialised, so a static initialiser anywhere sees the defaults.
HostOps host_ops_record = {no_frames, no_shots, no_shot_written, nullptr, never_suppressed, no_mod_dispatch, no_mod_site};

void host_ops_set(const HostOps& ops) { host_ops_record = with_defaults(ops); }
