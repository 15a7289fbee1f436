// The mouse hold for player 1 that a mod's local mouse policy could drive. No policy can be registered in this
// build, so a hold never starts: release, update and the frame stage have nothing to do, and host events only
// pass the player-1 key latches (an input consumed by the host is swallowed until it is released).
#pragma once

#include <cstdint>

union SDL_Event;
struct SDL_Window;

bool mouse_policy_active();
void mouse_policy_reset();
void mouse_policy_release();
void mouse_policy_update(SDL_Window* window, bool host_permits);
void mouse_policy_frame(bool valid, bool analog, uint16_t buttons, uint8_t* right_x, uint8_t* right_y);
// True when the event is consumed and must not be used further.
bool mouse_policy_handle_event(const SDL_Event* event);
