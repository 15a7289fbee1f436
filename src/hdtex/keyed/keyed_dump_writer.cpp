// One dump job's PNG: written under a ".partial-<n>" name beside its final name and published by a rename that
// never replaces, so a dumps folder never shows a half-written PNG under a key name and a file the user has
// already edited is left alone.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "base/atomic_file.h"
#include "base/png_writer.h"
#include "hdtex/keyed/keyed_state.h"

namespace fs = std::filesystem;

namespace {

// Shared by every engine: an old and a new engine may both be writing during a reload.
std::atomic<uint64_t> g_partial_counter{0};
std::mutex g_png_lock;

inline void dump_png_chunk(FILE* file, const char type[4], const uint8_t* data, uint32_t length) {
  write_png_chunk(file, type, data, length);
}

}  // namespace

std::string keyed_write_dump(const KeyedDumpJob& job) {
  const fs::path final_path(job.path);
  const fs::path temp = job.path + ".partial-" + std::to_string(g_partial_counter.fetch_add(1) + 1);
  std::error_code ec;
  fs::create_directories(final_path.parent_path(), ec);
  if (ec) return "cannot create texture dump directory: " + ec.message();
  if (fs::symlink_status(final_path, ec).type() != fs::file_type::not_found) return std::string();
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return "cannot create temporary texture dump PNG";
  FILE* file = ::fdopen(fd, "wb");
  if (file == nullptr) {
    ::close(fd);
    ::unlink(temp.c_str());
    return "cannot create temporary texture dump PNG";
  }
  bool written;
  {
    std::lock_guard<std::mutex> hold(g_png_lock);
    const KeyedImage& image = *job.image;
    written = write_png_rgba(file, image.pixels.data(), image.width, image.height);
    if (std::fflush(file) != 0 || std::ferror(file) != 0) written = false;
  }
  if (std::fclose(file) != 0) written = false;
  if (!written) {
    ::unlink(temp.c_str());
    return "cannot write texture dump PNG";
  }
  const int published = atomic_publish_no_replace(temp, final_path);
  if (published == 0) return std::string();
  ::unlink(temp.c_str());
  if (published == EEXIST) return std::string();
  return "cannot publish texture dump PNG";
}
