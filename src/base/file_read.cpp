#include "base/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

FileReadResult failed(FileReadFailure failure, std::string message, int error) {
  return {false, std::move(message), failure, error};
}

// Reads into `buffer` until it is full or the file ends; the count read, or -1 on an error.
int64_t read_into(int fd, uint8_t* buffer, size_t size) {
  size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, buffer + got, size - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(got);
}

// The file's size from fstat sizes the buffer; the read goes on past it until the end of the file or one byte
// past the cap.
template <typename Bytes>
FileReadResult read_capped(const std::filesystem::path& path, uint64_t cap, Bytes& out) {
  const std::string name = path.string();
  const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return failed(FileReadFailure::Open, "cannot open " + name, errno);
  struct stat st {};
  const bool stat_ok = ::fstat(fd, &st) == 0;
  if (!stat_ok || !S_ISREG(st.st_mode)) {
    const int err = stat_ok ? 0 : errno;
    ::close(fd);
    return failed(FileReadFailure::NotRegular, "cannot open " + name, err);
  }
  const auto too_large = [&] {
    ::close(fd);
    return failed(FileReadFailure::TooLarge, name + " is larger than " + std::to_string(cap) + " bytes", 0);
  };
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  if (size > cap) return too_large();
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);

  Bytes bytes;
  bytes.resize(static_cast<size_t>(size));
  const int64_t n = read_into(fd, reinterpret_cast<uint8_t*>(bytes.data()), bytes.size());
  uint64_t got = n < 0 ? 0 : static_cast<uint64_t>(n);
  // Full: look for more (a file that grew, or one under /proc that reports no size) in pieces, up to one byte
  // past the cap.
  int64_t more = n < 0 || got < bytes.size() ? 0 : 1;
  while (more > 0) {
    uint8_t piece[65536];
    const uint64_t room = cap - got;
    more = read_into(fd, piece, static_cast<size_t>(room < sizeof piece - 1 ? room : sizeof piece - 1) + 1);
    if (more < 0) break;
    bytes.insert(bytes.end(), piece, piece + more);
    got += static_cast<uint64_t>(more);
    if (got > cap) return too_large();
  }
  if (n < 0 || more < 0) {
    const int err = errno;
    ::close(fd);
    return failed(FileReadFailure::Read, "cannot read " + name, err);
  }
  ::close(fd);
  bytes.resize(static_cast<size_t>(got));
  out = std::move(bytes);
  return {true, {}};
}

}  // namespace

FileReadResult file_read_capped(const std::filesystem::path& path, uint64_t cap, std::string& out) {
  return read_capped(path, cap, out);
}

FileReadResult file_read_capped(const std::filesystem::path& path, uint64_t cap, std::vector<uint8_t>& out) {
  return read_capped(path, cap, out);
}
