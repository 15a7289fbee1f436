/*
 * Turns a configured, remembered, hand-picked or bundled BIOS path into a file whose bytes match a
 * registered backend, and activates that backend. bios_choose settles the source, bios_find_image
 * turns a loose path into a real one, and bios_verify_and_activate matches size and CRC-32 through
 * bios_identify, building a module for a known image that has no backend yet. The executable
 * folder must be set first, since module building is skipped while it is empty. A path returned by
 * bios_choose has already had its backend activated, but its bytes are not loaded here.
 */
#include "app/startup/bios_choice.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "app/paths.h"
#include "app/startup/frontend_defaults.h"
#include "base/hash.h"
#include "gpu/gpu_ports.h"
#include "guest/bios_backend_registry.h"
#include "overlay/bios_modules.h"

namespace fs = std::filesystem;

namespace {

std::string g_exe_dir;

// Keeps the path as given when it cannot be made absolute, for instance when the current directory
// is gone, so callers never see an exception or an empty path.
fs::path absolute_or_same(const fs::path& p) {
  std::error_code ec;
  const fs::path abs = fs::absolute(p, ec);
  return ec ? p : abs;
}

// Files found by walking upwards are always named, so the user sees which one was taken.
fs::path announce(const fs::path& found, const fs::path& folder, const fs::path& exe) {
  if (folder.lexically_normal() != exe.lexically_normal()) {
    std::printf("corvaline: using %s (found above the executable's folder)\n", found.c_str());
  }
  return found;
}

const std::vector<FileFilter> kBiosFilter = {{"PlayStation BIOS (*.bin)", "*.bin"}, {"All Files (*.*)", "*.*"}};

// Why `path` cannot be read as a BIOS image; empty when it can.
std::string unreadable_reason(const fs::path& path) {
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  if (ec || !fs::exists(st)) return "no such file";
  if (fs::is_directory(st)) return "it is a folder";
  if (!fs::is_regular_file(st)) return "it is not a regular file";
  // A real open tests permission, which the status check does not. O_NONBLOCK keeps the open from
  // waiting if the path has become a pipe since that check.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::strerror(errno);
  ::close(fd);
  // A failed size query is not reported as an empty file, hence the check of ec after the
  // comparison.
  if (fs::file_size(path, ec) == 0 && !ec) return "it is empty (0 bytes)";
  return {};
}

}  // namespace

void bios_choice_set_exe_dir(const std::string& dir) { g_exe_dir = dir; }

// Tries the path as given, then another spelling of it, then the executable's folder and those
// above it, then a corvaline-v4 subfolder along the same way. When nothing is found the input
// comes back unchanged, so a non-empty result does not prove that the file exists; bios_choose
// tests that itself.
fs::path bios_find_image(const fs::path& path, const char* argv0) {
  if (path.empty()) return {};
  if (path_exists_quiet(path)) return absolute_or_same(path);
  const fs::path alt = bios_resolve_image_path(path);
  if (alt != path) return absolute_or_same(alt);
  // An absolute path names one place, so the search around the executable is only for relative
  // ones.
  if (path.is_absolute()) return path;
  const fs::path exe = executable_dir(argv0);
  const fs::path a = find_ancestor_containing(exe, path);
  if (!a.empty()) return announce(a / path, a, exe);
  // Other spellings of the name, from the executable's folder upwards through trusted folders.
  std::error_code ec;
  fs::path b = fs::absolute(exe, ec);
  if (!ec) {
    for (;;) {
      // An untrusted folder is passed over without ending the climb, so its parents are still
      // searched.
      if (folder_trusted(b)) {
        const fs::path join = b / path;
        const fs::path c = bios_resolve_image_path(join);
        // A result equal to join means no other spelling turned up in this folder.
        if (c != join && path_exists_quiet(c)) return announce(c, b, exe);
      }
      const fs::path parent = b.parent_path();
      // The parent of the root is the root itself, which ends the loop.
      if (parent.empty() || parent == b) break;
      b = parent;
    }
  }
  const fs::path v4 = find_ancestor_containing(exe, fs::path("corvaline-v4") / path);
  if (!v4.empty()) return announce(v4 / "corvaline-v4" / path, v4 / "corvaline-v4", exe);
  return path;
}

const BiosBackend* bios_identify(const fs::path& path, uint32_t* crc_out, uint64_t* size_out) {
  if (crc_out) *crc_out = 0;
  if (size_out) *size_out = 0;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  // Asking the open descriptor ties the type and size to the file being read, even if the path is
  // replaced meanwhile.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  if (size_out) *size_out = size;
  // The CRC runs through a bounded buffer: a file of any size is identified (and refused) without holding
  // it in memory.
  uint32_t reg = 0xFFFFFFFFu;
  uint64_t total = 0;
  unsigned char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A read interrupted by a signal is retried. Other errors leave the loop with total short of
      // size, which the check after it rejects.
      if (errno == EINTR) continue;
      break;
    }
    if (n == 0) break;
    reg = crc32_update(reg, buf, static_cast<size_t>(n));
    total += static_cast<uint64_t>(n);
  }
  ::close(fd);
  // A file that grew, shrank or failed during the read is refused. The caller then keeps the
  // reported size but a CRC of 0.
  if (size == 0 || total != size) return nullptr;
  const uint32_t crc = ~reg;
  if (crc_out) *crc_out = crc;
  const BiosBackend* const* reg_list = bios_backend_registry();
  const uint32_t count = bios_backend_count();
  for (uint32_t i = 0; i < count; ++i) {
    const BiosBackend* b = reg_list[i];
    if (b != nullptr && b->image != nullptr && b->image->size == size && b->image->crc32 == crc) return b;
  }
  return nullptr;
}

std::string bios_describe_accepted() {
  std::string text;
  const BiosBackend* const* reg_list = bios_backend_registry();
  const uint32_t count = bios_backend_count();
  for (uint32_t i = 0; i < count; ++i) {
    const BiosBackend* b = reg_list[i];
    // Bundled images are left out because the list tells the user which files to supply. An image
    // of 524288 bytes is shown as 512 KB.
    if (b == nullptr || b->image == nullptr || b->image->bundled != 0) continue;
    if (!text.empty()) text += ", ";
    text += b->image->image_id ? b->image->image_id : "?";
    text += " (" + std::to_string(b->image->size / 1024) + " KB)";
  }
  if (!g_exe_dir.empty() && bios_module_can_build(g_exe_dir.c_str())) {
    // The known models are named by the module layer; it lists none while the toolchain is absent.
  }
  if (text.empty()) text = "(this build ships its own BIOS)";
  return text;
}

std::string bios_mismatch_text(uint64_t size, uint32_t crc) {
  char buf[512];
  std::snprintf(buf, sizeof buf,
                "That BIOS (%llu bytes, CRC32 %08X) is not an image this build was compiled from.\n\nThis build "
                "accepts: %s\n\nThe compiled-in code would execute against mismatched data and crash.",
                static_cast<unsigned long long>(size), crc, bios_describe_accepted().c_str());
  return buf;
}

bool bios_verify_and_activate(const fs::path& path) {
  uint32_t crc = 0;
  uint64_t size = 0;
  if (const BiosBackend* b = bios_identify(path, &crc, &size)) return bios_backend_activate(b) != 0;
  if (!g_exe_dir.empty() && bios_module_can_build(g_exe_dir.c_str())) {
    // Only a size and CRC known to the module layer lead to a build; anything else falls through
    // to the mismatch report.
    if (const char* name = bios_known_image_name(crc, size)) {
      // The notice appears only when a compile is ahead; a cached module is used without it.
      if (!bios_module_cached(path.c_str(), g_exe_dir.c_str())) {
        show_user_notice("Preparing your BIOS",
                         std::string(name) +
                             " is not part of this build, so it will be compiled from your own image now. This "
                             "happens once and can take a minute; the game starts when it finishes.");
      }
      char message[256] = {};
      if (const BiosBackend* b = bios_module_ensure(path.c_str(), g_exe_dir.c_str(), 1, message, sizeof message)) {
        return bios_backend_activate(b) != 0;
      }
      show_user_error("BIOS Not Prepared",
                      std::string("Could not build a backend for this BIOS: ") + message +
                          "\n\nSee the log beside the executable. Clear the BIOS field to play on the bundled "
                          "OpenBIOS.");
      return false;
    }
  }
  // An unreadable file also ends here, reported as 0 bytes with CRC32 00000000 if it could not be
  // opened.
  show_user_error("BIOS Mismatch", bios_mismatch_text(size, crc));
  return false;
}

fs::path bios_choose(const BiosChoiceInput& in) {
  if (in.named_on_command_line) {
    // A BIOS the user named is never replaced by another without a word: booting the built-in one instead
    // would hide the mistyped path.
    const fs::path found = bios_find_image(in.path, in.argv0);
    const std::string why = unreadable_reason(found.empty() ? in.path : found);
    if (!why.empty()) {
      show_user_error("BIOS Not Found", "--bios names no readable file: " + in.path.string() + " (" + why + ").");
      return {};
    }
  }
  const BiosBackend* bb = bios_backend_find_bundled();
  // True when no module backend is registered and none can be built, so the bundled image is the
  // only one left to run.
  const bool only_builtin =
      !bios_backend_have_module() && !(!g_exe_dir.empty() && bios_module_can_build(g_exe_dir.c_str()));
  const bool builtin_ok = in.openbios && bb != nullptr;
  bool use_builtin = false;
  if (!(builtin_ok && only_builtin)) {
    fs::path candidate;
    if (in.given) {
      candidate = bios_find_image(in.path, in.argv0);
    } else {
      // Consulted only when no path was configured: a configured path that is missing leads to the
      // built-in BIOS or the dialog, not to the remembered file.
      const fs::path remembered = remembered_path_load(in.argv0, "bios.cfg");
      if (!remembered.empty() && path_exists_quiet(remembered)) candidate = remembered;
    }
    if (!candidate.empty() && path_exists_quiet(candidate)) {
      if (bios_verify_and_activate(candidate)) return candidate;
      // The rejection has already been shown. Without a usable built-in BIOS the choice ends here
      // and the dialog is not opened.
      if (!builtin_ok) return {};
      use_builtin = true;
    } else if (builtin_ok) {
      use_builtin = true;
    } else {
      const std::string accepted = bios_describe_accepted();
      const std::string& title = frontend_game_title();
      show_user_notice(
          title + " \xE2\x80\x94 PlayStation BIOS needed",
          title + " requires a PlayStation BIOS.\n\nStep 1 of 2 \xE2\x80\x94 PlayStation BIOS\n\nIn the next window, "
                  "select your PlayStation BIOS dump. This build requires the exact image it was compiled from: " +
              accepted +
              ". Usually named SCPH1001.BIN and exactly 512 KB. Dump from your own console or otherwise legally "
              "obtain it.\n\n(This is NOT the game disc \xE2\x80\x94 that is asked for next.)");
      const std::string prompt =
          title + " \xE2\x80\x94 Step 1 of 2: select PlayStation BIOS (" + accepted + ")";
      for (;;) {
        fs::path out;
        // Cancelling ends the choice with an empty path, which bios_step turns into a failed
        // start. A rejected pick opens the dialog again.
        if (!prompt_open_file(prompt, kBiosFilter, out, "--bios")) return {};
        if (bios_verify_and_activate(out)) {
          // Saved only after activation, so a rejected pick does not overwrite the remembered
          // path.
          remembered_path_save(in.argv0, "bios.cfg", out);
          return out;
        }
      }
    }
  } else {
    use_builtin = true;
  }
  if (use_builtin) {
    const fs::path c = bios_find_image(BUILTIN_BIOS_PATH, in.argv0);
    // use_builtin is set only where builtin_ok holds, so bb is not null here and an unidentified
    // file cannot compare equal to it. The bytes must match the bundled backend itself, not just
    // some registered one.
    if (!c.empty() && path_exists_quiet(c) && bios_identify(c, nullptr, nullptr) == bb && bios_backend_activate(bb)) {
      return c;
    }
    show_user_error("Bundled BIOS Missing",
                    std::string("This build ships its own BIOS (") +
                        (bb && bb->image && bb->image->image_id ? bb->image->image_id : "?") +
                        "), but the bundled image is missing or does not match.\n\nExpected next to the "
                        "executable:\n" +
                        BUILTIN_BIOS_PATH + "\n\nReinstall or rebuild.");
  }
  return {};
}

// bios_step calls this before bios_load on each launch, so a rematch in the same process gets the
// same reset as the first run.
void host_frame_state_reset() { gpu_host_frame_reset(); }
