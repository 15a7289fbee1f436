// Mod controller hooks and the per-player pad-frame pipeline: a controller source may replace a player's host
// input, a pad transform may rewrite the finished frame; every result a mod hands back is checked and an
// invalid one is replaced by a neutral state. No built-in feature registers a source or a transform: without a
// plugin that does, the pipeline runs host input straight through. It lives beside the host input it joins, so
// the input folder reads it without reaching up to the mods that register through it. Main thread only.
#pragma once

#include <cstdint>

#include "host_input/input_binding.h"

struct ModPadSourceState {
  uint32_t struct_size;  // 28
  uint32_t buttons;      // active low, 0..0xFFFF
  uint32_t lx, ly, rx, ry;
  uint32_t analog;  // 0 or 1; with 0 the sticks are forced to 128
};
static_assert(sizeof(ModPadSourceState) == 28);

struct PadTransformInput {
  uint32_t struct_size;  // 44
  uint32_t player;
  uint32_t buttons;
  uint32_t lx, ly, rx, ry;
  uint32_t type;
  uint32_t trigger_flags;
  uint32_t left_trigger, right_trigger;
};
static_assert(sizeof(PadTransformInput) == 44);

struct PadFrame {
  uint32_t struct_size;  // 40
  uint32_t buttons;
  uint32_t type;
  uint32_t lx, ly, rx, ry;
  uint32_t negcon_i, negcon_ii, negcon_l;
};
static_assert(sizeof(PadFrame) == 40);

using PadSourceCallback = int (*)(ModPadSourceState* state);
using PadTransformCallback = int (*)(const PadTransformInput* input, PadFrame* frame);

struct ModPadTransform {
  uint32_t struct_size;  // 24
  uint32_t allowed_types;
  uint32_t initial_type;
  PadTransformCallback callback;
};
static_assert(sizeof(ModPadTransform) == 24);

// The stages the host frame hands to the pipeline; each receives `user` first. Empty slots are skipped.
struct PadFrameStages {
  void* user;
  int (*hold_check)(void* user, int port, PadReport* report);
  int (*host_report)(void* user, int port, PadReport* report, int hold);
  int (*mod_source)(void* user, int port, ModPadSourceState* state, int* cleared);
  void (*reset_report)(void* user, int port, PadReport* report);
  void (*apply_source)(void* user, int port, const ModPadSourceState* state, int hold, PadReport* report);
  void (*mouse_release)(void* user);
  void (*mouse_policy)(void* user, uint8_t valid, uint8_t type, uint16_t buttons, uint8_t* right_x, uint8_t* right_y);
  void (*triggers)(void* user, int port, uint32_t* flags, uint32_t* left, uint32_t* right);
  int (*transform)(void* user, int port, const PadTransformInput* input, const PadFrame* current, PadFrame* out);
  int (*probe_report)(void* user, int port, uint16_t* buttons, uint32_t* sticks);
};

// Registration, the mods' interface: player above 1 gives 0. A source (null removes the player's source; its
// next poll then delivers one neutral state with the cleared flag) clears the player's latch and invalid count,
// and gives 1. A transform descriptor is checked (struct_size 24, callback set, allowed_types 1..15,
// initial_type allowed); a refused one leaves the earlier transform in place, says why on standard error and
// gives 0; null removes the player's transform (its next call delivers one neutral frame) and gives 1.
int pad_source_register(uint32_t player, PadSourceCallback callback);
int pad_transform_register(uint32_t player, const ModPadTransform* descriptor);
// Clears both players' source latches; the host frame calls it before it polls.
void pad_frame_latch_reset();
// Whether a record of ten flags is all zero (the host frame's mouse-capture test).
inline bool pad_record_is_empty(const int32_t record[10]) {
  for (int i = 0; i < 10; ++i) {
    if (record[i] != 0) return false;
  }
  return true;
}
// Every launch drops the sources and transforms that the previous launch's mods registered; a player that had
// one gets one neutral delivery next.
void pad_sources_clear();
void pad_transforms_clear();
// Whether a player has a registered source or transform (players 0..1).
bool pad_source_registered(int player);
bool pad_transform_registered(int player);
int pad_source_poll(uint32_t player, ModPadSourceState* state, int* cleared);
int pad_transform_type(uint32_t player);
int pad_transform_apply(uint32_t player, const PadTransformInput* input, const PadFrame* current, PadFrame* out);
int pad_frame_build(const PadFrameStages* stages, int player, PadReport* report);
int input_blockers_none(const uint32_t* record);
