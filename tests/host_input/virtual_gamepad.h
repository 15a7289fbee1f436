// SDL2 virtual game controllers for tests: six axes and the fifteen buttons a .. d-pad right, numbered as SDL's
// game-controller buttons and axes, so SDL_JoystickSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_A, 1) presses
// the south button.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <cstring>

struct VirtualPad {
  int device_index = -1;
  SDL_Joystick* joystick = nullptr;
};

// Attaches a virtual controller and opens its joystick (null joystick and index -1 when SDL refuses).
inline VirtualPad attach_virtual_gamepad(const char* name, uint16_t vendor = 0, uint16_t product = 0) {
  SDL_VirtualJoystickDesc d;
  std::memset(&d, 0, sizeof d);
  d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
  d.naxes = 6;
  d.nbuttons = 15;
  d.vendor_id = vendor;
  d.product_id = product;
  d.button_mask = (1u << 15) - 1;
  d.axis_mask = (1u << 6) - 1;
  d.name = name;
  VirtualPad v;
  v.device_index = SDL_JoystickAttachVirtualEx(&d);
  if (v.device_index >= 0) v.joystick = SDL_JoystickOpen(v.device_index);
  return v;
}
