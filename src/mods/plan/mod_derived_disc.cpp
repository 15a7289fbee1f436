/*
 * Produces a patched disc image from the stock image and a delta, and keeps it in a cache folder
 * for later launches. The build checks the delta's digest first, then looks for a cached image; on
 * a miss it resolves the source data file, runs the decoder into a temporary file, checks the
 * result and renames it into place. A reused image and a fresh one both end with a cue sheet
 * written beside them. The stock image path, the mods root and the last error text live in the
 * shared runtime state, so the first two must be set before the build starts.
 */
#include "mods/plan/mod_derived_disc.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <system_error>

#include "base/atomic_file.h"
#include "base/file_read.h"
#include "base/launch_stage.h"
#include "cdrom/cue_sheet.h"
#include "cdrom/disc_mount.h"
#include "mods/mod_fingerprint.h"
#include "mods/mod_runtime_state.h"
#include "mods/runtime/mod_launch_scope.h"
#include "platform/child_spawn.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

// Returning false lets a caller record the reason and leave in one statement; a later failure
// overwrites an earlier text.
bool fail(const std::string& text) {
  mod_runtime_state().last_error = text;
  return false;
}

bool is_cue(const fs::path& path) { return path_has_extension(path, ".cue"); }

// Publishes "<plan>.cue" beside the cached image when the stock image is a cue sheet; a problem leaves no sheet
// and writes one line on standard error (the image itself still mounts as a bare data file).
void publish_derived_cue(const fs::path& stock, const fs::path& image) {
  if (!is_cue(stock)) return;
  std::string text, sheet, why;
  if (const FileReadResult read = file_read_capped(stock, CUE_SHEET_CAP, text); !read.ok) {
    why = read.message;
  } else if (!derived_cue_text(text, stock.parent_path(), image.filename().string(), sheet, why)) {
  } else {
    // The sheet takes the image's name with the extension swapped, so "abc.bin" gets "abc.cue" in
    // the same folder.
    fs::path cue = image;
    cue.replace_extension(".cue");
    AtomicStream stream;
    if (atomic_stream_open(stream, cue, &why)) {
      std::fwrite(sheet.data(), 1, sheet.size(), stream.file);
      if (atomic_stream_commit(stream, &why)) return;
    }
  }
  std::fprintf(stderr, "corvaline: no derived cue sheet beside %s: %s\n", image.c_str(), why.c_str());
}

}  // namespace

void mod_disc_cue_resolve(fs::path& out) {
  ModRuntimeState& s = mod_runtime_state();
  out.clear();
  if (!is_cue(s.stock_image)) {
    out = s.stock_image;
    return;
  }
  // The sheet as the disc mount reads it, so the source is the file the mount would open.
  const CueSheet sheet = cue_sheet_parse(s.stock_image);
  // A sheet over the size cap reports the reader's own message; other open failures name the path
  // instead.
  if (!sheet.opened) {
    s.last_error = sheet.read_failure == FileReadFailure::TooLarge ? "disc CUE: " + sheet.message
                                                                   : "cannot open disc CUE: " + s.stock_image.string();
    return;
  }
  if (sheet.files.empty()) {
    s.last_error = "disc CUE has no source file: " + s.stock_image.string();
    return;
  }
  out = sheet.files.front().path;
}

bool derived_cue_text(const std::string& cue_text, const fs::path& stock_folder, const std::string& image_name,
                      std::string& out, std::string& error) {
  out.clear();
  // The derived sheet lives in another folder than the stock one, so a relative track name would
  // no longer resolve; the absolute base keeps those files reachable.
  const fs::path folder = fs::absolute(stock_folder);
  // cdrom's reader finds the FILE lines and their name fields; every other byte of the sheet is kept.
  const CueSheet sheet = cue_sheet_parse_text(cue_text, folder);
  if (sheet.files.empty()) {
    error = "disc CUE has no source file";
    return false;
  }
  std::istringstream lines(cue_text);
  std::string line;
  size_t next = 0;
  // Counting starts at zero to agree with the line numbers the parser stores in each file entry.
  for (uint64_t line_number = 0; std::getline(lines, line); ++line_number) {
    if (next < sheet.files.size() && sheet.files[next].line == line_number) {
      const CueFile& file = sheet.files[next];
      // The first file is a bare name because the image sits beside the sheet. With folder
      // /games/x, a second file "t2.bin" becomes /games/x/t2.bin, and a name that is already
      // absolute stays as it is.
      const std::string name = next == 0 ? image_name : (folder / file.name).lexically_normal().string();
      // The name is written between double quotes, so one inside it would end the field early. The
      // partial text is dropped as well.
      if (name.find('"') != std::string::npos) {
        error = "path holds a double quote: " + name;
        out.clear();
        return false;
      }
      // The span has to cover the old quotes, since new ones are added here. In FILE "a.bin"
      // BINARY the field runs from 5 up to 12, which keeps "FILE " in front and " BINARY" behind.
      line = line.substr(0, file.name_begin) + "\"" + name + "\"" + line.substr(file.name_end);
      ++next;
    }
    // getline strips the newline, so it is put back; a last line without one gains it, and a
    // carriage return stays as part of the line.
    out += line;
    out += '\n';
  }
  return true;
}

bool derived_disc_output_size_ok(const fs::path& path, const CorvalineV4::ModPlanDerivedDisc& disc) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec) || ec) return false;
  const uintmax_t size = fs::file_size(path, ec);
  // The test for a positive size comes before the cast, so a declared size of zero or less cannot
  // match a file.
  return !ec && disc.output_size > 0 && size == uintmax_t(disc.output_size);
}

bool xdelta3_run(const fs::path& decoder, const fs::path& source, const fs::path& patch, const fs::path& output) {
  const std::string args[] = {decoder.string(), "-f",           "-n",           "-d", "-s",
                              source.string(),  patch.string(), output.string()};
  char* argv[9];
  // The pointers borrow from args, which must stay alive until the spawn call has returned.
  for (size_t i = 0; i < 8; ++i) argv[i] = const_cast<char*>(args[i].c_str());
  argv[8] = nullptr;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_init(&attr);
  child_spawn_attributes(&attr);
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number itself, so rc is reported and not errno.
  if (rc != 0) return fail("cannot start trusted xdelta3 decoder (error " + std::to_string(rc) + ")");
  int status = 0;
  pid_t got;
  // A signal can interrupt the wait before the child ends; without the retry its result would be
  // lost and the child left unreaped.
  do {
    got = waitpid(pid, &status, 0);
  } while (got < 0 && errno == EINTR);
  // Starting at 1 makes a failed wait count as a failure. A child killed by signal 9 yields 137.
  unsigned code = 1;
  if (got == pid) {
    if (WIFEXITED(status)) code = unsigned(WEXITSTATUS(status));
    else if (WIFSIGNALED(status)) code = 128u + unsigned(WTERMSIG(status));
  }
  if (code == 0) return true;
  return fail("trusted xdelta3 decoder failed with exit code " + std::to_string(code));
}

fs::path mod_xdelta3_path(const fs::path& mods_folder) {
  const char* env = std::getenv("CORVALINE_XDELTA3");
  // The override is returned without looking at the file; the build tests that the chosen path is
  // a regular file before running it.
  if (env != nullptr && env[0] != '\0') return fs::path(env);
  const fs::path beside = mods_folder.parent_path() / "xdelta3";
  std::error_code ec;
  if (fs::is_regular_file(beside, ec)) return beside;
  return fs::path("/usr/bin/xdelta3");
}

bool mod_derived_disc_build(const std::string& plan_name, const std::vector<CorvalineV4::ModPlanDerivedDisc>& discs,
                            fs::path& out) {
  out.clear();
  if (discs.empty()) return true;
  const CorvalineV4::ModPlanDerivedDisc& disc = discs.front();
  const std::string& label = disc.package_id;
  ModRuntimeState& s = mod_runtime_state();
  std::string digest;
  // The patch is verified ahead of the cache lookup, so a missing or altered patch fails the build
  // even when a finished image exists.
  if (!image_fingerprint(disc.patch_path.string(), digest) || digest != disc.patch_sha256) {
    return fail(label + ": derived-disc patch checksum failed");
  }
  const fs::path mods = s.manager.root;
  const fs::path cache = mods / "cache";
  const fs::path cached = cache / (plan_name + ".bin");
  // The process id keeps two running instances from writing the same temporary file, and sharing
  // the cache folder lets the final step be a plain rename.
  const fs::path temp = cache / (plan_name + ".tmp." + std::to_string(getpid()));
  if (derived_disc_output_size_ok(cached, disc)) {
    // The sheet is written on reuse too, since the image may be there without one.
    publish_derived_cue(s.stock_image, cached);
    out = cached;
    return true;
  }
  std::error_code ec;
  fs::create_directories(cache, ec);
  if (ec) return fail("cannot create derived-disc cache: " + ec.message());
  const fs::path decoder = mod_xdelta3_path(mods);
  if (!fs::is_regular_file(decoder, ec)) {
    return fail("this mod needs the trusted xdelta3 decoder, but it is missing: " + decoder.string());
  }
  fs::path source;
  mod_disc_cue_resolve(source);
  // The resolver has already stored its reason, so nothing is recorded here that would hide it.
  if (source.empty()) return false;
  // A leftover under the same process id is cleared first; failing to remove it is not an error at
  // this point.
  fs::remove(temp, ec);
  std::printf("corvaline: building derived disc for %s...\n", label.c_str());
  std::fflush(stdout);
  // Removes the temporary file on each failure after the decoder has started. Empty text means the
  // last error is already set, as after xdelta3_run.
  auto drop = [&](const std::string& text) {
    std::error_code rec;
    fs::remove(temp, rec);
    return text.empty() ? false : fail(text);
  };
  if (!xdelta3_run(decoder, source, disc.patch_path, temp)) return drop("");
  // The size is compared first because it is cheap, while the digest has to read the whole image.
  if (!derived_disc_output_size_ok(temp, disc)) return drop(label + ": derived disc has the wrong output size");
  if (!image_fingerprint(temp.string(), digest) || digest != disc.output_sha256) {
    return drop(label + ": derived disc checksum failed");
  }
  fs::rename(temp, cached, ec);
  if (ec) {
    std::error_code rec;
    // When the direct rename is refused, the old target is removed and the rename tried once more
    // before giving up.
    fs::remove(cached, rec);
    ec.clear();
    fs::rename(temp, cached, ec);
    if (ec) return drop("cannot publish derived-disc cache: " + ec.message());
  }
  publish_derived_cue(s.stock_image, cached);
  std::printf("corvaline: cached derived disc %s\n", cached.c_str());
  out = cached;
  return true;
}
