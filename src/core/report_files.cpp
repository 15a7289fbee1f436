/*
 * Replaces a file by writing a temporary one, optionally flushing it, then renaming it over the
 * target. Both names resolve against the same directory descriptor, so a later change of folder
 * cannot separate them once it is captured. A failure after the temporary file opens removes it.
 */
#include "core/report_files.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>

namespace {

std::atomic<int> g_workdir{-1};
std::atomic<DiagBeforeRenameHook> g_before_rename{nullptr};

// Continues after short writes and interrupted calls; a write of zero bytes counts as failure,
// because retrying it could loop forever.
bool write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (w == 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Decimal digits of v into out (terminated); returns the length.
size_t put_decimal(char* out, unsigned long v) {
  char tmp[24];
  size_t n = 0;
  do {
    tmp[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  // The digits were produced lowest first, so 407 sits in tmp as 7, 0, 4 and is reversed here.
  for (size_t i = 0; i < n; ++i) out[i] = tmp[n - 1 - i];
  out[n] = '\0';
  return n;
}

}  // namespace

void diag_workdir_capture() {
  if (g_workdir.load(std::memory_order_acquire) >= 0) return;
  const int fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  int expected = -1;
  // If two callers race, the loser closes its own descriptor and the published one stays.
  if (!g_workdir.compare_exchange_strong(expected, fd)) ::close(fd);
}

int diag_workdir_fd() {
  const int fd = g_workdir.load(std::memory_order_acquire);
  return fd >= 0 ? fd : AT_FDCWD;
}

void diag_set_before_rename_hook(DiagBeforeRenameHook hook) { g_before_rename.store(hook); }

bool diag_file_replace_via(const char* name, const char* temporary, const void* data, size_t length, bool sync) {
  const int dir = diag_workdir_fd();
  const int fd = ::openat(dir, temporary, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = write_all(fd, static_cast<const char*>(data), length);
  if (ok && sync && ::fdatasync(fd) != 0) ok = false;
  // Closes even after a failed write, and a close error also prevents the rename.
  if (::close(fd) != 0) ok = false;
  if (ok) {
    const DiagBeforeRenameHook hook = g_before_rename.load();
    if (hook != nullptr && !hook(name)) ok = false;
  }
  if (ok && ::renameat(dir, temporary, dir, name) != 0) ok = false;
  if (!ok) ::unlinkat(dir, temporary, 0);
  return ok;
}

bool diag_file_replace(const char* name, const void* data, size_t length, bool sync) {
  char temporary[512];
  const size_t n = std::strlen(name);
  // The 32 spare bytes cover the dot, up to 20 digits, ".tmp" and the terminator.
  if (n + 32 > sizeof temporary) return false;
  std::memcpy(temporary, name, n);
  temporary[n] = '.';
  size_t k = n + 1 + put_decimal(temporary + n + 1, static_cast<unsigned long>(::getpid()));
  std::memcpy(temporary + k, ".tmp", 5);
  return diag_file_replace_via(name, temporary, data, length, sync);
}
