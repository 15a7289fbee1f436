// Media preparers: trusted components, registered under a provider id, that derive the media a package
// cannot ship (for example from the user's own disc) into declared, verified output resources.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "mods/manifest/mod_manifest.h"

namespace CorvalineV4 {

struct MediaPreparationRequest {
  const ModPackage& package;
  std::string feature_id;
  std::filesystem::path disc_image_path;
  std::filesystem::path imports_dir;
  std::filesystem::path data_dir;
  std::map<std::string, std::filesystem::path> inputs;  // input resource id -> path (empty when not chosen)
};

// Puts one path per produced output resource into `outputs` and returns true, or returns false with a
// reason in `error`.
using MediaPreparerFn = std::function<bool(const MediaPreparationRequest& request,
                                           std::map<std::string, std::filesystem::path>& outputs,
                                           std::string& error)>;

struct MediaPreparer {
  MediaPreparerFn primary;
  MediaPreparerFn alternate;  // may be empty
};

// The process-wide registry (provider id -> preparer), created empty on first use. Main thread only.
std::map<std::string, MediaPreparer>& mod_media_preparers();

// Refused (false, nothing added) for an id not of the id form, an empty primary and an id already registered.
bool media_preparer_register(const std::string& id, MediaPreparerFn primary, MediaPreparerFn alternate);

// The folder prepared media go to: "$XDG_DATA_HOME/corvaline/imports", else
// "$HOME/.local/share/corvaline/imports", created with mode 0700. False with a message when neither variable
// is set (never a shared fixed folder) or the folder cannot be made.
bool mod_imports_dir(std::filesystem::path& out, std::string* error = nullptr);


}  // namespace CorvalineV4
