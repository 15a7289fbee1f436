// What the running plugin reads of the active plan: option values and resources of its package and feature,
// and the HD texture pack it names.
#pragma once

#include <cstddef>
#include <cstdint>

// The value text of an option as the resolved plan fixes it; false (and an empty buffer) when the runtime is not
// ready, the plan not valid, a pointer null, the value empty or longer than size - 1.
bool mod_feature_option_text(const char* package_id, const char* feature_id, const char* key, char* out,
                             uint32_t size);
// The same for the current mod's package and feature; false with no mod current.
bool mod_option_text(const char* key, char* out, uint32_t size);
// The host path of the current mod's resource of that name (first match in plan order), when it fits.
bool mod_resource_path(const char* name, char* out, uint32_t size);
// The loaded bytes of the current mod's resource of that name; false when it has none.
bool mod_resource_bytes(const char* name, const uint8_t** bytes, size_t* size);

// Opens the texture pack at the current mod's resource `name`, with replacements and dumping as given.
bool mod_hd_textures_open(const char* name, bool replacements, bool dump);
// Switches dumping of the open pack; false when no pack is open.
bool mod_hd_textures_set_dump(bool dump);
// Reloads the open pack: nonzero on success, 0 with the reason on standard error.
int mod_hd_textures_reload();
