// The ten stages through which the pad-frame pipeline (host_input/pad_frame.h) reaches host input, and the table
// the host frame hands to it each frame. User data is unused (0).
#pragma once

#include <cstdint>

#include "host_input/pad_frame.h"

int pad_stage_hold_check(void* user, int port, PadReport* report);
int pad_stage_host_report(void* user, int port, PadReport* report, int hold);
int pad_stage_mod_source(void* user, int port, ModPadSourceState* state, int* cleared);
void pad_stage_reset_report(void* user, int port, PadReport* report);
void pad_stage_apply_source(void* user, int port, const ModPadSourceState* state, int hold, PadReport* report);
void pad_stage_mouse_release(void* user);
void pad_stage_mouse_policy(void* user, uint8_t valid, uint8_t type, uint16_t buttons, uint8_t* right_x,
                            uint8_t* right_y);
void pad_stage_triggers(void* user, int port, uint32_t* flags, uint32_t* left, uint32_t* right);
int pad_stage_transform(void* user, int port, const PadTransformInput* input, const PadFrame* current, PadFrame* out);
int pad_stage_probe_report(void* user, int port, uint16_t* buttons, uint32_t* sticks);

// The stages above with user data 0, in the pipeline's order.
PadFrameStages pad_frame_stages();
