// Making a folder and every missing one above it, as `mkdir -p` does, with a result that names what could not be
// made. Paths of any length (the system's own limit is the only one).
#pragma once

#include <string>
#include <string_view>

struct MakeFoldersResult {
  bool ok = false;
  std::string message;  // empty when ok
  int error = 0;        // the errno value of the folder that could not be made (0 when none)
};

// Creates `path` and each missing folder above it (mode 0755 before the umask); ok when `path` is a folder at
// the end, made now or before. Repeated and trailing '/' are allowed; an empty path is refused. Messages:
// "cannot create folder <prefix>: <reason>" for the first level that is neither made nor a folder already.
MakeFoldersResult make_folders(std::string_view path);
// The folders above the file at `path` (everything before its last '/'); ok at once when it has none.
MakeFoldersResult make_parent_folders(std::string_view path);
