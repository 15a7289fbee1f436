// [widescreen] and [[draw_distance.clamp]].
#include "config/config_values.h"
#include "config/game_config_sections.h"

void widescreen_tables_read(GameConfig&, const toml::value&) {}

void draw_distance_read(GameConfig&, const toml::value&) {}
