// Package installation from a ZIP archive through a staging folder and one non-replacing rename.
#include "mods/install/mod_zip_install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <vector>

#include "base/atomic_file.h"
#include "base/hash.h"
#include "mods/install/mod_zip_archive.h"
#include "mods/manifest/mod_paths.h"
#include "mods/mod_package_manager.h"

namespace CorvalineV4 {
namespace {

namespace fs = std::filesystem;

std::string errno_text(int e) { return std::error_code(e, std::generic_category()).message(); }

bool exists_any(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

// Flushes a folder's entries (names created or removed in it) to disk; best effort.
void sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Creates or truncates the file and writes the bytes. Never follows a symbolic link at the target. The data
// reaches the disk with the whole tree before it is published (flush_tree).
bool write_file(const fs::path& target, const std::vector<uint8_t>& bytes) {
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      return false;
    }
    done += size_t(n);
  }
  return ::close(fd) == 0;
}

// Puts the unpacked tree (files, their data and the folders) on disk before it is published: one flush of
// the file system that holds it, which costs far less than a flush per file. 0 or an errno value.
int flush_tree(const fs::path& top) {
  const int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int rc = ::syncfs(fd) == 0 ? 0 : errno;
  ::close(fd);
  return rc;
}

// A single path element: the manifest's id and version become folder names.
bool is_folder_name(const std::string& text) {
  return mod_is_safe_relative_path(text) && text.find('/') == std::string::npos &&
         text.find('\\') == std::string::npos;
}

bool only_developer_features(const ModPackage& package) {
  for (const ModFeature& f : package.features) {
    if (f.channel != kModChannelDeveloper) return false;
  }
  return true;
}

struct Install {
  fs::path root;
  fs::path staging;  // set once this install created it
  std::string* error;

  bool fail(std::string message) {
    if (!staging.empty()) {
      std::error_code ec;
      fs::remove_all(staging, ec);
      sync_folder(staging.parent_path());
    }
    if (error) *error = std::move(message);
    return false;
  }
};

}  // namespace

bool mod_zip_install(const fs::path& root, const fs::path& archive_path, bool keep_developer_features,
                     ModPackage& package, std::string* error) {
  Install in{root, {}, error};
  std::vector<uint8_t> archive;
  std::string message;
  if (!mod_read_file_capped(archive_path, archive, &message)) return in.fail(message);
  std::vector<ZipEntry> entries;
  if (!mod_zip_read_directory(archive, entries, message)) return in.fail(message);

  std::error_code ec;
  const fs::path staging_root = root / kModStagingDir;
  fs::create_directories(staging_root, ec);
  if (ec) return in.fail("cannot create install staging root: " + ec.message());
  const fs::path staging = staging_root / ("install-" + std::to_string(crc32(archive.data(), archive.size())));
  if (exists_any(staging)) return in.fail("install staging path already exists; remove " + staging.string());
  if (::mkdir(staging.c_str(), 0755) != 0) return in.fail("cannot create staging directory: " + errno_text(errno));
  in.staging = staging;

  std::vector<uint8_t> data;
  for (const ZipEntry& entry : entries) {
    const fs::path target = mod_join_relative(staging, entry.name);
    if (entry.directory) {
      fs::create_directories(target, ec);
      if (ec) return in.fail("cannot create archive directory: " + ec.message());
      continue;
    }
    if (!mod_zip_entry_data(archive, entry, data, message)) return in.fail(message);
    fs::create_directories(target.parent_path(), ec);
    if (ec) return in.fail("cannot create archive parent directory: " + ec.message());
    if (!write_file(target, data)) return in.fail("cannot extract archive entry: " + entry.name);
  }
  data = {};
  archive = {};

  ModPackage read;
  if (!ModPackageManager::read_manifest(staging / "manifest.toml", read, &message)) return in.fail(message);
  if (!keep_developer_features && only_developer_features(read)) {
    return in.fail(
        "this package contains only developer-channel features, which are not available in this build");
  }
  if (!is_folder_name(read.id) || !is_folder_name(read.version)) {
    return in.fail("package id or version cannot name a folder");
  }
  const fs::path installed_dir = root / "installed";
  const fs::path parent = installed_dir / read.id;
  const fs::path destination = parent / read.version;
  if (exists_any(destination)) return in.fail("package version is already installed");
  const bool had_installed_dir = exists_any(installed_dir);
  const bool had_parent = exists_any(parent);
  fs::create_directories(parent, ec);
  if (ec) return in.fail("cannot create package directory: " + ec.message());

  int published = flush_tree(staging);
  if (published == 0) published = atomic_publish_no_replace(staging, destination);
  if (published != 0) {
    // Folders this install made for the package go again when nothing else came into them.
    if (!had_parent) ::rmdir(parent.c_str());
    if (!had_installed_dir) ::rmdir(installed_dir.c_str());
    if (published == EEXIST) return in.fail("package version is already installed");
    return in.fail("cannot publish installed package: " + errno_text(published));
  }
  in.staging.clear();
  sync_folder(parent);
  sync_folder(installed_dir);
  sync_folder(root);
  sync_folder(staging_root);

  read.root = destination;
  read.installed = 1;
  package = std::move(read);
  return true;
}

}  // namespace CorvalineV4
