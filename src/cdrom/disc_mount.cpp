/*
 * Chooses between a cue sheet and a bare image and words a notice about the choice.
 * disc_resolve_mount starts from a plan that mounts the requested path unchanged, then branches on
 * its extension. A cue sheet is kept if all its files are usable and otherwise gives way to a data
 * image; an image goes the other way and is replaced by a cue sheet that lists it. The sheet that
 * wins is moved into the plan, so the mount need not parse it again.
 */
#include "cdrom/disc_mount.h"

#include <system_error>
#include <vector>

#include "cdrom/cue_sheet.h"

namespace fs = std::filesystem;

namespace {

std::string lower_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

// The error_code overloads make a path that cannot be queried count as no file instead of
// throwing.
bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec) && !fs::is_directory(p, ec);
}

std::string quoted(const fs::path& p) { return "\"" + path_file_name(p).string() + "\""; }

constexpr const char* kImageExtensions[] = {".bin", ".img", ".iso", ".car"};

bool has_image_extension(const fs::path& p) {
  for (const char* e : kImageExtensions)
    if (path_has_extension(p, e)) return true;
  return false;
}

fs::path with_extension(const fs::path& p, const char* ext) {
  fs::path r = p;
  r.replace_extension(ext);
  return r;
}

// One unusable file rules out the whole sheet, even if the image itself is listed and present.
bool sheet_references_image(const CueSheet& sheet, const fs::path& image) {
  if (!cue_sheet_all_files_usable(sheet)) return false;
  for (const CueFile& f : sheet.files)
    if (disc_paths_equivalent(f.path, image)) return true;
  return false;
}

// When the sheet is unusable, the fallbacks run from most to least specific: its first data file,
// any BINARY file it names that exists, an image with the cue's base name, then a scan of the
// folder.
void resolve_cue(DiscMountPlan& plan) {
  CueSheet sheet = cue_sheet_parse(plan.requested_path);
  const uint64_t k = cue_sheet_first_data_file_index(sheet);
  const bool k_valid = k < sheet.files.size();
  if (cue_sheet_all_files_usable(sheet)) {
    plan.sheet = std::move(sheet);
    // The local sheet has been moved from at this point, so the paths are read through the plan's
    // copy. The index k remains valid because it was taken beforehand.
    const CueSheet& kept = plan.sheet;
    plan.is_cue = 1;
    plan.mount_path = plan.requested_path;
    plan.data_path = k_valid ? kept.files[k].path : plan.requested_path;
    return;
  }
  fs::path fallback;
  if (k_valid && sheet.files[k].binary && sheet.files[k].exists) fallback = sheet.files[k].path;
  if (fallback.empty())
    for (const CueFile& f : sheet.files)
      if (f.binary && f.exists) {
        fallback = f.path;
        break;
      }
  if (fallback.empty())
    for (const char* e : kImageExtensions) {
      // For game.cue this tries game.bin, game.img, game.iso and game.car, in that order.
      const fs::path cand = with_extension(plan.requested_path, e);
      if (is_file(cand)) {
        fallback = cand;
        break;
      }
    }
  // The scan finds extensions in another letter case, such as game.BIN on a case-sensitive file
  // system; the base name must still match exactly.
  if (fallback.empty()) {
    std::error_code ec;
    const fs::path dir = plan.requested_path.parent_path();
    const std::string stem = plan.requested_path.stem().string();
    fs::directory_iterator it(dir, ec), end;
    while (!ec && it != end) {
      const fs::path& p = it->path();
      if (p.stem().string() == stem && has_image_extension(p)) {
        fallback = p;
        break;
      }
      it.increment(ec);
    }
  }
  const std::string cue_name = quoted(plan.requested_path);
  if (!fallback.empty()) {
    // is_cue stays 0 and the plan's sheet stays empty, so the fallback is described as a plain
    // image.
    plan.mount_path = plan.data_path = disc_absolute_path(fallback);
    plan.fell_back = 1;
    plan.notice = "The cue sheet " + cue_name + " does not resolve to a usable BINARY payload; falling back to " +
                  quoted(fallback) + ". CD audio tracks described by the cue will not be available.";
    return;
  }
  // Nothing can replace the sheet, so the plan still points at the requested path and only the
  // notice explains why. The tests run from an unreadable sheet to one with unsuitable contents.
  plan.notice = "The cue sheet " + cue_name;
  std::error_code folder_ec;
  if (!sheet.opened && fs::is_directory(plan.requested_path, folder_ec)) {
    plan.notice += " is a folder, not a cue sheet.";
  } else if (!sheet.opened) {
    plan.notice += sheet.read_failure == FileReadFailure::TooLarge
                       ? " is larger than " + std::to_string(CUE_SHEET_CAP) + " bytes, far more than a cue sheet holds."
                       : " could not be read.";
  } else if (cue_sheet_has_non_binary_file(sheet)) {
    plan.notice +=
        " references a non-BINARY track payload (WAVE/MP3), which has no fixed sector geometry and cannot be "
        "mounted.";
  } else if (!sheet.files.empty()) {
    plan.notice += " references files that are not next to it: ";
    bool first = true;
    for (const CueFile& f : sheet.files) {
      if (f.exists) continue;
      if (!first) plan.notice += ", ";
      plan.notice += "\"" + f.name + "\"";
      first = false;
    }
    plan.notice += ".";
  } else {
    plan.notice += " names no FILE.";
  }
}

// Tries the cue sheet with the image's own base name first, then the others in the folder.
// Directory order is unspecified, so if several of those list the image, the first one met wins.
void resolve_image(DiscMountPlan& plan) {
  const fs::path sibling = with_extension(plan.requested_path, ".cue");
  fs::path chosen;
  CueSheet sheet;
  const auto take = [&](const fs::path& cue) {
    // Each attempt overwrites sheet, even a rejected one. Only chosen tells whether sheet holds a
    // match, which is why it is tested before sheet is used again.
    sheet = cue_sheet_parse(cue);
    if (!sheet_references_image(sheet, plan.requested_path)) return false;
    chosen = cue;
    return true;
  };
  if (!is_file(sibling) || !take(sibling)) {
    std::error_code ec;
    const fs::path dir = plan.requested_path.parent_path();
    if (fs::is_directory(dir, ec)) {
      fs::directory_iterator it(dir, ec), end;
      while (!ec && it != end) {
        const fs::path& p = it->path();
        if (path_has_extension(p, ".cue") && !disc_paths_equivalent(p, sibling) && take(p)) break;
        it.increment(ec);
      }
    }
  }
  if (chosen.empty()) return;
  const uint64_t k = cue_sheet_first_data_file_index(sheet);
  plan.mount_path = disc_absolute_path(chosen);
  plan.data_path = k < sheet.files.size() ? sheet.files[k].path : plan.requested_path;
  plan.is_cue = 1;
  plan.cue_substituted = 1;
  // A sheet with a single track is substituted without a notice.
  if (sheet.tracks.size() > 1)
    plan.notice = "Mounting " + quoted(chosen) + " instead of " + quoted(plan.requested_path) + " so the disc's " +
                  std::to_string(sheet.tracks.size()) + " tracks (including CD audio) are available.";
  plan.sheet = std::move(sheet);
}

}  // namespace

fs::path disc_absolute_path(const fs::path& path) {
  if (path.is_absolute()) return path;
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  return ec ? path : abs;
}

// The extension includes its dot and ASCII case is ignored, so "Game.CUE" matches ".cue". A file
// named just ".cue" matches too, unlike with the standard path extension.
bool path_has_extension(const fs::path& path, const std::string& extension) {
  const std::string name = path.filename().string();
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  return lower_ascii(name.substr(dot)) == lower_ascii(extension);
}

fs::path path_file_name(const fs::path& path) { return path.filename(); }

// If both paths exist, the file system decides, so links and different spellings of one file
// match. Otherwise only the normalized text is compared.
bool disc_paths_equivalent(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  if (fs::exists(a, ec) && fs::exists(b, ec)) {
    const bool same = fs::equivalent(a, b, ec);
    if (!ec) return same;
  }
  return a.lexically_normal() == b.lexically_normal();
}

bool cue_references_image(const fs::path& image, const fs::path& cue) {
  return sheet_references_image(cue_sheet_parse(cue), image);
}

DiscMountPlan disc_resolve_mount(const fs::path& path) {
  DiscMountPlan plan;
  plan.requested_path = disc_absolute_path(path);
  plan.mount_path = plan.data_path = plan.requested_path;
  // The emptiness test uses the original argument, before it was made absolute. CHD files and
  // unlisted extensions keep the default plan.
  if (path.empty() || path_has_extension(path, ".chd")) return plan;
  if (path_has_extension(path, ".cue"))
    resolve_cue(plan);
  else if (has_image_extension(path))
    resolve_image(plan);
  return plan;
}
