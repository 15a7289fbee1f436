// The game-entry milestone: set once the game's own entry point has run. Rules that only make sense for a
// running game (store suppression, shell shortcuts) wait for it.
#pragma once

inline bool game_entry_reached_flag = false;
inline bool game_entry_reached() { return game_entry_reached_flag; }
inline void game_entry_set_reached(bool reached) { game_entry_reached_flag = reached; }
