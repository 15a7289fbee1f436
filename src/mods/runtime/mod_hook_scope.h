// The current-mod context around one call into plugin code: the mod, the hook context and a clear stop flag
// for the call, the previous three put back when the scope ends (also when the plugin code throws).
#pragma once

#include "mods/mod_runtime.h"

struct ModHookScope {
  const LoadedMod* mod = mod_hook_state.current_mod;
  CpuContext* context = mod_hook_state.hook_context;
  uint8_t stop = mod_hook_state.stop;
  ModHookScope(const LoadedMod* now_mod, CpuContext* now_context) {
    mod_hook_state.current_mod = now_mod;
    mod_hook_state.hook_context = now_context;
    mod_hook_state.stop = 0;
  }
  ~ModHookScope() {
    mod_hook_state.current_mod = mod;
    mod_hook_state.hook_context = context;
    mod_hook_state.stop = stop;
  }
  ModHookScope(const ModHookScope&) = delete;
  ModHookScope& operator=(const ModHookScope&) = delete;
};
