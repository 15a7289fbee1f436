// The plugin hook registry and the media-preparer registry.
#include "mods/mod_hook_registry.h"

#include <cstdlib>
#include <map>
#include <sys/stat.h>

#include "mods/manifest/mod_manifest.h"
#include "mods/mod_plan.h"
#include "mods/plan/mod_media_preparers.h"
#include "mods/runtime/mod_builtin_features.h"

namespace {

// Keeps, for each plugin id, the callbacks and hooks a plugin registers, and hands them to the
// code that builds the hook tables or runs the callbacks. Registration enters through the C-string
// functions, which reject a null id and pass on to the std::string ones, where ids, addresses and
// duplicates are checked. Readers look a mod up by its plugin_id and get copies, so hooks must be
// registered before the tables are built from them. A second, separate map holds media preparers,
// next to the function that creates the folder for prepared media.
struct PluginHookEntry {
  PluginCallbackFn restore = nullptr;
  PluginActivationFn activation = nullptr;
  PluginCallbackFn frame = nullptr;
  std::vector<PluginDispatchHook> dispatch;
  std::vector<PluginEntryHook> entry;
  std::vector<PluginSiteHook> site;
};

using HookRegistry = std::map<std::string, PluginHookEntry>;

// Built once, on first use, with the built-in feature packages already in it (a static initialiser in this
// static library would be dropped by the linker, so they register here rather than from their own objects).
HookRegistry& hook_registry() {
  static HookRegistry registry;
  static bool built_ins = false;
  if (!built_ins) {
    built_ins = true;  // set first: the registrations below come back here
    builtin_features_register();
  }
  return registry;
}

// Looks up without creating: an unknown id gives null. The pointer stays good while other ids are
// added, since map nodes do not move, but not past registry_clear.
const PluginHookEntry* find_entry(const std::string& id) {
  const HookRegistry& registry = hook_registry();
  const auto found = registry.find(id);
  return found == registry.end() ? nullptr : &found->second;
}

// Finds or creates the entry of a valid id.
PluginHookEntry& plugin_hook_entry(const std::string& id) { return hook_registry()[id]; }

// The member pointer picks which callback slot to fill. The first registration wins: a second one
// for the same slot is refused, even with the same function.
template <typename Fn>
bool set_once(const std::string& id, Fn fn, Fn PluginHookEntry::*field) {
  // Checked before the lookup below, which would otherwise create an entry for an invalid id.
  if (!plugin_id_valid(id) || fn == nullptr) return false;
  PluginHookEntry& entry = plugin_hook_entry(id);
  if (entry.*field != nullptr) return false;
  entry.*field = fn;
  return true;
}

// Drops the top three bits, so the mirrors of one location compare equal: 0x80012340 and
// 0xA0012340 both give 0x00012340.
constexpr uint32_t physical(uint32_t address) { return address & 0x1FFFFFFFu; }

// A plugin gets one dispatch hook per physical address, be it observer or filter; a second at any
// mirror is refused. Different plugins may share an address.
bool add_dispatch(const std::string& id, uint32_t address, ModHookFn observer, ModFilterFn filter) {
  if (!plugin_id_valid(id) || address == 0 || (observer == nullptr && filter == nullptr)) return false;
  PluginHookEntry& entry = plugin_hook_entry(id);
  for (const PluginDispatchHook& h : entry.dispatch) {
    if (physical(h.address) == physical(address)) return false;
  }
  // Kept as given, mirror bits included; mod_hook_tables_build masks it when it copies the hook.
  entry.dispatch.push_back(PluginDispatchHook{address, observer, filter});
  return true;
}

// A null id must stop here, because building a std::string from a null pointer is undefined.
template <typename Fn>
bool front_end(const char* id, Fn&& call) {
  return id != nullptr && call(std::string(id));
}

}  // namespace

bool plugin_id_valid(const std::string& id) { return CorvalineV4::mod_is_id(id); }

bool registry_set_activation(const std::string& id, PluginActivationFn fn) {
  return set_once(id, fn, &PluginHookEntry::activation);
}
bool mod_registry_set_activation(const char* id, PluginActivationFn fn) {
  return front_end(id, [&](const std::string& s) { return registry_set_activation(s, fn); });
}
bool registry_set_frame_callback(const std::string& id, PluginCallbackFn fn) {
  return set_once(id, fn, &PluginHookEntry::frame);
}
bool mod_registry_set_frame_callback(const char* id, PluginCallbackFn fn) {
  return front_end(id, [&](const std::string& s) { return registry_set_frame_callback(s, fn); });
}
bool registry_set_restore_callback(const std::string& id, PluginCallbackFn fn) {
  return set_once(id, fn, &PluginHookEntry::restore);
}
bool mod_registry_set_restore_callback(const char* id, PluginCallbackFn fn) {
  return front_end(id, [&](const std::string& s) { return registry_set_restore_callback(s, fn); });
}

bool registry_add_dispatch_observer(const std::string& id, uint32_t address, ModHookFn observer) {
  return observer != nullptr && add_dispatch(id, address, observer, nullptr);
}
bool mod_hook_add_observer(const char* id, uint32_t address, ModHookFn observer) {
  if (address == 0 || observer == nullptr) return false;
  return front_end(id, [&](const std::string& s) { return registry_add_dispatch_observer(s, address, observer); });
}
bool registry_add_dispatch_filter(const std::string& id, uint32_t address, ModFilterFn filter) {
  return filter != nullptr && add_dispatch(id, address, nullptr, filter);
}
bool mod_hook_add_filter(const char* id, uint32_t address, ModFilterFn filter) {
  if (address == 0 || filter == nullptr) return false;
  return front_end(id, [&](const std::string& s) { return registry_add_dispatch_filter(s, address, filter); });
}

// Entry hooks take word-aligned addresses whose physical part lies in 0x0F000000 to 0x0FFFFFFF:
// 0x8F000010 becomes 0x0F000010 and passes, 0x80010000 becomes 0x00010000 and is refused.
bool registry_add_entry_hook(const std::string& id, uint32_t address, ModHookFn fn) {
  // The upper limit is tested before masking, which would fold 0xCF000000 onto the valid
  // 0x0F000000.
  if (!plugin_id_valid(id) || fn == nullptr || address > 0xBFFFFFFFu || (address & 3u) != 0) return false;
  const uint32_t phys = physical(address);
  if (phys < 0x0F000000u || phys > 0x0FFFFFFFu) return false;
  // Searches all plugins, not just this one: an entry hook replaces the function, and
  // mod_hook_function_entry_run calls only the first record at an address.
  for (const auto& [other_id, entry] : hook_registry()) {
    for (const PluginEntryHook& h : entry.entry) {
      if (h.address == phys) return false;
    }
  }
  plugin_hook_entry(id).entry.push_back(PluginEntryHook{phys, fn});
  return true;
}
bool mod_hook_add_entry(const char* id, uint32_t address, ModHookFn fn) {
  return front_end(id, [&](const std::string& s) { return registry_add_entry_hook(s, address, fn); });
}

// Site hooks must lie in the first 8 MiB of physical space: 0x807FFFFC passes, 0x80800000 does
// not. Only this plugin's own sites are checked for duplicates, so two plugins may hook one
// instruction.
bool registry_add_site_hook(const std::string& id, uint32_t address, uint32_t expected_word, ModHookFn fn) {
  if (!plugin_id_valid(id) || fn == nullptr || address > 0xBFFFFFFFu || (address & 3u) != 0) return false;
  const uint32_t phys = address & 0x1FFFFFFCu;
  if (phys >= 0x800000u) return false;
  PluginHookEntry& entry = plugin_hook_entry(id);
  for (const PluginSiteHook& h : entry.site) {
    if (h.address == phys) return false;
  }
  entry.site.push_back(PluginSiteHook{phys, expected_word, fn});
  return true;
}
bool mod_hook_add_site(const char* id, uint32_t address, uint32_t expected_word, ModHookFn fn) {
  return front_end(id, [&](const std::string& s) { return registry_add_site_hook(s, address, expected_word, fn); });
}

bool mod_hooks_registered(const std::string& id) {
  const PluginHookEntry* e = find_entry(id);
  return e != nullptr && (e->restore || e->activation || e->frame || !e->dispatch.empty() || !e->entry.empty() ||
                          !e->site.empty());
}

// Ids come out in ascending order, as the map keeps them. A restore callback or site hooks alone
// do not put an id on this list, though mod_hooks_registered counts both.
std::vector<std::string> mod_hook_ids() {
  std::vector<std::string> ids;
  for (const auto& [id, e] : hook_registry()) {
    if (e.activation || e.frame || !e.dispatch.empty() || !e.entry.empty()) ids.push_back(id);
  }
  return ids;
}

// Gives a copy, so later registrations do not change a list already taken; a mod without an entry
// gets an empty one.
std::vector<PluginDispatchHook> registry_dispatch_hooks_of(const LoadedMod& mod) {
  const PluginHookEntry* e = find_entry(mod.plugin_id);
  return e ? e->dispatch : std::vector<PluginDispatchHook>{};
}
std::vector<PluginEntryHook> registry_entry_hooks_of(const LoadedMod& mod) {
  const PluginHookEntry* e = find_entry(mod.plugin_id);
  return e ? e->entry : std::vector<PluginEntryHook>{};
}
std::vector<PluginSiteHook> registry_site_hooks_of(const LoadedMod& mod) {
  const PluginHookEntry* e = find_entry(mod.plugin_id);
  return e ? e->site : std::vector<PluginSiteHook>{};
}

// A mod with no entry or no such callback is passed over silently; the frame and restore calls
// below do the same.
void registry_call_activation(const LoadedMod& mod) {
  const PluginHookEntry* e = find_entry(mod.plugin_id);
  if (e && e->activation) e->activation();
}
void registry_call_frame(const LoadedMod& mod) {
  const PluginHookEntry* e = find_entry(mod.plugin_id);
  if (e && e->frame) e->frame();
}
void registry_call_restore(const LoadedMod& mod) {
  const PluginHookEntry* e = find_entry(mod.plugin_id);
  if (e && e->restore) e->restore();
}

// The built-in packages go too and do not come back by themselves, since the flag in hook_registry
// stays set.
void registry_clear() { hook_registry().clear(); }

namespace CorvalineV4 {

// A function-local static, so the map exists whenever the first caller needs it, even during
// static initialisation.
std::map<std::string, MediaPreparer>& mod_media_preparers() {
  static std::map<std::string, MediaPreparer> registry;
  return registry;
}

// Only the primary function is required; the alternate may be empty. A second registration of an
// id is refused and leaves the first in place.
bool media_preparer_register(const std::string& id, MediaPreparerFn primary, MediaPreparerFn alternate) {
  if (!mod_is_id(id) || !primary) return false;
  auto& registry = mod_media_preparers();
  if (registry.count(id)) return false;
  registry.emplace(id, MediaPreparer{std::move(primary), std::move(alternate)});
  return true;
}

// Sets `out` only on success, and `error` may be null. An empty variable counts as unset: with no
// XDG_DATA_HOME and HOME=/home/u the folder is /home/u/.local/share/corvaline/imports.
bool mod_imports_dir(std::filesystem::path& out, std::string* error) {
  namespace fs = std::filesystem;
  fs::path base;
  const char* xdg = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  if (xdg && *xdg) {
    base = fs::path(xdg);
  } else if (home && *home) {
    base = fs::path(home) / ".local" / "share";
  } else {
    if (error) *error = "no folder for prepared media: neither XDG_DATA_HOME nor HOME is set";
    return false;
  }
  const fs::path dir = base / "corvaline" / "imports";
  std::error_code ec;
  fs::create_directories(dir, ec);
  // is_directory overwrites `ec`, so it runs only when creation reported no error; otherwise the
  // message for the creation failure would be lost.
  if (ec || !fs::is_directory(dir, ec)) {
    if (error) *error = "cannot create " + dir.string() + ": " + (ec ? ec.message() : "not a directory");
    return false;
  }
  ::chmod(dir.c_str(), 0700);
  out = dir;
  return true;
}

}  // namespace CorvalineV4
