#include "base/atomic_file.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/file_read.h"

namespace fs = std::filesystem;

namespace {

AtomicFileStepHook g_step_hook = nullptr;

bool step_allowed(AtomicFileStep step) {
  if (g_step_hook && !g_step_hook(step)) {
    errno = EIO;
    return false;
  }
  return true;
}

AtomicFileResult failure(const char* what, const fs::path& path, int err, AtomicFileStep step) {
  return {false, std::string(what) + " " + path.string() + ": " + std::strerror(err), step, err};
}

bool write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Writes `size` bytes to a freshly created `path` and flushes them to disk; `mode` is applied exactly
// (the umask does not narrow a mode copied from the file being replaced).
bool write_new_file(const fs::path& path, const char* data, size_t size, mode_t mode, bool exact_mode) {
  ::unlink(path.c_str());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return false;
  bool ok = (!exact_mode || ::fchmod(fd, mode) == 0) && write_all(fd, data, size) && ::fsync(fd) == 0;
  const int err = errno;
  if (::close(fd) != 0 && ok) return false;
  errno = err;
  return ok;
}

// "<target>.bak" becomes the previous content: a second name for the old file where the file system allows
// it (the old inode is never written again, only unlinked from `target` by the rename), else a copy.
void keep_backup(const fs::path& target, mode_t mode) {
  fs::path bak = target;
  bak += ".bak";
  ::unlink(bak.c_str());
  if (::link(target.c_str(), bak.c_str()) == 0) return;
  std::string old;  // the previous content, whatever its size
  if (file_read_capped(target, UINT64_MAX, old).ok) write_new_file(bak, old.data(), old.size(), mode, true);
}

// Some file systems cannot flush a folder and say so; that is no failure of the replace.
bool sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0 || errno == EINVAL || errno == ENOTSUP;
  const int err = errno;
  ::close(fd);
  errno = err;
  return ok;
}

// Processes replacing files of one folder (two instances sharing an install) take turns: each replace holds an
// exclusive lock on the folder, so no writer removes or renames another's temporary file. Best effort: a file
// system that cannot lock a folder replaces without it, and a holder that keeps the lock for seconds (a process
// stopped mid-replace) is waited for no longer.
struct FolderLock {
  int fd = -1;
  explicit FolderLock(const fs::path& folder) {
    fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    for (int tries = 0; tries < 500; ++tries) {
      if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return;
      if (errno != EWOULDBLOCK && errno != EINTR) break;
      ::usleep(10000);
    }
    ::close(fd);
    fd = -1;
  }
  ~FolderLock() {
    if (fd >= 0) ::close(fd);
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
};

}  // namespace

void atomic_file_set_step_hook(AtomicFileStepHook hook) { g_step_hook = hook; }

AtomicFileResult atomic_file_replace(const fs::path& path, std::string_view content, AtomicBackup backup) {
  if (path.empty() || !path.has_filename()) return {false, "no file name in path '" + path.string() + "'"};

  // Replacing a link would turn it into a plain file; replace what it names instead.
  fs::path target = path;
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(path, ec))) {
    const fs::path resolved = fs::canonical(path, ec);
    if (!ec) target = resolved;
  }

  fs::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  const FolderLock lock(folder);

  struct stat old_stat {};
  const bool had_old = ::stat(target.c_str(), &old_stat) == 0 && S_ISREG(old_stat.st_mode);
  const mode_t mode = had_old ? (old_stat.st_mode & 07777) : 0666;

  fs::path tmp = target;
  tmp += ".tmp";
  if (!step_allowed(AtomicFileStep::WriteTemp) ||
      !write_new_file(tmp, content.data(), content.size(), mode, had_old)) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return failure("cannot write", tmp, err, AtomicFileStep::WriteTemp);
  }

  if (had_old && backup == AtomicBackup::Keep && step_allowed(AtomicFileStep::KeepBackup)) keep_backup(target, mode);

  if (!step_allowed(AtomicFileStep::Rename) || ::rename(tmp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return failure("cannot replace", target, err, AtomicFileStep::Rename);
  }

  if (!step_allowed(AtomicFileStep::SyncFolder) || !sync_folder(folder)) {
    return failure("cannot flush folder", folder, errno, AtomicFileStep::SyncFolder);
  }
  return {true, {}};
}

namespace {

void stream_message(std::string* message, const char* what, const fs::path& path, int err) {
  if (message) *message = std::string(what) + " " + path.string() + ": " + std::strerror(err);
}

}  // namespace

bool atomic_stream_open(AtomicStream& stream, const fs::path& path, std::string* message) {
  stream = AtomicStream{};
  stream.path = path;
  stream.temp = path;
  stream.temp += ".tmp";
  ::unlink(stream.temp.c_str());
  const int fd = ::open(stream.temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd >= 0) stream.file = ::fdopen(fd, "wb");
  if (stream.file == nullptr) {
    const int err = errno;
    if (fd >= 0) ::close(fd);
    ::unlink(stream.temp.c_str());
    stream_message(message, "cannot create", stream.temp, err);
    return false;
  }
  return true;
}

bool atomic_stream_commit(AtomicStream& stream, std::string* message) {
  if (stream.file == nullptr) {
    stream_message(message, "cannot write", stream.path, EBADF);
    return false;
  }
  const bool wrote =
      step_allowed(AtomicFileStep::WriteTemp) && std::fflush(stream.file) == 0 && std::ferror(stream.file) == 0;
  const int write_err = errno;
  const bool closed = std::fclose(stream.file) == 0;
  const int close_err = errno;
  stream.file = nullptr;
  if (!wrote || !closed) {
    ::unlink(stream.temp.c_str());
    stream_message(message, wrote ? "cannot close" : "cannot write", stream.temp, wrote ? close_err : write_err);
    return false;
  }
  if (!step_allowed(AtomicFileStep::Rename) || std::rename(stream.temp.c_str(), stream.path.c_str()) != 0) {
    const int err = errno;
    ::unlink(stream.temp.c_str());
    stream_message(message, "cannot move into place", stream.path, err);
    return false;
  }
  return true;
}

void atomic_stream_abandon(AtomicStream& stream) {
  if (stream.file != nullptr) std::fclose(stream.file);
  stream.file = nullptr;
  if (!stream.temp.empty()) ::unlink(stream.temp.c_str());
}

int atomic_publish_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int e = errno;
  if (e != EINVAL && e != ENOSYS && e != ENOTSUP) return e == ENOTEMPTY ? EEXIST : e;
  struct stat st{};
  if (::lstat(from.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    // A folder cannot be hard-linked: look, then rename, which still refuses a folder that holds anything.
    if (::lstat(to.c_str(), &st) == 0) return EEXIST;
    if (::rename(from.c_str(), to.c_str()) == 0) return 0;
    e = errno;
    return e == ENOTEMPTY ? EEXIST : e;
  }
  // A file: the link is the no-replace step (it fails with EEXIST), the unlink drops the temporary name.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}
