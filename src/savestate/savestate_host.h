// What the save-state executor and the self-check ask of the host: the result and refusal toasts, the resets
// after a slot or self-check load, and the self-check's pad replays. Start-up fills the record; until then each
// entry does nothing (no toast, no reset, no pad input applied).
#pragma once

#include <cstdint>

#include "base/host_record.h"

struct SavestateHost {
  // A finished save or load of `slot`, and a toast of `text` for an operation (0 save, 1 load) on `slot`.
  void (*report_result)(bool is_load, int32_t slot, bool ok) = host_unavailable<void, bool, int32_t, bool>;
  void (*toast)(int32_t operation, int32_t slot, const char* text) =
      host_unavailable<void, int32_t, int32_t, const char*>;
  // The host's resets after a slot load, and the presenter's after a self-check load.
  void (*after_state_load)() = host_unavailable<void>;
  void (*present_resync_after_load)() = host_unavailable<void>;
  // Applies a recorded pad frame to emulated pad `port` (the self-check's replays).
  void (*pad_apply_input_frame)(int32_t port, uint16_t buttons, const uint8_t* analog, uint8_t type) =
      host_unavailable<void, int32_t, uint16_t, const uint8_t*, uint8_t>;
};
extern SavestateHost savestate_host;
