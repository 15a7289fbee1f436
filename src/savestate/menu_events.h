// Host events as the in-game menus see them. Until the menus exist, events are drained and only a quit or a
// window close is acted on: it ends the run.
#pragma once

// Polls and handles every pending host event; true to go on with the frame (a close leaves the run instead of
// returning).
bool menu_handle_event();
