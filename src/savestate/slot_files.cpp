/*
 * Keeps numbered save slots on disk, each as a state file with a thumbnail and an HD texture
 * residency file beside it. Every path is built from g_slots, which savestate_configure_slots and
 * the disc suffix fill, so slot calls fail or do nothing until configuration has run. Writes go
 * through replace_file, which swaps in whole files. When a companion file cannot be written, its
 * old copy is removed so that it never describes an earlier state.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/atomic_file.h"
#include "base/file_read.h"
#include "base/le_bytes.h"
#include "base/make_folders.h"
#include "gpu/gpu_ports.h"
#include "hdtex/texpack.h"
#include "savestate/container.h"
#include "savestate/slots.h"
#include "savestate/state_loader.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kThumbMagic = 0x48545350u;  // "PSTH"
constexpr int32_t kThumbWidth = 128;
constexpr int32_t kThumbHeight = 96;
// A 12-byte header of magic, width and height, then 4 bytes a pixel: 12 + 128 * 96 * 4 = 49164.
constexpr size_t kThumbBytes = 12 + size_t{kThumbWidth} * kThumbHeight * 4;
constexpr uint64_t kSlotReadCap = 16u << 20;
constexpr const char* kMigrationFlag = ".pst_bios_isolated";

struct SlotConfig {
  bool configured = false;
  uint32_t bios = 0;
  uint32_t entry = 0;
  std::string base_dir;
  std::string subdir;
  uint32_t alt_bios = 0;
  std::string slot_dir;
  std::string disc_token;
};
SlotConfig g_slots;

bool slot_ok(int32_t slot) { return g_slots.configured && slot >= 0 && slot < SAVESTATE_SLOTS; }

// Entry 0x80010000, disc 2 and slot 3 give "state_80010000_disc2_slot03.pst". With no slot folder
// the name is relative to the working directory.
std::string slot_file(int32_t slot, const char* extension) {
  char name[96];
  std::snprintf(name, sizeof name, "state_%08X%s_slot%02d.%s", g_slots.entry, g_slots.disc_token.c_str(), slot,
                extension);
  return g_slots.slot_dir.empty() ? std::string(name) : g_slots.slot_dir + "/" + name;
}

// Keeps at least one character, so "saves//" becomes "saves" but the root "/" stays.
std::string trim_separators(const char* path) {
  std::string s(path);
  while (s.size() > 1 && (s.back() == '/' || s.back() == '\\')) s.pop_back();
  return s;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// "state_" + 1..8 hex digits + "_slot" + 2 digits + ".pst": a slot file named before disc tokens existed.
bool legacy_slot_name(std::string_view n) {
  if (n.size() < 6 || n.substr(0, 6) != "state_") return false;
  // The loop may take a ninth digit, so an overlong number is seen and rejected instead of being
  // cut to eight.
  size_t i = 6, digits = 0;
  while (i < n.size() && is_hex(n[i]) && digits < 9) ++i, ++digits;
  if (digits < 1 || digits > 8) return false;
  const std::string_view rest = n.substr(i);
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  // The exact length of 11 shuts out names with a disc token: "_slot03.pst" fits,
  // "_disc2_slot03.pst" does not.
  return rest.size() == 11 && rest.substr(0, 5) == "_slot" && digit(rest[5]) && digit(rest[6]) &&
         rest.substr(7) == ".pst";
}

// The destination folder of a legacy file: "openbios" when its header is ours and names the built-in BIOS.
const char* legacy_destination(const fs::path& file, uint32_t alt_bios) {
  uint8_t head[12] = {};
  std::FILE* f = std::fopen(file.c_str(), "rb");
  size_t got = 0;
  if (f) {
    got = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
  }
  // The header holds the magic, a version from 7 to 9 and the BIOS id, 4 bytes each. A file that
  // is unreadable, shorter than 12 bytes or of another version goes to "scph1001", as does every
  // file when alt_bios is 0.
  const bool ours = got == sizeof head && le32(head) == SAVESTATE_MAGIC && le32(head + 4) >= 7 &&
                    le32(head + 4) <= 9;
  return ours && alt_bios != 0 && le32(head + 8) == alt_bios ? "openbios" : "scph1001";
}

// Sorts the state files lying directly in the base folder into one folder per BIOS, once. The flag
// file is written after the moves, so an interrupted run starts again and finds only what is still
// in the base folder. Skipped files stay where they are, and the flag keeps later starts from
// trying them again.
void migrate_legacy(const std::string& base, uint32_t alt_bios) {
  const fs::path flag = fs::path(base) / kMigrationFlag;
  std::error_code ec;
  if (fs::exists(flag, ec)) return;
  mkdir_parents(base.c_str());
  int moved = 0, skipped = 0;
  // Names are collected first, so no file is moved out of the folder while it is being iterated.
  std::vector<fs::path> legacy;
  for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
    // A separate error code: a failure on one entry must not land in ec, which would end the loop.
    std::error_code e2;
    if (it->is_directory(e2)) continue;
    if (legacy_slot_name(it->path().filename().string())) legacy.push_back(it->path());
  }
  for (const fs::path& file : legacy) {
    const fs::path dir = fs::path(base) / legacy_destination(file, alt_bios);
    mkdir_parents(dir.c_str());
    const fs::path to = dir / file.filename();
    // A file of that name already there stays; the legacy one is skipped, never overwritten.
    if (renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) ++moved;
    else ++skipped;
  }
  char text[96];
  std::snprintf(text, sizeof text, "corvaline-pst-bios-isolated-v1\nmoved=%d\nskipped=%d\n", moved, skipped);
  atomic_file_replace(flag, text);
  if (moved > 0 || skipped > 0) {
    std::printf("corvaline: savestate BIOS isolate — migrated %d legacy .pst (skipped %d) under %s\n", moved, skipped,
                base.c_str());
    std::fflush(stdout);
  }
}

void note_untokened_files() {
  // Without a token the untokened names are the current ones, so there is nothing to report. The
  // suffix must therefore be set before savestate_configure_slots, the only caller, for the notice
  // to appear.
  if (g_slots.disc_token.empty()) return;
  int count = 0;
  std::error_code ec;
  const std::string dir = g_slots.slot_dir.empty() ? "." : g_slots.slot_dir;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (legacy_slot_name(it->path().filename().string())) ++count;
  }
  if (count > 0) {
    std::printf("corvaline: %d savestate(s) in %s predate per-disc naming and are not listed; nothing in them says "
                "which disc they were taken on, so rename with the disc token to use one.\n",
                count, dir.c_str());
    std::fflush(stdout);
  }
}

// True when the new content is in the file (a failed folder flush after the rename still counts: the file the
// next read sees is the new one).
bool replace_file(const std::string& path, const void* data, size_t size, std::string* message) {
  const AtomicFileResult r = atomic_file_replace(path, std::string_view(static_cast<const char*>(data), size));
  // The message can be set although the function returns true: the new file is then in place but a
  // later step failed, and a caller can report it as a warning.
  if (!r.ok && message) *message = r.message;
  return atomic_file_in_place(r);
}

}  // namespace

void mkdir_parents(const char* path) {
  if (path != nullptr && *path != '\0') make_folders(trim_separators(path));  // failures show at the following open
}

// Replaces the whole configuration except the disc token, which survives from an earlier
// savestate_slots_set_disc_suffix. Without a base folder, slots live in the working directory;
// without a BIOS subfolder, they live in the base folder itself, and neither migration nor the
// notice runs.
void savestate_configure_slots(const char* base_dir, uint32_t bios, uint32_t entry, const char* bios_subdir,
                               uint32_t alt_bios) {
  SlotConfig& c = g_slots;
  c.bios = bios;
  c.entry = entry;
  c.configured = true;
  c.base_dir.clear();
  c.subdir.clear();
  c.slot_dir.clear();
  c.alt_bios = alt_bios;
  if (!base_dir || !*base_dir) return;
  if (!bios_subdir || !*bios_subdir) {
    c.slot_dir = c.base_dir = trim_separators(base_dir);
    mkdir_parents(c.slot_dir.c_str());
    return;
  }
  c.base_dir = trim_separators(base_dir);
  c.subdir = bios_subdir;
  // Must come before the notice, which counts the files that migration has just moved into the
  // slot folder.
  migrate_legacy(c.base_dir, alt_bios);
  c.slot_dir = c.base_dir + "/" + c.subdir;
  mkdir_parents(c.slot_dir.c_str());
  note_untokened_files();
}

// A number below 1 clears the token. The change applies from the next path built, so the slots
// then seen are those of the new disc, and files under other tokens stay on disk untouched.
void savestate_slots_set_disc_suffix(int32_t disc_number) {
  g_slots.disc_token = disc_number >= 1 ? "_disc" + std::to_string(disc_number) : std::string();
}

bool savestate_slots_configured() { return g_slots.configured; }

// Unlike a new configuration, this drops the disc token too.
void savestate_slots_reset() { g_slots = SlotConfig{}; }

bool savestate_slot_file(int32_t slot, const char* extension, char* buffer, size_t size) {
  if (!slot_ok(slot) || !buffer || size == 0 || !extension) return false;
  const std::string p = slot_file(slot, extension);
  // The terminator must fit as well: a path of 40 characters needs a buffer of 41. A path too long
  // is refused, not cut, and the buffer is left as it was.
  if (p.size() + 1 > size) return false;
  std::memcpy(buffer, p.c_str(), p.size() + 1);
  return true;
}

bool savestate_slot_path(int32_t slot, char* buffer, size_t size) {
  return savestate_slot_file(slot, "pst", buffer, size);
}

bool savestate_slot_exists(int32_t slot) {
  int64_t t = 0;
  return savestate_slot_mtime(slot, &t);
}

bool savestate_slot_mtime(int32_t slot, int64_t* seconds) {
  if (!slot_ok(slot)) return false;
  struct stat st{};
  // An empty file or anything but a regular file counts as no save, so savestate_slot_exists is
  // false for it too.
  if (::stat(slot_file(slot, "pst").c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return false;
  if (seconds) *seconds = static_cast<int64_t>(st.st_mtime);
  return true;
}

// Pictures the display as it is at the time of the call, so it has to run while the screen still
// shows the saved moment.
bool savestate_write_thumbnail(int32_t slot) {
  if (!slot_ok(slot)) return false;
  DisplayInfo info{};
  gpu_display_info(&info);
  // A display that reports no size is sampled as 320x240.
  const int32_t w = info.width > 0 ? info.width : 320;
  const int32_t h = info.height > 0 ? info.height : 240;
  std::vector<uint8_t> file(kThumbBytes);
  put_le32(file.data(), kThumbMagic);
  put_le32(file.data() + 4, kThumbWidth);
  put_le32(file.data() + 8, kThumbHeight);
  uint8_t* px = file.data() + 12;
  for (int32_t y = 0; y < kThumbHeight; ++y) {
    for (int32_t x = 0; x < kThumbWidth; ++x, px += 4) {
      const uint32_t argb =
          info.disabled ? 0xFF000000u : (gpu_display_pixel_argb(&info, x * w / kThumbWidth, y * h / kThumbHeight) |
                                         0xFF000000u);
      put_le32(px, argb);
    }
  }
  std::string why;
  const std::string path = slot_file(slot, "thumb");
  if (!replace_file(path, file.data(), file.size(), &why)) {
    // The picture of the state that was there before must not stand beside the new one.
    std::error_code ec;
    fs::remove(path, ec);
    std::fprintf(stderr, "savestate: slot %d thumbnail not written: %s\n", slot, why.c_str());
    return false;
  }
  if (!why.empty()) std::fprintf(stderr, "savestate: slot %d thumbnail in place, but %s\n", slot, why.c_str());
  return true;
}

bool savestate_read_thumbnail(int32_t slot, uint32_t* pixels, int32_t width, int32_t height) {
  // The caller's size must match the stored one because nothing is scaled here; pixels needs room
  // for 128 * 96 = 12288 values and is written only after all checks pass.
  if (!slot_ok(slot) || !pixels || width != kThumbWidth || height != kThumbHeight) return false;
  std::vector<uint8_t> bytes;
  if (!file_read_capped(slot_file(slot, "thumb"), kThumbBytes, bytes).ok || bytes.size() != kThumbBytes) return false;
  if (le32(bytes.data()) != kThumbMagic || le32(bytes.data() + 4) != kThumbWidth ||
      le32(bytes.data() + 8) != kThumbHeight) {
    return false;
  }
  for (size_t i = 0; i < size_t{kThumbWidth} * kThumbHeight; ++i) pixels[i] = le32(bytes.data() + 12 + 4 * i);
  return true;
}

void savestate_write_residency(int32_t slot) {
  if (!slot_ok(slot)) return;
  const std::string path = slot_file(slot, "hdres");
  uint8_t* blob = nullptr;
  size_t size = 0;
  if (!texpack_save_residency(&blob, &size) || !blob) {
    std::error_code ec;
    fs::remove(path, ec);  // no pack: no stale residency may stay beside the new state
    return;
  }
  std::string why;
  if (!replace_file(path, blob, size, &why)) {
    std::error_code ec;
    fs::remove(path, ec);  // a residency of the earlier state would restore the wrong textures
    std::fprintf(stderr, "savestate: slot %d HD texture residency not written: %s\n", slot, why.c_str());
  }
  std::free(blob);
}

void savestate_restore_residency(int32_t slot) {
  if (!slot_ok(slot)) return;
  std::vector<uint8_t> bytes;
  const FileReadResult r = file_read_capped(slot_file(slot, "hdres"), SAVESTATE_MAX_BYTES, bytes);
  // No file is a normal case, since savestate_write_residency leaves none when there is no
  // residency to save; it passes without a message.
  if (file_read_missing(r)) return;
  if (!r.ok || bytes.empty() || !texpack_load_residency(bytes.data(), bytes.size())) {
    std::fprintf(stderr,
                 "savestate: slot %d HD texture residency not restored (different pack or VRAM); replacements resume "
                 "on new uploads\n",
                 slot);
  }
}

bool write_slot(int32_t slot, const uint8_t* data, size_t length) {
  if (!data || length == 0) return false;
  if (!slot_ok(slot)) {
    std::fprintf(stderr, "savestate: write_slot=%d failed (not configured / bad slot) dir='%s' configured=%d\n", slot,
                 g_slots.slot_dir.c_str(), g_slots.configured ? 1 : 0);
    return false;
  }
  // Made again on each write, as the folder may have been deleted since configuration.
  mkdir_parents(g_slots.slot_dir.c_str());
  const std::string path = slot_file(slot, "pst");
  std::string why;
  if (!replace_file(path, data, length, &why)) {
    std::fprintf(stderr, "savestate: write_slot('%s') failed: %s\n", path.c_str(), why.c_str());
    return false;
  }
  return true;
}

// On success the caller owns the buffer and releases it with std::free. Both outputs are cleared
// first, so a failed call leaves null and 0 in whichever was given.
bool savestate_slot_read(int32_t slot, uint8_t** data, size_t* size) {
  if (data) *data = nullptr;
  if (size) *size = 0;
  if (!slot_ok(slot) || !data || !size) return false;
  std::vector<uint8_t> bytes;
  if (!file_read_capped(slot_file(slot, "pst"), kSlotReadCap, bytes).ok || bytes.empty()) return false;
  uint8_t* copy = static_cast<uint8_t*>(std::malloc(bytes.size()));
  if (!copy) return false;
  std::memcpy(copy, bytes.data(), bytes.size());
  *data = copy;
  *size = bytes.size();
  return true;
}

// Checks a slot's file against the configured BIOS and entry without loading it. The reason buffer
// is optional and starts out empty.
bool savestate_slot_validate(int32_t slot, char* reason, size_t reason_size) {
  auto say = [&](const char* text) {
    if (reason && reason_size > 0) std::snprintf(reason, reason_size, "%s", text);
    return false;
  };
  if (reason && reason_size > 0) reason[0] = '\0';
  if (!g_slots.configured) return say("not_configured");
  uint8_t* data = nullptr;
  size_t size = 0;
  // Every failed read ends here, so a slot number out of range or an empty file also reports
  // "missing".
  if (!savestate_slot_read(slot, &data, &size)) return say("missing");
  const bool ok = savestate_validate(data, size, g_slots.bios, g_slots.entry, reason, reason_size);
  std::free(data);
  return ok;
}

// These pointers reach into the strings of g_slots, so they hold only until the next configuration
// or reset; copy the text to keep it longer.
const char* savestate_slot_dir() { return g_slots.slot_dir.c_str(); }
const char* savestate_base_dir() { return g_slots.base_dir.c_str(); }
const char* savestate_bios_subdir() { return g_slots.subdir.c_str(); }
uint32_t savestate_alt_bios_id() { return g_slots.alt_bios; }

void savestate_ids(uint32_t* bios, uint32_t* entry) {
  if (bios) *bios = g_slots.bios;
  if (entry) *entry = g_slots.entry;
}
