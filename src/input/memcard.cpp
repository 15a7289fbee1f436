// Memory-card image files: open, format, frame access and flush.
#include "input/memcard.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "base/atomic_file.h"
#include "base/make_folders.h"

namespace {

// Keeps two card images in memory and mirrors them to files. Opening, setting a path and reloading
// go through load_slot(), which reads a file of the exact size or creates a formatted one, and
// sets present only on success. Frame access works on the memory image; a write marks the slot
// dirty, and a flush replaces the whole file and clears the mark. A slot can hold a path while
// present is 0, when its file could not be used. The slots have no lock, so calls must not
// overlap.
MemcardSlot slots[2];

bool slot_ok(uint32_t slot) { return slot <= 1; }

// Takes `path` whole, or refuses it (the slot keeps no path) with a message when it does not fit.
bool set_path(MemcardSlot& s, const std::string& path) {
  // The terminator needs a place too, so 4095 characters is the longest path accepted.
  if (path.size() >= sizeof s.path) {
    // The card number comes from the address of s, so s must be an element of slots.
    std::fprintf(stderr, "corvaline: memory card %d: the path is %zu bytes long, more than %zu; running without it\n",
                 static_cast<int>(&s - slots) + 1, path.size(), sizeof s.path - 1);
    s.path[0] = 0;
    return false;
  }
  std::memcpy(s.path, path.c_str(), path.size() + 1);
  return true;
}

// n counts from 0: slot 0 gives "<directory>/card1.mcd".
std::string card_file_in(const char* directory, int n) {
  return std::string(directory) + "/card" + std::to_string(n + 1) + ".mcd";
}

// Writes a freshly formatted image to a file that must not exist yet. Returns 0, or errno.
int create_exclusive(const char* path, const uint8_t* image) {
  // O_EXCL makes an existing file fail with EEXIST instead of being truncated.
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  size_t done = 0;
  int err = 0;
  while (done < kMemcardSize) {
    // A write may take fewer bytes than asked, so the loop goes on from done; an interrupted call
    // is repeated.
    const ssize_t n = ::write(fd, image + done, kMemcardSize - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    done += static_cast<size_t>(n);
  }
  // Flushing to disk and closing can still report a failed write, so both count; the first error
  // is the one returned.
  if (!err && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && !err) err = errno;
  if (err) ::unlink(path);  // our own half-written file: never leave it behind as a "card"
  return err;
}

// Loads slot `n` from its path. Reports every reason the card stays absent.
void load_slot(int n) {
  MemcardSlot& s = slots[n];
  struct stat st {};
  if (::stat(s.path, &st) != 0) {
    // Only a missing file leads to creation. Another error, such as a denied folder, says nothing
    // about whether a card exists there.
    if (errno != ENOENT) {
      std::fprintf(stderr, "corvaline: memory card %d: cannot open %s: %s; running without it\n", n + 1, s.path,
                   std::strerror(errno));
      return;
    }
    memcard_format(s.image);
    const int err = create_exclusive(s.path, s.image);
    if (err) {
      std::fprintf(stderr, "corvaline: memory card %d: cannot create %s: %s; running without it\n", n + 1, s.path,
                   std::strerror(err));
      // An absent slot must not keep the formatted image, which memcard_status() would show as a
      // card's magic bytes.
      std::memset(s.image, 0, sizeof s.image);
      return;
    }
    s.present = 1;
    return;
  }
  if (!S_ISREG(st.st_mode)) {
    std::fprintf(stderr, "corvaline: memory card %d: %s is not a file; running without it\n", n + 1, s.path);
    return;
  }
  // Checked before reading, since a longer file would otherwise pass as a card by its first 131072
  // bytes.
  if (st.st_size != static_cast<off_t>(kMemcardSize)) {
    std::fprintf(stderr,
                 "corvaline: memory card %d: %s holds %lld bytes, not %u; left untouched, running without it\n",
                 n + 1, s.path, static_cast<long long>(st.st_size), kMemcardSize);
    return;
  }
  std::FILE* f = std::fopen(s.path, "rb");
  if (!f) {
    std::fprintf(stderr, "corvaline: memory card %d: cannot open %s: %s; running without it\n", n + 1, s.path,
                 std::strerror(errno));
    return;
  }
  const size_t got = std::fread(s.image, 1, kMemcardSize, f);
  std::fclose(f);
  if (got != kMemcardSize) {
    std::fprintf(stderr, "corvaline: memory card %d: cannot read %s whole; running without it\n", n + 1, s.path);
    std::memset(s.image, 0, sizeof s.image);
    return;
  }
  s.present = 1;
}

// The file a path names in the end (links followed, "." and ".." resolved), for comparing two slots.
std::filesystem::path resolved(const char* path) {
  std::error_code ec;
  // weakly_canonical accepts a path whose last parts do not exist yet, so cards that are still to
  // be created can be compared too.
  std::filesystem::path p = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
  return ec ? std::filesystem::path(path) : p;
}

}  // namespace

// Builds an empty card: header in frame 0, directory in frames 1 to 15, a list in frames 16 to 35,
// a copy of the header in frame 63, and 0xFF from frame 64 on. The buffer must hold kMemcardSize
// bytes.
void memcard_format(uint8_t* image) {
  std::memset(image, 0, kMemcardSize);
  image[0] = 0x4D;
  image[1] = 0x43;
  // The last byte of a frame is the XOR of the 127 before it: 0x4D ^ 0x43 = 0x0E.
  image[127] = 0x0E;
  for (int f = 1; f <= 15; ++f) {
    uint8_t* d = image + f * 128;
    // 0xA0 marks a free directory entry. The two 0xFF bytes cancel out in the XOR, so the checksum
    // is 0xA0 as well.
    d[0] = 0xA0;
    d[8] = d[9] = 0xFF;
    d[127] = 0xA0;
  }
  for (int f = 16; f <= 35; ++f) {
    uint8_t* d = image + f * 128;
    // Six 0xFF bytes in all XOR to 0, so the checksum byte left at zero is already right.
    std::memset(d, 0xFF, 4);
    d[8] = d[9] = 0xFF;
  }
  // Copied after the header is complete, checksum included.
  std::memcpy(image + 63 * 128, image, 128);
  std::memset(image + 64 * 128, 0xFF, kMemcardSize - 64 * 128);
}

namespace {

// The card folders: one that cannot be made shows as the card file's own failure to open, which is reported.
void make_card_folders(const char* path) {
  if (path != nullptr && *path != '\0') make_folders(path);
}

}  // namespace

void memcard_open(const char* directory, const MemcardOpenOptions* options) {
  // Drops both images without writing them, so pending changes must be flushed before this call.
  for (MemcardSlot& s : slots) std::memset(&s, 0, sizeof s);
  make_card_folders(directory);
  const bool have_dir = directory && *directory;
  for (int n = 0; n < 2; ++n) {
    MemcardSlot& s = slots[n];
    // Without options both cards are enabled and take their default names.
    const int32_t enabled = options ? (n == 0 ? options->card1_enabled : options->card2_enabled) : 1;
    const char* given = options ? (n == 0 ? options->card1_path : options->card2_path) : nullptr;
    if (!enabled) continue;
    if (!(given && *given) && !have_dir) continue;
    if (!set_path(s, given && *given ? std::string(given) : card_file_in(directory, n))) continue;
    // Two slots on one file would overwrite each other with whole images. Slot 0 keeps its path
    // even if its load failed, so the test holds then too.
    if (n == 1 && slots[0].path[0] && resolved(slots[0].path) == resolved(s.path)) {
      std::fprintf(stderr, "corvaline: memory card 2: %s is the file of memory card 1; running without card 2\n",
                   s.path);
      s.path[0] = 0;
      continue;
    }
    load_slot(n);
  }
}

void memcard_open_defaults(const char* directory) {
  const MemcardOpenOptions o{nullptr, 1, nullptr, 1};
  memcard_open(directory, &o);
}

int32_t memcard_present(uint32_t slot) { return slot_ok(slot) ? slots[slot].present : 0; }

// Copies one 128-byte frame; on -1 the destination is untouched.
int32_t memcard_read_frame(uint32_t slot, uint32_t frame, uint8_t* dst) {
  if (!slot_ok(slot) || frame >= kMemcardFrames || !slots[slot].present || !dst) return -1;
  std::memcpy(dst, slots[slot].image + frame * 128, 128);
  return 0;
}

// Changes the memory image only; the file follows at the next flush.
int32_t memcard_write_frame(uint32_t slot, uint32_t frame, const uint8_t* src) {
  if (!slot_ok(slot) || frame >= kMemcardFrames || !slots[slot].present || !src) return -1;
  std::memcpy(slots[slot].image + frame * 128, src, 128);
  slots[slot].dirty = 1;
  return 0;
}

bool memcard_flush_slot(uint32_t slot) {
  if (!slot_ok(slot)) return false;
  MemcardSlot& s = slots[slot];
  if (!s.dirty || !s.path[0]) return true;
  const AtomicFileResult r = atomic_file_replace(
      s.path, std::string_view(reinterpret_cast<const char*>(s.image), kMemcardSize));
  if (!r.ok) {
    // The guest has already been told the write succeeded: say so loudly; the next flush tries again.
    std::fprintf(stderr, "corvaline: memory card %u: cannot write %s: %s\n", slot + 1, s.path, r.message.c_str());
    return false;
  }
  // Cleared only after the file was replaced, so a failed flush leaves the slot due for another.
  s.dirty = 0;
  return true;
}

void memcard_flush_all() {
  memcard_flush_slot(0);
  memcard_flush_slot(1);
}

// Each output may be null. An absent slot is reported too, with the path it failed to load if it
// kept one.
int32_t memcard_status(uint32_t slot, std::string* path, uint8_t magic[2], int32_t* present, int32_t* dirty) {
  if (!slot_ok(slot)) return -1;
  const MemcardSlot& s = slots[slot];
  if (path) *path = s.path;
  if (magic) magic[0] = s.image[0], magic[1] = s.image[1];
  if (present) *present = s.present;
  if (dirty) *dirty = s.dirty;
  return 0;
}

uint32_t memcard_read_raw(uint32_t slot, uint32_t offset, uint32_t length, uint8_t* dst) {
  if (!slot_ok(slot) || !slots[slot].present || offset > 0x1FFFF || length == 0 || !dst) return 0;
  // Clamped by subtraction because offset + length could overflow. Offset 0x1FFF0 with length 64
  // copies 16 bytes.
  const uint32_t n = length < kMemcardSize - offset ? length : kMemcardSize - offset;
  std::memcpy(dst, slots[slot].image + offset, n);
  return n;
}

int32_t memcard_create_file(const char* path) {
  if (!path || !*path) return -1;
  // Static to keep 128 KiB off the stack, so two calls must not run at once.
  static uint8_t image[kMemcardSize];
  memcard_format(image);
  return create_exclusive(path, image) == 0 ? 0 : -1;
}

int32_t memcard_copy_image(uint32_t slot, uint8_t* out) {
  if (!slot_ok(slot) || !slots[slot].present || !out) return -1;
  std::memcpy(out, slots[slot].image, kMemcardSize);
  return 0;
}

// Needs a path but not a present card, so it can fill an absent slot. Unlike creation, the flush
// replaces an existing file. If it fails, the new image stays in memory and dirty.
int32_t memcard_replace_image(uint32_t slot, const uint8_t* image) {
  if (!slot_ok(slot) || !image || !slots[slot].path[0]) return -1;
  std::memcpy(slots[slot].image, image, kMemcardSize);
  slots[slot].present = 1;
  slots[slot].dirty = 1;
  return memcard_flush_slot(slot) ? 0 : -1;
}

// Returns 0 once the file could be opened, even if it is no card; is_card tells them apart.
int32_t memcard_probe_file(const char* path, MemcardProbe* out) {
  if (!out) return -1;
  *out = MemcardProbe{};
  if (!path || !*path) return -1;
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return -1;
  // The extra byte exposes longer files: they read as 131073 bytes and fail the exact size test,
  // while bytes is capped at 131072.
  static uint8_t buf[kMemcardSize + 1];
  const size_t got = std::fread(buf, 1, sizeof buf, f);
  std::fclose(f);
  out->opened = 1;
  out->bytes = static_cast<uint32_t>(got < kMemcardSize ? got : kMemcardSize);
  out->is_card = got == kMemcardSize && buf[0] == 'M' && buf[1] == 'C';
  if (out->is_card) {
    for (int d = 0; d < 15; ++d) {
      // Entry d lies in frame d + 1, after the header. A first byte of 0x51 counts as used, the
      // 0xA0 of a fresh card does not.
      const uint8_t first = buf[(d + 1) * 128];
      out->used[d] = first >= 0x50 && first <= 0x5F;
      out->used_frames += out->used[d];
    }
  }
  struct stat st {};
  if (::stat(path, &st) == 0) out->mtime = static_cast<int64_t>(st.st_mtime);
  return 0;
}

int32_t memcard_set_slot_path(uint32_t slot, const char* path) {
  if (!slot_ok(slot)) return -1;
  MemcardSlot& s = slots[slot];
  // The old card is dropped unwritten, even when the new path is refused later. The path argument
  // must not point into this slot.
  std::memset(&s, 0, sizeof s);
  if (!path || !*path) return -1;
  const std::string parent = std::filesystem::path(path).parent_path().string();
  make_card_folders(parent.c_str());
  // 1 - slot is the other of the two slots.
  const MemcardSlot& other = slots[1 - slot];
  if (other.path[0] && resolved(other.path) == resolved(path)) {
    std::fprintf(stderr, "corvaline: memory card %u: %s is the file of memory card %u; running without card %u\n",
                 slot + 1, path, 2 - slot, slot + 1);
    return -1;
  }
  if (!set_path(s, path)) return -1;
  load_slot(static_cast<int>(slot));
  return s.present ? 0 : -1;
}

void memcard_set_paths(const char* card1, const char* card2) {
  memcard_set_slot_path(0, card1);
  memcard_set_slot_path(1, card2);
}

void memcard_set_directory(const char* directory) {
  if (!directory || !*directory) return;
  make_card_folders(directory);
  for (int n = 0; n < 2; ++n) {
    MemcardSlot& s = slots[n];
    // A slot with neither card nor path, such as a disabled one, stays empty.
    if (!s.present && !s.path[0]) continue;
    const std::string p = card_file_in(directory, n);
    if (p.size() >= sizeof s.path) {
      std::fprintf(stderr, "corvaline: memory card %d: the path is %zu bytes long, more than %zu; the card stays at %s\n",
                   n + 1, p.size(), sizeof s.path - 1, s.path);
      continue;
    }
    // Already in place; creating the file would fail because it exists.
    if (s.path[0] && resolved(s.path) == resolved(p.c_str())) continue;
    // Without an image there is nothing to write, so only the path moves; the file there is not
    // loaded until a reload.
    if (!s.present) {
      set_path(s, p);
      continue;
    }
    const int err = create_exclusive(p.c_str(), s.image);
    if (err) {
      std::fprintf(stderr, "corvaline: memory card %d: cannot write %s: %s; the card stays at %s\n", n + 1, p.c_str(),
                   std::strerror(err), s.path);
      continue;
    }
    // The path changes only once the new file is complete, so a failure leaves the slot on its old
    // file. The old file is not deleted.
    set_path(s, p);
    s.dirty = 0;
  }
}

// Changes not yet flushed are lost. A slot keeps its path when its file is gone, so a later reload
// can find the file again.
void memcard_reload() {
  for (int n = 0; n < 2; ++n) {
    MemcardSlot& s = slots[n];
    s.present = 0;
    s.dirty = 0;
    std::memset(s.image, 0, sizeof s.image);
    if (!s.path[0]) continue;
    struct stat st {};
    if (::stat(s.path, &st) != 0) continue;  // reloading never creates a card
    load_slot(n);
  }
}
