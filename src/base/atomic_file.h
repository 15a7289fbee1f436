// Replacing a file the user owns without ever leaving it half written: the new content goes to "<name>.tmp"
// in the same folder and is flushed to disk, the previous file is kept as "<name>.bak", the temporary file is
// renamed over the old one (an atomic step), and the folder is flushed so the rename itself survives a power
// cut. At every moment the file holds either its old or its new content, whole.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

// The operations of a replace, in order.
enum class AtomicFileStep { WriteTemp, KeepBackup, Rename, SyncFolder };

struct AtomicFileResult {
  bool ok = false;
  std::string message;  // empty when ok
  AtomicFileStep failed_step = AtomicFileStep::WriteTemp;  // the operation that failed (when not ok)
  int error = 0;                                           // its errno value (0 when none)
};

// Whether the new content is in `path` although the replace failed: only the folder flush after the rename
// failed, so the file holds the new content but a power cut may still bring the old one back.
inline bool atomic_file_in_place(const AtomicFileResult& r) {
  return r.ok || r.failed_step == AtomicFileStep::SyncFolder;
}

// Whether a replace keeps the previous content as "<name>.bak": the user's own files do; the runtime's outputs
// (caches, captures) have nothing to go back to.
enum class AtomicBackup { Keep, None };

// Writes `content` to `path` by the replace above. A symbolic link at `path` is followed, so the file it
// names is replaced and the link stays. Keeping the ".bak" copy is best effort: when it cannot be made the
// replace still goes ahead. Replaces in one folder by several processes take turns (a lock on the folder), so
// two instances sharing an install both succeed and the file ends holding one of their contents, whole.
AtomicFileResult atomic_file_replace(const std::filesystem::path& path, std::string_view content,
                                     AtomicBackup backup = AtomicBackup::Keep);

// A file written as a stream (diagnostic reports, CSV tables, pictures) and moved into place only once it is
// whole: the writer fills `file`, which is "<path>.tmp" in the same folder; commit checks every write, closes
// and renames it over `path`; a failed or abandoned stream removes the temporary file and leaves `path` as it was.
// No ".bak" is kept: these files are outputs, not the user's settings.
struct AtomicStream {
  std::FILE* file = nullptr;
  std::filesystem::path path;
  std::filesystem::path temp;
};
// False with a message when the temporary file cannot be created.
bool atomic_stream_open(AtomicStream& stream, const std::filesystem::path& path, std::string* message = nullptr);
// True once the file is in place. False with a message naming what failed (a write, the close or the rename).
bool atomic_stream_commit(AtomicStream& stream, std::string* message = nullptr);
void atomic_stream_abandon(AtomicStream& stream);

// Moves the file or folder `from` to `to` only when nothing is at `to`, so a file a user already has (an edited
// dump, an installed package) is never replaced. 0 on success, EEXIST when something is at `to`, else the errno
// value. Where the file system has no no-replace rename, a file is linked to the new name and its old name
// removed, and a folder is renamed after a check (a rename still refuses a folder that holds anything).
int atomic_publish_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Test seam: called before each operation; returning false makes that operation fail as an I/O error would.
// Null (the default) runs every operation.
using AtomicFileStepHook = bool (*)(AtomicFileStep step);
void atomic_file_set_step_hook(AtomicFileStepHook hook);
