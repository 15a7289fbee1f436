// The display and controller settings menus: trees of message boxes that write the port settings file
// "trevand-port.ini" and apply what they can to the running game.
#pragma once

// Runs until "Back" or the box is closed.
void display_settings_menu();
// Saves the port settings; on success shows the saved notice when `show_saved`, on failure always the failure
// text. Returns whether the file was written.
bool settings_save_and_notify(bool show_saved);
// Saves the port settings and shows only the failure text when that fails.
bool settings_save_quietly();
// Runs the player choice, then that player's menu until "Back" or the box is closed.
void controller_settings_menu();
