// The plugin hook registry: native callbacks and guest-address hooks of trusted plugins, keyed by plugin id.
// The six built-in feature packages are in it from its first use; the package manager asks it which plugins
// exist, and the activation pass runs their callbacks and copies their hooks into the address tables.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mods/mod_runtime.h"

// Called once when the plugin is activated; the result is ignored.
using PluginActivationFn = int (*)();
// Called once per emulated frame, or after a save state was restored.
using PluginCallbackFn = void (*)();
// Entry, site and observer functions take the running guest context and the address that triggered them; a
// filter returns nonzero when the hooked function is done.
using ModHookFn = void (*)(CpuContext* ctx, uint32_t address);
using ModFilterFn = int (*)(CpuContext* ctx, uint32_t address);

// A dispatch hook at the guest address as registered; exactly one of observer and filter is set.
struct PluginDispatchHook {
  uint32_t address;
  ModHookFn observer;
  ModFilterFn filter;
};
// A function-entry hook at a physical address in 0x0F000000..0x0FFFFFFF.
struct PluginEntryHook {
  uint32_t address;
  ModHookFn fn;
};
// An instruction-site hook at a physical word address below 0x800000, run only over the expected word.
struct PluginSiteHook {
  uint32_t address;
  uint32_t expected_word;
  ModHookFn fn;
};

// Plugin ids: 1 to 96 bytes of a-z, 0-9, '-', '.', '_', neither first nor last '.'.
bool plugin_id_valid(const std::string& id);

// Registration: true on success; false for an invalid id, a null function, or what each line names. The
// C-string front ends refuse a null id.
// Callbacks: refused when the id already has one of that kind.
bool registry_set_activation(const std::string& id, PluginActivationFn fn);
bool mod_registry_set_activation(const char* id, PluginActivationFn fn);
bool registry_set_frame_callback(const std::string& id, PluginCallbackFn fn);
bool mod_registry_set_frame_callback(const char* id, PluginCallbackFn fn);
bool registry_set_restore_callback(const std::string& id, PluginCallbackFn fn);
bool mod_registry_set_restore_callback(const char* id, PluginCallbackFn fn);
// Dispatch hooks: refused at address 0, or when the id already hooks the same physical address.
bool registry_add_dispatch_observer(const std::string& id, uint32_t address, ModHookFn observer);
bool mod_hook_add_observer(const char* id, uint32_t address, ModHookFn observer);
bool registry_add_dispatch_filter(const std::string& id, uint32_t address, ModFilterFn filter);
bool mod_hook_add_filter(const char* id, uint32_t address, ModFilterFn filter);
// Entry hooks: refused above 0xBFFFFFFF, unaligned, outside physical 0x0F000000..0x0FFFFFFF, or when any id
// already hooks that physical address.
bool registry_add_entry_hook(const std::string& id, uint32_t address, ModHookFn fn);
bool mod_hook_add_entry(const char* id, uint32_t address, ModHookFn fn);
// Site hooks: refused above 0xBFFFFFFF, unaligned, at or above physical 0x800000, or when the id already
// hooks that physical word.
bool registry_add_site_hook(const std::string& id, uint32_t address, uint32_t expected_word, ModHookFn fn);
bool mod_hook_add_site(const char* id, uint32_t address, uint32_t expected_word, ModHookFn fn);

// True when the id has an entry holding a callback or a hook.
bool mod_hooks_registered(const std::string& id);
// The ids (in byte order) whose entry holds an activation or frame callback, a dispatch or an entry hook.
std::vector<std::string> mod_hook_ids();

// Copies of the hook lists of the mod's plugin id, in registration order (empty without an entry).
std::vector<PluginDispatchHook> registry_dispatch_hooks_of(const LoadedMod& mod);
std::vector<PluginEntryHook> registry_entry_hooks_of(const LoadedMod& mod);
std::vector<PluginSiteHook> registry_site_hooks_of(const LoadedMod& mod);
// Run the mod's callback of that kind when it has one; the caller sets the current-mod context around it.
void registry_call_activation(const LoadedMod& mod);
void registry_call_frame(const LoadedMod& mod);
void registry_call_restore(const LoadedMod& mod);

// Empties the registry (the built-ins included).
void registry_clear();
