// The disc overlay: sectors appended after the disc and a replacement audio-track layout, both filled by
// plugins while they are activated and pointing into the active plan's resource bytes. The read notification
// belongs to plan application (mod_plan_apply.cpp); named files of the disc are in mod_disc_files.cpp.
#include "mods/mod_disc.h"

#include <cstring>
#include <exception>
#include <memory>

#include "cdrom/disc_image.h"
#include "cdrom/sector.h"
#include "mods/mod_disc_files.h"
#include "mods/mod_runtime_state.h"
#include "mods/runtime/mod_assets.h"

namespace {

// Plugins add sector ranges and audio tracks during activation, and the functions ending in _run
// answer the drive from them once the overlay is armed. Both lists grow end to end, each new entry
// starting where the last one stopped, so the last entry alone gives the end of the region.
// Payloads are pointers into resource bytes, which must outlive the overlay. A zero or an
// unchanged argument from a _run function means that the overlay has no say and the real disc
// applies.
constexpr uint32_t kPayloadBytes = 2336;  // a Mode 2 sector after its sync and header
constexpr uint32_t kMaxTracks = 98;
constexpr uint32_t kLastTimedLba = 449849;  // 99:59:74

ModDiscLayer& overlay() { return mod_runtime_state().disc_overlay; }

bool armed() { return mod_runtime_state().disc_armed; }

// True when `size` bytes hold `count` records of `record` bytes from `offset` on; no sum can wrap.
bool holds(size_t size, uint64_t offset, uint32_t count, uint32_t record) {
  // The first test keeps the subtraction from wrapping, and the product is formed in 64 bits. With
  // size 4672, offset 2336 and record 2336, one record fits and two do not.
  return offset <= size && size - offset >= uint64_t(count) * record;
}

}  // namespace

bool mod_disc_append_sectors(const char* name, uint64_t offset, uint32_t count, uint32_t* first_lba) {
  if (first_lba != nullptr) *first_lba = 0;
  ModRuntimeState& s = mod_runtime_state();
  const uint8_t* bytes = nullptr;
  size_t size = 0;
  if (first_lba == nullptr || count == 0 || !s.activating || name == nullptr ||
      !mod_resource_bytes(name, &bytes, &size)) {
    return false;
  }
  if (!holds(size, offset, count, kPayloadBytes)) return false;
  try {
    ModDiscLayer& o = overlay();
    uint32_t first = 0;
    uint32_t region = o.region_start;
    // The first range begins at the disc's lead-out and later ones follow the previous range. With
    // a lead-out of 200000, a range of 10 sectors gets 200000 and the next one starts at 200010.
    if (o.ranges.empty()) {
      std::unique_ptr<DiscImage> disc = mod_disc_open();
      if (disc == nullptr || disc->track_count() > int32_t(kMaxTracks)) return false;
      first = disc->leadout_lba();
      if (first == 0) return false;
      region = first;
    } else {
      first = o.ranges.back().first_lba + o.ranges.back().count;
    }
    // The last sector is first + count - 1, so the sum may reach one past the last timed address.
    if (uint64_t(first) + count > kLastTimedLba + 1) return false;
    const uint8_t* payload = bytes + offset;
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t* p = payload + size_t(i) * kPayloadBytes;
      // A Mode 2 sector carries its four-byte subheader twice; copies that differ show that the
      // data is not in this layout.
      if (std::memcmp(p, p + 4, 4) != 0) return false;
    }
    o.ranges.push_back(ModDiscRange{first, count, payload});
    // Stored only once the range is in, so a refused first range leaves the overlay as it was.
    o.region_start = region;
    *first_lba = first;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

uint32_t mod_disc_overlay_leadout_run() {
  const ModDiscLayer& o = overlay();
  return armed() && !o.ranges.empty() ? o.region_start : 0;
}

uint32_t mod_disc_overlay_extend_leadout_run(uint32_t lba) {
  const ModDiscLayer& o = overlay();
  if (!armed() || o.ranges.empty() || o.region_start == 0) return lba;
  const uint32_t end = o.ranges.back().first_lba + o.ranges.back().count;
  // Takes the larger value, so the lead-out is never moved back.
  return end > lba ? end : lba;
}

int32_t mod_disc_overlay_read_sector_run(uint32_t lba, bool raw, uint8_t* buffer, uint32_t length) {
  const ModDiscLayer& o = overlay();
  if (buffer == nullptr || length < (raw ? kRawSectorBytes : kUserSectorBytes) || !armed() || o.ranges.empty() ||
      o.region_start == 0) {
    return 0;
  }
  for (const ModDiscRange& r : o.ranges) {
    // Testing the distance from the start avoids forming an end address.
    if (lba < r.first_lba || lba - r.first_lba >= r.count) continue;
    const uint8_t* payload = r.payload + size_t(lba - r.first_lba) * kPayloadBytes;
    if (!raw) {
      // Skips the eight bytes of the doubled subheader to reach the user data.
      std::memcpy(buffer, payload + 8, kUserSectorBytes);
      return 1;
    }
    static constexpr uint8_t kSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    std::memcpy(buffer, kSync, sizeof kSync);
    // Sector headers hold disc time, which runs ahead of the LBA by a fixed offset, so it is added
    // before the BCD conversion.
    sector_msf_bcd(lba + kLbaTimeOffset, buffer + 12);
    buffer[15] = 2;
    std::memcpy(buffer + 16, payload, kPayloadBytes);
    return 1;
  }
  return 0;
}

bool mod_disc_add_track(uint32_t count, uint32_t source_lba, const uint8_t* raw, uint32_t* first_lba) {
  if (first_lba != nullptr) *first_lba = 0;
  ModDiscLayer& o = overlay();
  if (count == 0 || !mod_runtime_state().activating || o.tracks.size() >= kMaxTracks) return false;
  const uint32_t first = o.tracks.empty() ? kLbaTimeOffset : o.tracks.back().first_lba + o.tracks.back().count;
  // Tighter by one than for appended sectors: the end of the last track is reported as the
  // lead-out start, so that address must have a valid time too.
  if (uint64_t(first) + count > kLastTimedLba) return false;
  // A null raw marks a track played from the disc at source_lba; otherwise raw holds its sectors.
  o.tracks.push_back(ModDiscTrack{first, count, source_lba, raw});
  if (first_lba != nullptr) *first_lba = first;
  return true;
}

namespace {

// One descriptor of a batch; false when it is refused.
bool append_track(const ModDiscTrackDescriptor& d, std::unique_ptr<DiscImage>& disc, uint32_t* start,
                  uint32_t* sectors) {
  // A descriptor names either a resource range or a track of the disc, and the fields of the other
  // kind must be zero.
  if (d.resource != nullptr) {
    const uint8_t* bytes = nullptr;
    size_t size = 0;
    if (d.source_track != 0 || d.count == 0 || d.offset < 0 || !mod_resource_bytes(d.resource, &bytes, &size) ||
        !holds(size, uint64_t(d.offset), d.count, kRawSectorBytes)) {
      return false;
    }
    if (!mod_disc_add_track(d.count, 0, bytes + d.offset, start)) return false;
    *sectors = d.count;
    return true;
  }
  if (d.offset != 0 || d.count != 0) return false;
  // Opened at the first descriptor that needs it and kept for the rest of the batch.
  if (disc == nullptr) disc = mod_disc_open();
  if (disc == nullptr) return false;
  const int32_t tracks = disc->track_count();
  if (d.source_track < 1 || d.source_track > uint32_t(tracks)) return false;
  const int32_t t = int32_t(d.source_track);
  if (!disc->track_is_audio(t)) return false;
  const uint32_t from = disc->track_start_lba(t);
  // The track ends where the next pregap begins, or at the lead-out for the last one. A track
  // starting at 1000 before a pregap at 5000 gives 4000 sectors.
  const uint32_t to = t < tracks ? disc->track_pregap_lba(t + 1) : disc->leadout_lba();
  if (to <= from) return false;
  if (!mod_disc_add_track(to - from, from, nullptr, start)) return false;
  *sectors = to - from;
  return true;
}

}  // namespace

bool mod_disc_append_tracks(const ModDiscTrackDescriptor* tracks, uint32_t count, uint32_t* starts,
                            uint32_t* counts) {
  // Checked before the arrays are cleared, because count sets how much is written to them.
  if (count < 1 || count > kMaxTracks || starts == nullptr || counts == nullptr) return false;
  std::memset(starts, 0, sizeof(uint32_t) * count);
  std::memset(counts, 0, sizeof(uint32_t) * count);
  ModDiscLayer& o = overlay();
  if (tracks == nullptr || !mod_runtime_state().activating || o.tracks.size() + count > kMaxTracks) return false;
  const size_t before = o.tracks.size();
  bool ok = true;
  try {
    std::unique_ptr<DiscImage> disc;
    for (uint32_t i = 0; i < count && ok; ++i) ok = append_track(tracks[i], disc, &starts[i], &counts[i]);
  } catch (const std::exception&) {
    ok = false;
  }
  if (ok) return true;
  // All or nothing: tracks added before the refused one are taken back, and the outputs are zeroed
  // again.
  o.tracks.resize(before);
  std::memset(starts, 0, sizeof(uint32_t) * count);
  std::memset(counts, 0, sizeof(uint32_t) * count);
  return false;
}

int32_t mod_disc_overlay_track_count_run() {
  const ModDiscLayer& o = overlay();
  // One more than the list, since track 1 stays with the disc and added tracks are numbered from
  // 2.
  return armed() && !o.tracks.empty() ? int32_t(o.tracks.size()) + 1 : 0;
}

uint32_t mod_disc_overlay_track_start_run(int32_t track) {
  const ModDiscLayer& o = overlay();
  if (!armed() || o.tracks.empty() || track < 0) return 0;
  // Track 0 asks for the lead-out. With three added tracks, 2 to 4 give their starts, and 1 and 5
  // give 0.
  if (track == 0) return o.tracks.back().first_lba + o.tracks.back().count;
  if (track == 1 || size_t(track - 1) > o.tracks.size()) return 0;
  return o.tracks[size_t(track - 2)].first_lba;
}

int32_t mod_disc_overlay_read_raw_run(uint32_t lba, uint8_t* buffer, uint32_t length, int32_t* redirect) {
  const ModDiscLayer& o = overlay();
  if (!armed() || o.tracks.empty() || buffer == nullptr || length < kRawSectorBytes) return 0;
  for (const ModDiscTrack& t : o.tracks) {
    if (lba < t.first_lba || lba - t.first_lba >= t.count) continue;
    if (t.raw != nullptr) {
      std::memcpy(buffer, t.raw + size_t(lba - t.first_lba) * kRawSectorBytes, kRawSectorBytes);
      return 1;
    }
    // Returns 2 to tell the caller to read the disc at the redirected address. For a track at 1000
    // with source 5000, sector 1010 becomes 5010.
    if (redirect != nullptr) *redirect = int32_t(lba - t.first_lba + t.source_lba);
    return 2;
  }
  return 0;
}
