// What core and the CD-ROM lid call of the save states: the test for a save or load waiting at a guest block
// boundary, the save queued for the game-entry milestone, and the disc token a disc change gives slot file names.
// The save-state body (savestate/requests.cpp, savestate/slot_files.cpp) fills the hooks at start-up through
// savestate_install_faces; until then nothing is pending, nothing is queued and a disc change names no slot.
#pragma once

#include <cstdint>

struct CpuContext;

struct SaveStateHooks {
  // Performs what is pending; a successful load resumes the guest at the loaded PC and does not return.
  void (*execute_pending)(CpuContext* ctx, uint32_t hint);
  // Writes the save queued for the game-entry milestone (savestate_request_save_to_path), if there is one.
  void (*write_queued)(CpuContext* ctx);
  // The disc token of slot file names: "_disc<n>" for n of 1 and up, none for 0.
  void (*set_disc_suffix)(int32_t disc_number);
};
inline SaveStateHooks savestate_hooks = {
    .execute_pending = [](CpuContext*, uint32_t) {},
    .write_queued = [](CpuContext*) {},
    .set_disc_suffix = [](int32_t) {},
};

// True while a save or a load waits for a boundary. The requests body keeps it beside its pending slots: the
// interrupt check serves its boundaries at every quiet pass, and with nothing asked that costs this one load.
inline bool savestate_request_waiting = false;

// At a guest block boundary: serves a waiting request.
inline void savestate_execute_pending(CpuContext* ctx, uint32_t hint) {
  if (savestate_request_waiting) savestate_hooks.execute_pending(ctx, hint);
}
inline void savestate_write_queued(CpuContext* ctx) { savestate_hooks.write_queued(ctx); }
inline void savestate_set_disc_suffix(int32_t disc_number) { savestate_hooks.set_disc_suffix(disc_number); }
