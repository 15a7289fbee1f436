// Options, resources and the HD texture pack of the running plugin, looked up in the active plan.
#include "mods/runtime/mod_assets.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "hdtex/texpack.h"
#include "mods/mod_runtime_state.h"

namespace {

bool plan_answers() { return mod_runtime_ready() && mod_plan_valid(); }

// Copies a non-empty text with its terminating zero when it fits.
bool copy_text(const std::string& text, char* out, uint32_t size) {
  // The terminating zero needs room too: "true" takes 5 bytes. A text that does not fit is refused
  // whole, never cut short.
  if (text.empty() || size < text.size() + 1) return false;
  std::memcpy(out, text.c_str(), text.size() + 1);
  return true;
}

void clear(char* out, uint32_t size) {
  if (out != nullptr && size > 0) out[0] = 0;
}

// Package, feature and resource id must all agree, so a plugin cannot reach a resource of another
// feature by its name.
const CorvalineV4::ModPlanResource* current_resource(const char* name) {
  const LoadedMod* mod = mod_hook_state.current_mod;
  if (mod == nullptr || name == nullptr || name[0] == 0 || !plan_answers()) return nullptr;
  for (const CorvalineV4::ModPlanResource& r : mod_active_plan().resources) {
    if (r.package_id == mod->package_id && r.feature_id == mod->feature_id && r.resource_id == name) return &r;
  }
  return nullptr;
}

}  // namespace

bool mod_feature_option_text(const char* package_id, const char* feature_id, const char* key, char* out,
                             uint32_t size) {
  // Emptied before the arguments are checked, so a caller that ignores the result still reads an
  // empty string.
  clear(out, size);
  if (package_id == nullptr || feature_id == nullptr || key == nullptr || out == nullptr || size == 0) return false;
  if (!plan_answers()) return false;
  const std::string value =
      mod_runtime_manager().resolved_option_value(mod_active_plan(), package_id, feature_id, key);
  return copy_text(value, out, size);
}

bool mod_option_text(const char* key, char* out, uint32_t size) {
  const LoadedMod* mod = mod_hook_state.current_mod;
  // The ids are read through mod below, so the case without a current mod has to end here, with
  // the buffer emptied as in the other failures.
  if (mod == nullptr) {
    clear(out, size);
    return false;
  }
  return mod_feature_option_text(mod->package_id.c_str(), mod->feature_id.c_str(), key, out, size);
}

bool mod_resource_path(const char* name, char* out, uint32_t size) {
  clear(out, size);
  const CorvalineV4::ModPlanResource* r = current_resource(name);
  return r != nullptr && out != nullptr && copy_text(r->path.string(), out, size);
}

// The bytes are borrowed from the plan's resource and must not be freed or used after it is gone.
// On failure the outputs keep their old values.
bool mod_resource_bytes(const char* name, const uint8_t** bytes, size_t* size) {
  const CorvalineV4::ModPlanResource* r = current_resource(name);
  if (r == nullptr || r->donor == nullptr || bytes == nullptr || size == nullptr) return false;
  *bytes = r->donor->data();
  *size = r->donor->size();
  return true;
}

bool mod_hd_textures_open(const char* name, bool replacements, bool dump) {
  char path[4096];
  if (!mod_resource_path(name, path, sizeof path)) {
    std::fprintf(stderr, "corvaline: HD textures require a selected pack folder\n");
    return false;
  }
  char error[512] = {};
  if (texpack_load(path, replacements ? 1 : 0, dump ? 1 : 0, error, sizeof error) == 0) {
    std::fprintf(stderr, "corvaline: HD textures: %s\n", error);
    return false;
  }
  std::printf("corvaline: HD textures: %s (replacements %s, dumping %s)\n", path, replacements ? "on" : "off",
              dump ? "on" : "off");
  return true;
}

bool mod_hd_textures_set_dump(bool dump) {
  TexturePackDiag diag{};
  hd_diag(&diag);
  // An empty root in the diagnostics is how an unopened pack is recognised.
  if (diag.root == nullptr || diag.root[0] == '\0') return false;
  hd_set_dump(dump ? 1 : 0);
  return true;
}

int mod_hd_textures_reload() {
  char error[512] = {};
  const int result = texpack_reload(error, sizeof error);
  if (result == 0) std::fprintf(stderr, "corvaline: HD textures: %s\n", error);
  return result;
}
