// Keyboard and mouse-button bindings of up to five players ("keybinds.ini"): a primary and an alternate key for
// each of the 24 PlayStation controls. Key codes: 1..511 SDL scancodes, 513..517 mouse buttons 1..5, 0 unbound.
// Players are 1..5 and controls 0..23; out-of-range calls do nothing and answer 0 (0xFFFF for button words).
#pragma once

#include <cstdint>
#include <string>

constexpr int kKeybindPlayers = 5;
constexpr int kKeybindControls = 24;
constexpr int32_t kKeyMouse1 = 513;

// Finds "keybinds.ini" in `folder` (empty: the working directory) and loads it; writes it when it does not
// exist. The program passes the executable's folder.
void keybinds_load(const std::string& folder);
// Reads the text of a "keybinds.ini" into the table as the file's reader does; a player left with no primary
// key gets the defaults.
void keybinds_apply_text(const std::string& text);
// Writes the table to the remembered path (replacing the file safely); returns the bytes written, 0 on failure.
int keybinds_write();
void keybinds_save();
const std::string& keybinds_path();
int32_t keybinds_key_from_name(const char* text);
// The name written for a code: "None", "Mouse1".."Mouse5" or SDL's scancode name.
std::string keybinds_key_name(int32_t code);
bool keybinds_row_pressed(const uint8_t* key_state, int player, int control);
uint16_t keybinds_pad_word(const uint8_t* key_state, int player);
void keybinds_sticks(const uint8_t* key_state, int player, uint8_t sticks[4]);
bool keybinds_dpad_pressed(const uint8_t* key_state, int player);
void keybinds_suppress(int player, int32_t code);
void keybinds_unsuppress(int player, int32_t code);
bool keybinds_suppressed(int player, int32_t code);
void keybinds_mask_suppressed(const uint8_t* source_state, uint8_t* destination);
void keybinds_reset_player(int player);
int32_t keybinds_get_key(int player, int control);
int32_t keybinds_get_alt_key(int player, int control);
void keybinds_set_key(int player, int control, int32_t code);
void keybinds_set_alt_key(int player, int control, int32_t code);
int keybinds_control_count();
const char* keybinds_control_name(int control);
const char* keybinds_control_label(int control);
// The primary rows: [player - 1][control].
const int32_t (*keybinds_table())[kKeybindControls];
// Every table back to its power-on defaults and the remembered path forgotten (tests, a new launch).
void keybinds_reset_all();
// Mouse buttons held, as SDL_GetMouseState reports them; tests may replace the reader.
using KeybindsMouseReader = uint32_t (*)();
void keybinds_set_mouse_reader(KeybindsMouseReader reader);
