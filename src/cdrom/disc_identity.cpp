/*
 * Works out what a disc image is: its track table and a fingerprint of it, its volume name, serial
 * and region, and on request its CRC, all gathered in one DiscInspection. disc_inspect resolves
 * the mount plan, then toc_pass opens the image and fills in the track data. Only when that
 * succeeds does identity_chd or identity_file look at the contents. Later steps build on earlier
 * fields: the scan derives a serial only when toc_pass found none, and the netplay check compares
 * what toc_pass stored. Problems are recorded as text in the result.
 */
#include "cdrom/disc_identity.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "base/hash.h"
#include "cdrom/disc_image.h"
#include "cdrom/disc_mount.h"
#include "cdrom/sector.h"

namespace {

constexpr uint64_t kScanBytes = 16ull * 1024 * 1024;
// At 2048 user bytes a sector this is 16 MiB, the same amount that kScanBytes allows for a plain
// file.
constexpr uint32_t kScanSectors = 8192;

std::string upper_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return s;
}

// An ISO 9660 primary volume descriptor starts with type 1, the letters CD001 and version 1.
bool is_pvd(const uint8_t* d) { return d[0] == 1 && std::memcmp(d + 1, "CD001", 5) == 0 && d[6] == 1; }

// The volume identifier is a fixed field of 32 bytes at offset 40, padded with blanks that are
// trimmed here.
std::string pvd_volume_id(const uint8_t* d) {
  std::string s(reinterpret_cast<const char*>(d + 40), 32);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
  return s;
}

// Boot files write the serial differently, so both spellings are searched: SLUS-01234 is also
// tried as SLUS_012.34. The search is case-sensitive against an upper-cased serial. A serial
// already found on the disc counts too, even if the scanned bytes hold neither spelling.
void match_serial(DiscInspection& ins, const uint8_t* data, size_t size, const std::string& expected) {
  const std::string x = upper_ascii(expected);
  std::string y = x;
  if (x.size() == 10 && x[4] == '-') y = x.substr(0, 4) + "_" + x.substr(5, 3) + "." + x.substr(8, 2);
  ins.serial_matched = disc_buffer_contains(data, size, x) || disc_buffer_contains(data, size, y) ||
                       (!ins.serial.empty() && ins.serial == x);
}

// What the scanned start of the image tells: the serial from its boot text when SYSTEM.CNF gave none, whether
// the expected serial appears, and the region from whichever serial is known. A failed scan only records
// `scan_error`.
void serial_from_scan(DiscInspection& ins, const std::vector<uint8_t>* scanned, const char* scan_error,
                      const std::string& expected) {
  if (scanned == nullptr) {
    ins.error = scan_error;
  } else {
    if (ins.serial.empty()) ins.serial = disc_serial_from_boot_text(scanned->data(), scanned->size());
    if (!expected.empty()) match_serial(ins, scanned->data(), scanned->size(), expected);
  }
  // With no serial found, the region comes from the expected one, so a known region does not prove
  // that the disc was identified.
  ins.region = disc_region_from_serial(!ins.serial.empty() ? ins.serial : expected);
}

// Callers start the running value at all ones; inverting it here completes the CRC-32. Without a
// requested check crc_matched is left alone.
void crc_done(DiscInspection& ins, uint32_t running, bool check_crc, uint32_t expected_crc) {
  ins.crc32 = ~running;
  ins.crc_computed = 1;
  if (check_crc) ins.crc_matched = ins.crc32 == expected_crc;
}

std::string cut(const std::string& s) { return s.size() > 159 ? s.substr(0, 159) : s; }

void toc_pass(DiscInspection& ins, const DiscMountPlan& plan) {
  auto image = std::make_unique<DiscImage>();
  const std::string mount_path = plan.mount_path.string();
  // A cue mount passes along the sheet the plan already holds; any other image is opened by path
  // alone.
  if (!(plan.is_cue ? image->open(mount_path, plan.sheet) : image->open(mount_path))) {
    ins.toc_opened = 0;
    // The mount's own words name what is missing; the drive would fail the same way.
    if (!ins.error.empty()) return;
    if (path_has_extension(plan.mount_path, ".chd"))
      ins.error = "Could not open or decode the CHD disc image: " + image->last_error() + ".";
    else
      ins.error = !plan.notice.empty() ? plan.notice
                                       : "Could not open the disc image or its CUE-referenced BIN file: " +
                                             image->last_error() + ".";
    return;
  }
  ins.toc_opened = 1;
  ins.damage = image->damage();
  uint8_t pvd[kUserSectorBytes];
  // Sector 16 is where ISO 9660 puts its first volume descriptor. When it is missing or unreadable
  // the serial stays empty and the later scan may still find one.
  if (image->read_user_sector(16, pvd) && is_pvd(pvd)) {
    std::vector<uint8_t> cnf(4096);
    const uint64_t n = image->read_file("SYSTEM.CNF", cnf.data(), cnf.size());
    // Only the `n` bytes actually read are searched; with 0 the serial stays empty.
    ins.serial = disc_serial_from_boot_text(cnf.data(), size_t(n));
  }
  ins.track_count = std::max(image->track_count(), 1);
  ins.leadout_lba = image->leadout_lba();
  // This text is hashed, so its exact form is part of the fingerprint: changing a label, the order
  // or a line end would change every fingerprint and break the match with stored requirements. A
  // disc of one data track gives the heading, tracks=1, the leadout line and one line such as
  // t=1,a=0,start=0,pregap=0.
  std::string text = "corvaline-toc-v1\n";
  text += "tracks=" + std::to_string(ins.track_count) + "\n";
  text += "leadout=" + std::to_string(ins.leadout_lba) + "\n";
  for (int32_t i = 1; i <= ins.track_count; ++i)
    text += "t=" + std::to_string(i) + ",a=" + std::to_string(image->track_is_audio(i) ? 1 : 0) +
            ",start=" + std::to_string(image->track_start_lba(i)) +
            ",pregap=" + std::to_string(image->track_pregap_lba(i)) + "\n";
  uint8_t digest[32];
  sha256_digest(text.data(), text.size(), digest);
  ins.toc_fingerprint = hex_lower(digest, sizeof(digest));
  image->close();
}

// Reads through DiscImage, since the bytes of a CHD file are compressed and cannot be searched
// directly. Without a volume descriptor it stops early, with no scan and no CRC.
void identity_chd(DiscInspection& ins, const std::string& mount_path, const std::string& expected, uint32_t crc,
                  bool check_crc, bool compute_crc) {
  auto image = std::make_unique<DiscImage>();
  if (!image->open(mount_path)) {
    ins.error = "Could not open or decode the CHD disc image: " + image->last_error() + ".";
    return;
  }
  ins.image_opened = 1;
  uint8_t pvd[kUserSectorBytes];
  if (image->read_user_sector(16, pvd) && is_pvd(pvd)) ins.iso_found = 1;
  if (!ins.iso_found) {
    ins.error = "No ISO9660 CD001 header was found in the CHD data track.";
    ins.region = disc_region_from_serial(expected);
    return;
  }
  ins.volume_id = pvd_volume_id(pvd);
  // A disc shorter than the scan limit is read only up to its lead-out.
  const uint32_t n = std::min(image->leadout_lba(), kScanSectors);
  std::vector<uint8_t> buf(size_t(n) * kUserSectorBytes);
  bool scanned = true;
  std::string damaged;
  // One unreadable sector ends the scan, and the part already read is not searched. The damage
  // text is taken at once, while it still belongs to the failed read.
  for (uint32_t i = 0; i < n && scanned; ++i) {
    scanned = image->read_user_sector(i, buf.data() + size_t(i) * kUserSectorBytes);
    if (!scanned) damaged = image->last_read_damage();
  }
  ins.scan_failed = !scanned;
  const std::string scan_error =
      damaged.empty() ? "The CHD header is present, but its data track could not be scanned."
                      : "The CHD header is present, but its data track could not be scanned: " + damaged + ".";
  serial_from_scan(ins, scanned ? &buf : nullptr, scan_error.c_str(), expected);
  if (compute_crc) {
    uint32_t c = 0xFFFFFFFFu;
    uint8_t raw[kRawSectorBytes];
    const uint32_t lead = image->leadout_lba();
    // The CRC covers the raw sectors from 0 to the lead-out, not just the scanned start. A sector
    // that fails returns before crc_done, so no partial CRC is stored as a result.
    for (uint32_t i = 0; i < lead; ++i) {
      if (!image->read_raw_sector(i, raw)) {
        ins.crc_computed = 0;
        ins.error = "The CHD opened, but a raw sector could not be decoded.";
        return;
      }
      c = crc32_update(c, raw, sizeof(raw));
    }
    crc_done(ins, c, check_crc, crc);
  }
}

// Reads the plan's data file directly instead of through DiscImage, so the offsets below depend on
// how its sectors are stored.
void identity_file(DiscInspection& ins, const DiscMountPlan& plan, const std::string& expected, uint32_t crc,
                   bool check_crc, bool compute_crc, const DiscNetplayRequirements* req) {
  FILE* f = std::fopen(plan.data_path.string().c_str(), "rb");
  if (!f) {
    ins.error = !plan.notice.empty() ? plan.notice : "Could not open the disc image or its CUE-referenced BIN file.";
    if (req)
      disc_check_netplay_requirements(ins, *req);
    else if (!ins.toc_opened)
      ins.netplay_ok = 0;
    return;
  }
  // Closes the file on each return path below.
  std::unique_ptr<FILE, int (*)(FILE*)> guard(f, std::fclose);
  ins.image_opened = 1;
  // Stays 0 when the size cannot be found, which skips both header probes and ends in the error
  // for a missing header.
  int64_t size = 0;
  if (fseeko(f, 0, SEEK_END) == 0) size = int64_t(ftello(f));
  uint8_t pvd[kUserSectorBytes];
  // Succeeds only when all `n` bytes arrive. The error flags are cleared first, so one failed
  // probe does not affect the next.
  auto read_at = [&](int64_t off, uint8_t* out, size_t n) {
    clearerr(f);
    return fseeko(f, off_t(off), SEEK_SET) == 0 && std::fread(out, 1, n, f) == n;
  };
  bool found = false;
  // Raw layout: sector 16 starts at 16 * 2352 = 37632, and its user data follows 24 bytes later,
  // at 37656. The file must reach past 37656 + 2047 = 39703 to hold all 2048 bytes.
  if (size > 39703) found = read_at(37656, pvd, sizeof(pvd)) && is_pvd(pvd);
  // Plain layout with 2048-byte sectors: sector 16 starts at 32768 and ends at 34816.
  if (!found && size >= 34816) found = read_at(32768, pvd, sizeof(pvd)) && is_pvd(pvd);
  if (!found) {
    ins.error = "No ISO9660 CD001 header was found at the standard PS1 disc locations.";
    ins.region = disc_region_from_serial(expected);
    if (req) disc_check_netplay_requirements(ins, *req);
    return;
  }
  ins.iso_found = 1;
  ins.volume_id = pvd_volume_id(pvd);
  const size_t n = size_t(std::min<uint64_t>(uint64_t(size), kScanBytes));
  std::vector<uint8_t> buf(n);
  const bool scanned = read_at(0, buf.data(), n);
  ins.scan_failed = !scanned;
  serial_from_scan(ins, scanned ? &buf : nullptr, "The ISO header is present, but the image could not be scanned.",
                   expected);
  if (compute_crc) {
    uint32_t c = 0xFFFFFFFFu;
    // Read in pieces of 1 MiB, so memory use does not grow with the image. The CRC covers this one
    // file as stored, which for a cue with several files leaves out the others.
    std::vector<uint8_t> chunk(1024 * 1024);
    clearerr(f);
    if (fseeko(f, 0, SEEK_SET) == 0)
      for (;;) {
        const size_t got = std::fread(chunk.data(), 1, chunk.size(), f);
        if (got == 0) break;
        c = crc32_update(c, chunk.data(), got);
      }
    crc_done(ins, c, check_crc, crc);
  }
  if (req) disc_check_netplay_requirements(ins, *req);
}

}  // namespace

bool disc_buffer_contains(const uint8_t* data, size_t size, const std::string& needle) {
  // An empty needle is never found here, whereas std::search would report it at the start.
  if (needle.empty() || !data || needle.size() > size) return false;
  const uint8_t* end = data + size;
  return std::search(data, end, needle.begin(), needle.end(),
                     [](uint8_t a, char b) { return a == uint8_t(b); }) != end;
}

// Finds the boot line and reduces its file name to a serial: "cdrom:\SLUS_012.34;1" gives the name
// SLUS_012.34, then SLUS01234, then SLUS-01234. The data may be binary, so a hit that does not
// have this shape is passed over and the search goes on. Returns an empty string when none fits.
std::string disc_serial_from_boot_text(const uint8_t* data, size_t size) {
  if (!data) return {};
  // Leaves room for the six bytes of the key and at least one after it.
  for (size_t i = 0; i + 7 <= size; ++i) {
    static const char kKey[] = "cdrom:";
    bool hit = true;
    for (size_t k = 0; k < 6 && hit; ++k) {
      char c = char(data[i + k]);
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
      hit = c == kKey[k];
    }
    if (!hit) continue;
    size_t p = i + 6;
    while (p < size && (data[p] == '\\' || data[p] == '/')) ++p;
    std::string got;
    // The cap on length keeps a chance match in binary data from collecting a long run of bytes.
    while (p < size && got.size() < 33) {
      const char c = char(data[p]);
      if (c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ';') break;
      got.push_back(c);
      ++p;
    }
    // Keeps only the last part of a path, so a boot file in a folder works too.
    const size_t slash = got.find_last_of("\\/");
    if (slash != std::string::npos) got = got.substr(slash + 1);
    std::string alnum;
    for (char c : got) {
      if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
      if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) alnum.push_back(c);
    }
    // Nine characters are needed, four letters and five digits; any beyond them are ignored.
    // PSX.EXE leaves only PSXEXE and yields no serial.
    if (alnum.size() > 8) {
      bool ok = true;
      for (int k = 0; k < 4; ++k) ok &= alnum[k] >= 'A' && alnum[k] <= 'Z';
      for (int k = 4; k < 9; ++k) ok &= alnum[k] >= '0' && alnum[k] <= '9';
      if (ok) return alnum.substr(0, 4) + "-" + alnum.substr(4, 5);
    }
  }
  return {};
}

// Decides by the first four letters, in either case. A short serial or a prefix outside the table
// gives an empty region.
std::string disc_region_from_serial(const std::string& serial) {
  if (serial.size() < 4) return {};
  const std::string p = upper_ascii(serial.substr(0, 4));
  static const struct {
    const char* prefix;
    const char* region;
  } kRegions[] = {{"SCUS", "NTSC-U"}, {"SLUS", "NTSC-U"}, {"LSP9", "NTSC-U"}, {"SCES", "PAL"},
                  {"SLES", "PAL"},    {"SCED", "PAL"},    {"SLED", "PAL"},    {"SCPS", "NTSC-J"},
                  {"SLPS", "NTSC-J"}, {"SLPM", "NTSC-J"}, {"SCPM", "NTSC-J"}, {"ESPM", "NTSC-J"}};
  for (const auto& r : kRegions)
    if (p == r.prefix) return r.region;
  return {};
}

// Starts from a clean verdict, so it can be run again on the same inspection. The first
// requirement that fails sets the message and ends the check.
void disc_check_netplay_requirements(DiscInspection& ins, const DiscNetplayRequirements& req) {
  ins.netplay_ok = 1;
  ins.netplay_error.clear();
  auto refuse = [&](const std::string& why) {
    ins.netplay_ok = 0;
    ins.netplay_error = cut(why);
  };
  // Must come first: the track count, lead-out and fingerprint compared below are filled in only
  // when the image opened.
  if (!ins.toc_opened) return refuse("Disc TOC could not be opened for netplay.");
  if (req.require_full_cue && (ins.cue_fell_back || !ins.mounted_cue))
    return refuse("Netplay requires the full .cue (with all track files), not a bare .bin / incomplete dump.");
  // A required count of 0 means any number of tracks will do, just as an empty fingerprint below
  // asks for no match.
  if (req.track_count > 0 && req.track_count != ins.track_count)
    return refuse("Disc has " + std::to_string(ins.track_count) + " track(s); netplay requires " +
                  std::to_string(req.track_count) + " (use the supported multi-track .cue dump).");
  if (req.check_leadout && ins.leadout_lba != req.leadout_lba)
    return refuse("Disc lead-out LBA " + std::to_string(ins.leadout_lba) + " != required " +
                  std::to_string(req.leadout_lba) + ".");
  if (!req.toc_fingerprint.empty() && req.toc_fingerprint != ins.toc_fingerprint)
    return refuse("Disc TOC fingerprint does not match this build's required dump.");
}

DiscInspection disc_inspect(const std::string& path, const std::string& expected_serial, uint32_t expected_crc,
                            bool check_crc, bool compute_crc, const DiscNetplayRequirements* requirements) {
  DiscInspection ins;
  ins.netplay_ok = 1;
  ins.expected_serial_given = !expected_serial.empty();
  ins.crc_check_requested = check_crc;
  const DiscMountPlan plan = disc_resolve_mount(path);
  ins.mounted_cue = plan.is_cue;
  ins.cue_fell_back = plan.fell_back;
  ins.cue_substituted = plan.cue_substituted;
  const std::string mount = plan.mount_path.string();
  // Runs before the identity functions, which rely on its serial and on toc_opened.
  toc_pass(ins, plan);
  if (!ins.toc_opened) {
    // What the drive cannot mount is no disc at all: a folder, an empty file, a cue whose files are gone.
    if (requirements)
      disc_check_netplay_requirements(ins, *requirements);
    else
      ins.netplay_ok = 0;
    return ins;
  }
  // Lower-cased so that GAME.CHD and game.chd take the same route.
  std::string ext = plan.mount_path.extension().string();
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  if (ext == ".chd")
    identity_chd(ins, mount, expected_serial, expected_crc, check_crc, compute_crc);
  else
    identity_file(ins, plan, expected_serial, expected_crc, check_crc, compute_crc, requirements);
  return ins;
}
