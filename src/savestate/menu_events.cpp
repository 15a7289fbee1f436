#include "savestate/menu_events.h"

#include <SDL2/SDL.h>

#include "core/guest_exceptions.h"
#include "diag/fatal.h"

bool menu_handle_event() {
  SDL_Event e;
  bool close = false;
  while (SDL_PollEvent(&e)) {
    if (e.type == SDL_QUIT) close = true;
    if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE) close = true;
  }
  // Drained first, so nothing of this frame's events is left behind when the run unwinds.
  if (close) {
    set_exit_origin("sdl_window_close");
    sched_request_exit();
  }
  return true;
}
