// Folder moves inside the mods folder through ".staging" (see mod_staging.h).
#include "mods/install/mod_staging.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "mods/install/mod_zip_install.h"
#include "mods/mod_package_manager.h"

namespace CorvalineV4 {

namespace fs = std::filesystem;

namespace {

// Publishes package folders with rename(2), either directly or after a copy into staging.
// mod_folder_copy_publish takes a free name from mod_staging_name, then copies, flushes, renames
// and syncs the parent in that order, removing its copy when one of the first three fails.
// mod_staging_sweep later deletes what a killed process left behind. g_hook, null by default, can
// refuse the rename in mod_folder_rename or the copy step, and the caller then sees EIO.
ModFolderStepHook g_hook = nullptr;

bool step_allowed(ModFolderStep step, std::error_code& ec) {
  if (g_hook && !g_hook(step)) {
    ec = std::error_code(EIO, std::generic_category());
    return false;
  }
  return true;
}

bool has_prefix(const std::string& name, const char* prefix) { return name.rfind(prefix, 0) == 0; }

// Flushes the file system holding `folder` (data and names of a copied tree) and the folder's parent entries.
int flush_folder_tree(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int rc = ::syncfs(fd) == 0 ? 0 : errno;
  ::close(fd);
  return rc;
}

void sync_dir(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

void mod_set_folder_step_hook(ModFolderStepHook hook) { g_hook = hook; }

fs::path mod_staging_name(const fs::path& root, const char* prefix) {
  static std::atomic<uint64_t> counter{0};
  const fs::path staging = root / kModStagingDir;
  for (;;) {
    fs::path candidate =
        staging / (std::string(prefix) + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::error_code ec;
    // The name is only found, not created. A leftover from an earlier process with the same pid
    // makes the counter move on.
    if (fs::symlink_status(candidate, ec).type() == fs::file_type::not_found) return candidate;
  }
}

void mod_staging_sweep(const fs::path& root) {
  std::error_code ec;
  const fs::path staging = root / kModStagingDir;
  fs::directory_iterator it(staging, ec);
  if (ec) return;
  std::vector<fs::path> leftovers;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // A running copy has a matching name too, so the sweep must not overlap with
    // mod_folder_copy_publish.
    if (has_prefix(name, "migrate-") || has_prefix(name, "remove-")) leftovers.push_back(it->path());
  }
  for (const fs::path& p : leftovers) fs::remove_all(p, ec);
}

bool mod_folder_rename(const fs::path& from, const fs::path& to, std::error_code& ec) {
  ec.clear();
  if (!step_allowed(ModFolderStep::Rename, ec)) return false;
  if (::rename(from.c_str(), to.c_str()) != 0) {
    ec = std::error_code(errno, std::generic_category());
    return false;
  }
  return true;
}

bool mod_folder_copy_publish(const fs::path& root, const fs::path& from, const fs::path& to, std::error_code& ec) {
  ec.clear();
  const fs::path staging = mod_staging_name(root, "migrate-");
  fs::create_directories(staging.parent_path(), ec);
  if (ec) return false;
  std::error_code ignored;
  // Cleans up with its own error code, so ec keeps the cause of the failure.
  auto undo = [&]() { fs::remove_all(staging, ignored); };
  if (!step_allowed(ModFolderStep::Copy, ec)) return false;
  fs::copy(from, staging, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  if (ec) {
    undo();
    return false;
  }
  // Flushing has to come before the rename, or a power loss could leave the final name on a folder
  // with incomplete data.
  if (const int e = flush_folder_tree(staging); e != 0) {
    ec = std::error_code(e, std::generic_category());
    undo();
    return false;
  }
  // rename(2) fails on a non-empty target folder, so an existing package there is not overwritten.
  if (::rename(staging.c_str(), to.c_str()) != 0) {
    ec = std::error_code(errno, std::generic_category());
    undo();
    return false;
  }
  // Makes the new name durable; a failure here goes unreported because the folder is already
  // published.
  sync_dir(to.parent_path());
  return true;
}

}  // namespace CorvalineV4
