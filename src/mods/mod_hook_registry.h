// The plugin hook registry: native code of the built-in feature packages, keyed by plugin id. The package
// manager asks it which plugins exist; the activation pass runs their callbacks.
#pragma once

#include <string>
#include <vector>

// Called once when the plugin is activated; the result is ignored.
using PluginActivationFn = int (*)();

// Plugin ids: 1 to 96 bytes of a-z, 0-9, '-', '.', '_', neither first nor last '.'.
bool plugin_id_valid(const std::string& id);

// Refused (false) for an invalid id, a null function, or an id that already has an activation callback.
bool registry_set_activation(const std::string& id, PluginActivationFn fn);
bool mod_registry_set_activation(const char* id, PluginActivationFn fn);

// True when the id has an entry holding a callback or a hook.
bool mod_hooks_registered(const std::string& id);
// The ids (in byte order) whose entry holds an activation callback or a hook.
std::vector<std::string> mod_hook_ids();
// Empties the registry.
void registry_clear();
