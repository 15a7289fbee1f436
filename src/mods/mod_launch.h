// Mod start-up and netplay launch: the start-up activation (catalog, selection, executable fingerprint), the
// launch resolve against the chosen disc (fingerprint, media preparation, resolve, plan build) and the netplay
// calls start-up and the netplay front end make with texts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// The mod content fingerprint a netplay session expects (64 hexadecimal digits, or empty).
void netplay_mod_fingerprint_set(const std::string& text);
const std::string& netplay_mod_fingerprint();

// Start-up activation: returns the mod runtime to a clean state, reads the catalog and the saved selection from
// `mods_folder`, reports manifests and selections that cannot be used, gives HD texture packs a default folder,
// fingerprints the game's local executable and makes the runtime ready. False with the reason in `error`.
bool mod_startup_activate(const std::filesystem::path& mods_folder, const std::string& game_id, uint32_t entry_pc,
                          const std::string& program_path, std::string* error = nullptr);
// The launch resolve against the chosen disc: fingerprints it (once per path), prepares media, resolves the
// selection and builds the plan (`persist` saves the selection). True with nothing to do before activation.
bool mod_startup_resolve(const std::filesystem::path& image, std::string* error, bool persist);
// The media preparation step of the launch resolve.
bool mod_prepare_resources(const std::filesystem::path& image, std::string* error);

// The disc the launch resolve last fingerprinted (the stock disc).
const std::filesystem::path& mod_stock_image_path();
// The derived disc image of the mod plan, to mount instead of the chosen one; empty when the plan has none.
const std::filesystem::path& mod_private_disc_path();
// The last error text of the mod runtime.
const std::string& mod_last_error();

// True when the comma-separated list of key=value items (an item without '=' is a key with an empty value)
// holds an item whose key is `key`; an empty list holds every key. A comma at the very end adds no item.
bool option_list_has_key(const char* list, const std::string& key);

// The default HD texture-pack folder name for a game id: bytes other than ASCII letters, digits, '-' and '_'
// become '_'; "game" for an empty id.
std::string mod_texture_pack_folder_name(const std::string& game_id);
