// The netplay local view: a title that splits the screen vertically in netplay may show each player only
// their own half, widened to a chosen aspect.
#pragma once

#include <cstdint>

struct GameConfig;

struct NetplayLocalView {
  bool split = false;       // [netplay] local_viewport is "vertical_split"
  int32_t aspect_kind = 0;  // 0 none, 1 16:9, 2 21:9, 3 adaptive, 4 fixed (21:9 on a 21:9 display, else 16:9)
  bool projection = false;  // [netplay] local_viewport_renderer is "projection"
};

NetplayLocalView& netplay_local_view();

// The aspect kind of a [netplay] local_viewport_aspect text.
int32_t netplay_local_view_aspect_kind(const char* text);
// Reads the game's local-view values and hands the split to the widescreen engine.
void netplay_local_view_from_game(const GameConfig& game);
// Turns the local viewport on with this player's aspect when netplay is requested and the title splits the
// screen; otherwise off.
void netplay_local_view_aspect_apply(bool netplay_requested);
