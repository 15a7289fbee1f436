// The plugin hook registry (activation callbacks so far) and the media-preparer registry.
#include "mods/mod_hook_registry.h"

#include <cstdlib>
#include <map>
#include <sys/stat.h>

#include "mods/mod_manifest.h"
#include "mods/mod_media_preparers.h"

namespace {

struct PluginHookEntry {
  PluginActivationFn activation = nullptr;
};

// Built on the first call, so code running during static initialisation can register before this
// file's own globals would be ready.
std::map<std::string, PluginHookEntry>& hook_registry() {
  static std::map<std::string, PluginHookEntry> registry;
  return registry;
}

bool entry_has_hooks(const PluginHookEntry& e) { return e.activation != nullptr; }

}  // namespace

bool plugin_id_valid(const std::string& id) { return CorvalineV4::mod_is_id(id); }

bool registry_set_activation(const std::string& id, PluginActivationFn fn) {
  if (!plugin_id_valid(id) || !fn) return false;
  // The id and function are checked first because operator[] inserts a missing id; a refused call
  // therefore leaves no empty entry behind.
  PluginHookEntry& entry = hook_registry()[id];
  // The first registration wins; a second one for the same id changes nothing.
  if (entry.activation) return false;
  entry.activation = fn;
  return true;
}

bool mod_registry_set_activation(const char* id, PluginActivationFn fn) {
  // Null is tested before the conversion, since building a std::string from a null pointer is
  // undefined.
  return id != nullptr && registry_set_activation(std::string(id), fn);
}

bool mod_hooks_registered(const std::string& id) {
  const auto found = hook_registry().find(id);
  return found != hook_registry().end() && entry_has_hooks(found->second);
}

std::vector<std::string> mod_hook_ids() {
  std::vector<std::string> ids;
  // The map iterates in key order, which gives the sorted result without a separate sort.
  for (const auto& [id, entry] : hook_registry()) {
    if (entry_has_hooks(entry)) ids.push_back(id);
  }
  return ids;
}

void registry_clear() { hook_registry().clear(); }

namespace CorvalineV4 {

std::map<std::string, MediaPreparer>& mod_media_preparers() {
  static std::map<std::string, MediaPreparer> registry;
  return registry;
}

// Only `primary` is required; `alternate` is stored unchecked, so test it before calling it.
bool media_preparer_register(const std::string& id, MediaPreparerFn primary, MediaPreparerFn alternate) {
  if (!mod_is_id(id) || !primary) return false;
  auto& registry = mod_media_preparers();
  if (registry.count(id)) return false;
  registry.emplace(id, MediaPreparer{std::move(primary), std::move(alternate)});
  return true;
}

bool mod_imports_dir(std::filesystem::path& out, std::string* error) {
  namespace fs = std::filesystem;
  fs::path base;
  const char* xdg = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  // An empty variable counts as unset. With only HOME=/home/u the folder becomes
  // /home/u/.local/share/corvaline/imports.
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
  // The result of create_directories is not used because it is also false for a folder that
  // already exists; the error code and this check decide instead.
  if (ec || !fs::is_directory(dir, ec)) {
    if (error) *error = "cannot create " + dir.string() + ": " + (ec ? ec.message() : "not a directory");
    return false;
  }
  ::chmod(dir.c_str(), 0700);
  // Written only here, so a failed call leaves the caller's path untouched.
  out = dir;
  return true;
}

}  // namespace CorvalineV4
