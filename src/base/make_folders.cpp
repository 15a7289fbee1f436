#include "base/make_folders.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace {

bool is_folder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// One level: made now, or a folder already (mkdir fails with EEXIST, or with EACCES on a folder that exists in a
// parent the user may not write).
bool make_one(const std::string& prefix, MakeFoldersResult& r) {
  if (::mkdir(prefix.c_str(), 0755) == 0) return true;
  const int error = errno;
  if (is_folder(prefix)) return true;
  r.error = error;
  r.message = "cannot create folder " + prefix + ": " + std::strerror(error);
  return false;
}

}  // namespace

MakeFoldersResult make_folders(std::string_view path) {
  MakeFoldersResult r;
  if (path.empty()) {
    r.error = ENOENT;
    r.message = "cannot create folder with an empty path";
    return r;
  }
  std::string prefix(path);
  while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
  for (size_t i = 1; i < prefix.size(); ++i) {
    if (prefix[i] != '/' || prefix[i - 1] == '/') continue;
    if (!make_one(prefix.substr(0, i), r)) return r;
  }
  if (!make_one(prefix, r)) return r;
  r.ok = true;
  return r;
}

MakeFoldersResult make_parent_folders(std::string_view path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string_view::npos || slash == 0) return MakeFoldersResult{true, {}, 0};
  return make_folders(path.substr(0, slash));
}
