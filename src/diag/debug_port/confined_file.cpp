/*
 * Opens files for writing beneath one remembered folder and refuses paths that would lead out of
 * it. The working folder is first taken as a descriptor; later calls split a relative path, make
 * and open its folders one at a time from that descriptor, and then create or merely check the
 * last name. Links are refused at each step. Taking the root must come first, and a mutex keeps
 * its descriptor and its path text a matching pair.
 */
#include "diag/debug_port/confined_file.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

std::mutex g_root_mutex;
int g_root_fd = -1;
std::string g_root_path;
std::atomic<bool> g_force_walk{false};
std::atomic<bool> g_openat2_refused{false};

// Opens one component `name` (no '/') of folder `dir` without leaving it and without following a link.
int open_step(int dir, const char* name, int flags, mode_t mode) {
  flags |= O_CLOEXEC;
  if (!g_force_walk.load(std::memory_order_relaxed) && !g_openat2_refused.load(std::memory_order_relaxed)) {
    open_how how{};
    how.flags = static_cast<uint64_t>(flags);
    // openat2 rejects a mode other than zero when nothing is to be created.
    how.mode = (flags & O_CREAT) != 0 ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    const long fd = ::syscall(SYS_openat2, dir, name, &how, sizeof how);
    // Only ENOSYS and EPERM lead on to openat; any other error, such as ELOOP for a link, is the
    // final answer. The switch is remembered, so later steps go straight to openat.
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return static_cast<int>(fd);
    g_openat2_refused.store(true, std::memory_order_relaxed);
  }
  return ::openat(dir, name, flags | O_NOFOLLOW, mode);
}

std::string refusal(const char* what, const std::string& part) {
  return std::string(what) + ": " + part + ": " + std::strerror(errno);
}

}  // namespace

bool dbg_confined_root_take(std::string* error) {
  const int fd = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  char path[4096];
  if (fd < 0 || ::getcwd(path, sizeof path) == nullptr) {
    // The message is built before close, which could change errno.
    if (error != nullptr) *error = std::string("cannot open the working folder: ") + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return false;
  }
  std::lock_guard<std::mutex> hold(g_root_mutex);
  // Walks in progress are not disturbed, as they hold the same mutex. A failed take returns
  // earlier and leaves the previous root in place.
  if (g_root_fd >= 0) ::close(g_root_fd);
  g_root_fd = fd;
  g_root_path = path;
  return true;
}

namespace {

// Walks the folders of `relative` beneath the root, making each one inside the one already reached: the open
// descriptor of the last folder (and its full path and the file's name), or -1 and a message.
int confined_folder(const char* relative, std::string* folder_path, std::string* name, std::string* error) {
  auto fail = [error](const std::string& message) {
    if (error != nullptr) *error = message;
    return -1;
  };
  if (relative == nullptr || relative[0] == '\0') return fail("empty path");
  if (relative[0] == '/') return fail("path must be relative to the working folder");
  std::vector<std::string> parts;
  for (const char* p = relative; *p != '\0';) {
    const char* slash = std::strchr(p, '/');
    const std::string part(p, slash != nullptr ? static_cast<size_t>(slash - p) : std::strlen(p));
    if (part == "..") return fail("path may not contain \"..\"");
    // Empty and "." parts drop out, so "shots//./a.png" becomes shots and a.png.
    if (!part.empty() && part != ".") parts.push_back(part);
    if (slash == nullptr) break;
    p = slash + 1;
  }
  if (parts.empty() || relative[std::strlen(relative) - 1] == '/') return fail("path names no file");
  std::lock_guard<std::mutex> hold(g_root_mutex);
  if (g_root_fd < 0) return fail("no working folder taken");
  // The loop closes each folder as it moves on, so it starts from a duplicate and the root stays
  // open.
  int dir = ::dup(g_root_fd);
  if (dir < 0) return fail(refusal("cannot open", "."));
  std::string real = g_root_path;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    // A folder is made only here, inside the one already reached; an existing link of that name stays a link
    // and is refused below.
    if (::mkdirat(dir, parts[i].c_str(), 0755) != 0 && errno != EEXIST) {
      ::close(dir);
      return fail(refusal("cannot make folder", parts[i]));
    }
    const int next = open_step(dir, parts[i].c_str(), O_PATH | O_DIRECTORY, 0);
    ::close(dir);
    if (next < 0) return fail(refusal("refused folder", parts[i]));
    dir = next;
    real += "/" + parts[i];
  }
  *folder_path = real;
  *name = parts.back();
  return dir;
}

}  // namespace

// An existing file is emptied. On success the caller owns the descriptor and must close it;
// real_path is written only then.
int dbg_confined_create(const char* relative, std::string* real_path, std::string* error) {
  std::string folder;
  std::string name;
  const int dir = confined_folder(relative, &folder, &name, error);
  if (dir < 0) return -1;
  const int fd = open_step(dir, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ::close(dir);
  if (fd < 0) {
    if (error != nullptr) *error = refusal("refused file", name);
    return -1;
  }
  if (real_path != nullptr) *real_path = folder + "/" + name;
  return fd;
}

// Makes the folders but neither creates nor opens the file. A missing name passes; an existing one
// must be a regular file, and a link fails because the link itself is examined, not its target.
bool dbg_confined_arm(const char* relative, std::string* real_path, std::string* error) {
  std::string folder;
  std::string name;
  const int dir = confined_folder(relative, &folder, &name, error);
  if (dir < 0) return false;
  struct stat st{};
  const bool exists = ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  ::close(dir);
  if (exists && !S_ISREG(st.st_mode)) {
    if (error != nullptr) *error = "refused file: " + name + ": not a regular file";
    return false;
  }
  if (real_path != nullptr) *real_path = folder + "/" + name;
  return true;
}

void dbg_confined_force_walk(bool on) { g_force_walk.store(on); }
