// PS-X EXE loader and its validation.
#include "core/psx_exe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/le_bytes.h"

namespace {

// Text is built in a fixed 512-byte buffer. vsnprintf returns the length the full text would have
// had, so a 600-character result is cut to the 511 characters that fit, and a negative return (an
// encoding error) yields an empty string.
__attribute__((format(printf, 1, 2))) std::string format(const char* fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (n < 0) {
    return {};
  }
  return std::string(buf, static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1);
}

// KUSEG (0x00000000-0x1FFFFFFF), KSEG0 or KSEG1 with a physical address below 8 MiB. The top three bits
// 1 to 3 (0x20000000-0x7FFFFFFF) are the rest of the user segment, which maps no RAM here.
bool in_main_ram(uint32_t addr) {
  // For example 0x80010000 >> 29 is 4, and its bits under 0x1F800000 are clear, so it passes;
  // 0x80800000 has bit 23 set and is refused.
  const uint32_t segment = addr >> 29;
  return (segment == 0 || segment == 4 || segment == 5) && (addr & 0x1F800000u) == 0;
}

const char* segment_name(uint32_t addr) {
  switch (addr >> 29) {
    case 4:
      return "KSEG0";
    case 5:
      return "KSEG1";
    default:
      return "KUSEG";
  }
}

// Puts the image in its one failed state: zeroed header, no payload, no guard, not valid. No part
// of a previously loaded image survives a failed load.
void invalidate(PsxExeImage& image) {
  image.header.fill(0);
  image.data.clear();
  image.data.shrink_to_fit();
  image.guard_size = 0;
  image.valid = false;
}

// Shared failure exit, returning false so that callers can write `return fail(...)`. The text is
// taken by value, so it is complete before the image is cleared.
bool fail(PsxExeImage& image, std::string& message, std::string text) {
  invalidate(image);
  message = std::move(text);
  return false;
}

// read() until `size` bytes arrive; short reads are normal on pipes and network file systems.
bool read_fully(int fd, uint8_t* dst, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::read(fd, dst + done, size - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    // Zero means end of file before `size` bytes came, for instance because the file shrank after
    // its size was taken; that fails just like a read error.
    if (n <= 0) {
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Closes the descriptor on whichever return path leaves the owning scope.
struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) {
      ::close(fd);
    }
  }
};

}  // namespace

// The offset must leave four bytes inside the header. The value is whatever the header holds now,
// so after psx_exe_check_text_size cuts an image the size word reads as the new size.
uint32_t psx_exe_header_word(const PsxExeImage& image, size_t offset) {
  return le32(image.header.data() + offset);
}

// Needs a full header's worth of bytes. The tests run in an order that lets later ones rely on
// earlier ones: address and size limits first, then sums of the two. True with a non-empty message
// means accepted with a warning, so callers must look at the result, not at the message, to detect
// failure.
bool psx_exe_check_header(const uint8_t* header, std::string& message) {
  message.clear();
  if (std::memcmp(header, PSX_EXE_MAGIC, sizeof PSX_EXE_MAGIC) != 0) {
    // The precision in %.8s bounds the read, because the header bytes carry no terminator.
    message =
        format("Invalid magic identifier. Expected 'PS-X EXE', got '%.8s'", reinterpret_cast<const char*>(header));
    return false;
  }
  const uint32_t entry = le32(header + PSX_EXE_OFF_ENTRY);
  const uint32_t load = le32(header + PSX_EXE_OFF_LOAD);
  const uint32_t text = le32(header + PSX_EXE_OFF_TEXT_SIZE);
  if (!in_main_ram(load)) {
    message = format(
        "Invalid load address 0x%08X. Must be in main RAM: KUSEG 0x00000000-0x007FFFFF, "
        "KSEG0 0x80000000-0x807FFFFF or KSEG1 0xA0000000-0xA07FFFFF",
        load);
    return false;
  }
  if (text == 0) {
    message = "Invalid file size: 0 bytes";
    return false;
  }
  if (text > PSX_EXE_RAM_WINDOW) {
    message = format("Suspicious file size: %u bytes (> 8 MiB main-RAM window)", text);
    return false;
  }
  // Both terms are below 8 MiB here, so neither sum wraps.
  if ((load & (PSX_EXE_RAM_WINDOW - 1)) + text > PSX_EXE_RAM_WINDOW) {
    // A load address of 0x807FF000 with 0x2000 bytes gives 0x7FF000 + 0x2000 = 0x801000, past the
    // 0x800000 window. The limit in the message keeps the segment bits of the load address, here
    // 0x80800000.
    message = format("Load region overflows RAM: 0x%08X-0x%08X (beyond 0x%08X)", load, load + text,
                     (load & 0xE0000000u) + PSX_EXE_RAM_WINDOW);
    return false;
  }
  if (!in_main_ram(entry)) {
    message = format("Invalid entry point 0x%08X. Must be in main RAM (KUSEG, KSEG0 or KSEG1)", entry);
    return false;
  }
  // With both addresses in the same segment, the range test below can compare them as they stand,
  // without masking.
  if ((entry >> 29) != (load >> 29)) {
    message = format(
        "Entry point 0x%08X (%s) and load address 0x%08X (%s) are in different segments; an image has one "
        "link segment",
        entry, segment_name(entry), load, segment_name(load));
    return false;
  }
  // Only a warning: the message is set but the header still passes. The end is exclusive, so an
  // entry equal to load + text also warns.
  if (entry < load || entry >= load + text) {
    message = format(
        "Warning: Entry point 0x%08X is outside loaded range [0x%08X, 0x%08X). This may indicate "
        "overlay-based loading.",
        entry, load, load + text);
  }
  return true;
}

// Works on an image whose payload is already in place, since it compares the payload length with
// the header and then looks at the bytes the BSS would cover.
bool psx_exe_check_bss(const PsxExeImage& image, std::string& message) {
  message.clear();
  const uint32_t load = psx_exe_header_word(image, PSX_EXE_OFF_LOAD);
  const uint32_t text = psx_exe_header_word(image, PSX_EXE_OFF_TEXT_SIZE);
  const uint32_t bss = psx_exe_header_word(image, PSX_EXE_OFF_BSS_ADDR);
  const uint32_t bss_size = psx_exe_header_word(image, PSX_EXE_OFF_BSS_SIZE);
  if (image.data.size() != text) {
    message = format("Code data size mismatch: header specifies %u bytes, got %zu", text, image.data.size());
    return false;
  }
  // With no BSS, the BSS address word is not looked at.
  if (bss_size == 0) {
    return true;
  }
  // Comparing physical addresses lets a BSS given in one segment be matched against code loaded
  // through another: 0x80011000 and 0xA0011000 both become 0x11000.
  const uint32_t b = bss & 0x1FFFFFFFu;
  const uint32_t lo = load & 0x1FFFFFFFu;
  const uint32_t hi = lo + text;
  // Code at 0x10000 with 0x800 bytes ends at 0x10800, so a BSS at 0x11000 clears nothing that was
  // loaded.
  if (b >= hi) {
    return true;
  }
  if (b >= lo) {
    for (size_t i = b - lo; i < image.data.size(); ++i) {
      if (image.data[i] != 0) {
        message = format("BSS section [0x%08X, 0x%08X) overlaps non-zero code/data [0x%08X, 0x%08X)", bss,
                         bss + bss_size, load, load + text);
        return false;
      }
    }
    return true;
  }
  message = format("BSS section [0x%08X, 0x%08X) begins before code [0x%08X, 0x%08X)", bss, bss + bss_size, load,
                   load + text);
  return false;
}

// Returns 0 for "no guard", whether the tag is missing or the size is unusable. An accepted size
// is a multiple of 4 from 4 to 4096, and `length` must exceed it by at least 4 bytes: a guard of
// 4096 needs 4100.
uint32_t psx_exe_guard_size(const PsxExeImage& image, size_t length) {
  if (std::memcmp(image.header.data() + PSX_EXE_OFF_GUARD_TAG, PSX_EXE_GUARD_TAG, sizeof PSX_EXE_GUARD_TAG) != 0) {
    return 0;
  }
  const uint32_t g = psx_exe_header_word(image, PSX_EXE_OFF_GUARD_SIZE);
  if (g < 1 || g > 4096 || (g & 3) != 0 || length < static_cast<size_t>(g) + 4) {
    return 0;
  }
  return g;
}

bool psx_exe_parse(const uint8_t* bytes, size_t length, PsxExeImage& image, std::string& message) {
  message.clear();
  if (bytes == nullptr || length < PSX_EXE_MIN_SIZE) {
    return fail(image, message, format("Buffer too small: %zu bytes (minimum 2052 bytes)", bytes ? length : 0));
  }
  // Everything is assembled in a local image and moved out only after the last check, so the
  // caller never sees a half-filled one.
  PsxExeImage parsed;
  std::memcpy(parsed.header.data(), bytes, PSX_EXE_HEADER_SIZE);
  std::string header_message;
  if (!psx_exe_check_header(parsed.header.data(), header_message)) {
    return fail(image, message, std::move(header_message));
  }
  const uint32_t text = psx_exe_header_word(parsed, PSX_EXE_OFF_TEXT_SIZE);
  // The length must match exactly; trailing bytes are refused as well as missing ones. A text size
  // of 0x800 requires 2048 + 2048 = 4096 bytes.
  if (length != PSX_EXE_HEADER_SIZE + static_cast<size_t>(text)) {
    return fail(image, message,
                format("File size mismatch: header specifies %zu bytes total (2048 + %u), got %zu",
                       PSX_EXE_HEADER_SIZE + static_cast<size_t>(text), text, length));
  }
  parsed.data.assign(bytes + PSX_EXE_HEADER_SIZE, bytes + length);
  parsed.guard_size = psx_exe_guard_size(parsed, parsed.data.size());
  std::string bss_message;
  if (!psx_exe_check_bss(parsed, bss_message)) {
    return fail(image, message, std::move(bss_message));
  }
  parsed.valid = true;
  image = std::move(parsed);
  message = std::move(header_message);  // the entry-point warning, when there is one
  return true;
}

bool psx_exe_load_file(const std::string& path, PsxExeImage& image, std::string& message) {
  message.clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return fail(image, message, "Failed to open file: " + path);
  }
  FdCloser closer{fd};
  struct stat st {};
  // A folder opens like a file on POSIX but never reads; treat it as unreadable whatever size it claims.
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    return fail(image, message, "Failed to read file");
  }
  // A size of zero or less counts as 0 and is turned away by the minimum-size test, so nothing is
  // read from such a file.
  const uint64_t size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
  if (size < PSX_EXE_MIN_SIZE) {
    return fail(image, message,
                format("File too small: %llu bytes (minimum 2052 bytes)", static_cast<unsigned long long>(size)));
  }
  // No valid image is larger than its header and the RAM window; judge an oversized file by its header
  // alone instead of reading all of it into memory.
  if (size > PSX_EXE_HEADER_SIZE + PSX_EXE_RAM_WINDOW) {
    // This branch ends in failure either way. A header that passes has a text size within the RAM
    // window, which cannot add up to a file this large, so the size mismatch is certain.
    std::array<uint8_t, PSX_EXE_HEADER_SIZE> header{};
    if (!read_fully(fd, header.data(), header.size())) {
      return fail(image, message, "Failed to read file");
    }
    std::string header_message;
    if (!psx_exe_check_header(header.data(), header_message)) {
      return fail(image, message, std::move(header_message));
    }
    const uint32_t text = le32(header.data() + PSX_EXE_OFF_TEXT_SIZE);
    return fail(image, message,
                format("File size mismatch: header specifies %zu bytes total (2048 + %u), got %llu",
                       PSX_EXE_HEADER_SIZE + static_cast<size_t>(text), text, static_cast<unsigned long long>(size)));
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  if (!read_fully(fd, bytes.data(), bytes.size())) {
    return fail(image, message, "Failed to read file");
  }
  return psx_exe_parse(bytes.data(), bytes.size(), image, message);
}

// Checks a configured text size `t` against the image and, when it is smaller than the header's,
// cuts the image down to it. The image is changed only on that last path; a refusal leaves it
// untouched.
bool psx_exe_check_text_size(PsxExeImage& image, uint32_t t, std::string& message) {
  message.clear();
  const uint32_t load = psx_exe_header_word(image, PSX_EXE_OFF_LOAD);
  const uint32_t entry = psx_exe_header_word(image, PSX_EXE_OFF_ENTRY);
  const uint32_t text = psx_exe_header_word(image, PSX_EXE_OFF_TEXT_SIZE);
  if (t == 0) {
    message = "game.text_size must be nonzero";
    return false;
  }
  if ((t & 3) != 0) {
    message = format("game.text_size 0x%X is not instruction-aligned", t);
    return false;
  }
  // Summed in 64 bits because `t` is an unchecked 32-bit value that could wrap the sum back below
  // the window.
  if (static_cast<uint64_t>(load & 0x1FFFFFFFu) + t > PSX_EXE_RAM_WINDOW) {
    message = format("game.text_size 0x%X extends past PS1 RAM", t);
    return false;
  }
  // The smaller of the two sizes counts, so the entry point must lie in bytes that the file
  // supplies and the cut keeps.
  const uint64_t bound = static_cast<uint64_t>(load) + (t < text ? t : text);
  if (entry < load || entry >= bound) {
    message = format("game.text_size 0x%X excludes entry_pc 0x%08X", t, entry);
    return false;
  }
  if (t == text) {
    return true;
  }
  if (t > text) {
    // A larger size is accepted only as the text size rounded up to 4 KiB: 0x1234 + 0xFFF =
    // 0x2233, masked to 0x2000. Header and payload then stay at the file's own size.
    const uint64_t page_rounded = (static_cast<uint64_t>(text) + 0xFFF) & ~uint64_t{0xFFF};
    if (t == page_rounded) {
      return true;
    }
    message = format("game.text_size 0x%X exceeds PS-X EXE size 0x%X and is not its canonical page-rounded reservation",
                     t, text);
    return false;
  }
  if ((t & 0xFFF) != 0) {
    message = format("truncated game.text_size 0x%X must be 4 KiB page-aligned", t);
    return false;
  }
  if (image.data.size() != text) {
    message = format("cannot apply analysis bound: EXE payload is %zu bytes, header is %u", image.data.size(), text);
    return false;
  }
  // Header word and payload shrink together, which keeps the equality that psx_exe_check_bss
  // tests. The guard size was accepted against the old length, so it is dropped.
  put_le32(image.header.data() + PSX_EXE_OFF_TEXT_SIZE, t);
  image.data.resize(t);
  image.guard_size = 0;
  return true;
}
