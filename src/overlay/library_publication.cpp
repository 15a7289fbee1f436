// Publication of a freshly compiled library: the compile worker maps it (preload), the main thread adopts it
// between frames. Only a file that lies under the cache root once every link is resolved is accepted, and the
// file loaded is the one checked: it is opened once and loaded through its descriptor.
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>

#include "overlay/native_dispatch.h"
#include "overlay/native_internal.h"

struct OverlayPublication {
  void* handle;
  std::string path;  // canonical: the tables keep it, never the descriptor's path
};

namespace {

std::mutex g_root_mutex;
std::string g_canonical_root;

std::string canonical(const std::string& path) {
  char buf[PATH_MAX];
  return realpath(path.c_str(), buf) != nullptr ? std::string(buf) : std::string();
}

// The canonical root, computed by the first call that succeeds.
std::string canonical_root() {
  std::lock_guard<std::mutex> lock(g_root_mutex);
  if (g_canonical_root.empty()) {
    g_canonical_root = canonical(overlay_native.cache_root);
    if (g_canonical_root.empty()) {
      overlay_loader_message("publication rejected: cache root %s does not canonicalize",
                             overlay_native.cache_root.c_str());
    }
  }
  return g_canonical_root;
}

bool under_root(const std::string& root, const std::string& path) {
  if (root.empty() || path.size() <= root.size() + 1 || path.compare(0, root.size(), root) != 0) return false;
  if (path[root.size()] != '/' && root != "/") return false;
  const std::string name = path.substr(path.rfind('/') + 1);
  uint32_t region = 0, key = 0;
  return overlay_library_name_parse(name, &region, &key);
}

}  // namespace

void overlay_publication_reset_root() {
  std::lock_guard<std::mutex> lock(g_root_mutex);
  g_canonical_root.clear();
}

bool overlay_path_canonical(const char* path, std::string* out) {
  if (!overlay_native_active || path == nullptr || path[0] == '\0') return false;
  const std::string root = canonical_root();
  const std::string c = canonical(path);
  if (!under_root(root, c)) return false;
  if (out != nullptr) *out = c;
  return true;
}

OverlayPublication* overlay_publication_preload(const char* path) {
  std::string c;
  if (!overlay_path_canonical(path, &c)) return nullptr;
  const int fd = open(c.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  const std::string fd_path = "/proc/self/fd/" + std::to_string(fd);
  char target[PATH_MAX];
  const ssize_t n = readlink(fd_path.c_str(), target, sizeof target - 1);
  void* handle = nullptr;
  if (n > 0) {
    target[n] = '\0';
    if (under_root(canonical_root(), target)) handle = dlopen(fd_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  }
  close(fd);
  if (handle == nullptr) return nullptr;
  return new OverlayPublication{handle, c};
}

int overlay_publication_adopt(OverlayPublication* record) {
  if (record == nullptr) return 0;
  const OverlayNativeState& s = overlay_native;
  std::string c;
  const bool refused = s.frozen || !overlay_path_canonical(record->path.c_str(), &c) || c != record->path ||
                       std::find(s.loaded_paths.begin(), s.loaded_paths.end(), c) != s.loaded_paths.end();
  if (refused) {
    overlay_publication_discard(record);
    return 0;
  }
  const int r = overlay_library_load(record->path.c_str(), record->handle);
  delete record;
  return r;
}

void overlay_publication_discard(OverlayPublication* record) {
  if (record == nullptr) return;
  if (record->handle != nullptr) dlclose(record->handle);
  delete record;
}
