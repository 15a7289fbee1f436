// Start-up's hand-over of the game's widescreen values to the widescreen engine and the OpenGL renderer.
#pragma once

struct GameConfig;

void startup_push_widescreen(const GameConfig& game);
