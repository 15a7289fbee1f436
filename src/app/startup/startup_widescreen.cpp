#include "app/startup/startup_widescreen.h"

#include "config/game_config.h"
#include "gpu/widescreen.h"
#include "render_gl/gl_widescreen.h"

void startup_push_widescreen(const GameConfig& g) {
  // Each setter receives exactly the game's value; the order is the engine's.
  ws_set_auto_ui_squash(g.auto_ui_squash);
  ws_set_auto_ui_anchor(g.auto_ui_anchor);
  ws_set_gte_game_mode(g.gte_game_mode);
  gpu_set_precise_nclip(g.precise_nclip);
  set_wide_fast(!g.nw_full_mirror);
  ws_set_clear_reveal(g.clear_reveal);
}
