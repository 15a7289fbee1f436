/*
 * Presents the hunks of a CHD file as disc sectors. DiscImage::open_chd turns the track metadata
 * into ranges that map disc LBAs to container frames. A sector read then finds its range in
 * read_frame, gets the decoded hunk through the cache in hunk_data, and copies one frame out. The
 * user and raw reads build on read_frame and use the track type it returns to place the bytes.
 * Disc position and container position advance separately, because some pregaps are not stored and
 * tracks are padded in the container.
 */
#include "cdrom/chd_reader.h"

#include <cstring>

#include "cdrom/disc_image.h"
#include "cdrom/sector.h"

namespace {

// Rows stand in the order of ChdTrackType, since a track's type value is used directly as the
// index. For MODE2_RAW the offset of 24 skips 12 sync, 4 header and 8 subheader bytes.
struct TypeRow {
  const char* name;
  uint32_t user_offset;
};

// Cooked types are stored from the start of the frame by their data size; raw types keep the whole sector.
constexpr TypeRow kTypes[] = {
    {"MODE1", 0},        {"MODE1_RAW", 16}, {"MODE2", 8},     {"MODE2_FORM1", 0},
    {"MODE2_FORM2", 0},  {"MODE2_FORM_MIX", 8}, {"MODE2_RAW", 24}, {"AUDIO", 24},
};

constexpr uint32_t kCht2 = chd_tag('C', 'H', 'T', '2');
constexpr uint32_t kChtr = chd_tag('C', 'H', 'T', 'R');

// Reads "KEY:value" fields in order, the way the metadata writes them; numbers are decimal with overflow
// checks, words at most 63 characters.
struct MetaScan {
  // Held by reference, so the text must outlive the scan. p never passes the end of the string.
  const std::string& s;
  size_t p = 0;
  void blanks() {
    while (p < s.size() && (s[p] == ' ' || s[p] == '\t' || s[p] == '\n' || s[p] == '\r')) ++p;
  }
  // Matches a prefix only; on failure just the leading blanks have been consumed.
  bool key(const char* k) {
    blanks();
    const size_t n = std::strlen(k);
    if (s.compare(p, n, k) != 0) return false;
    p += n;
    return true;
  }
  bool number(int64_t& v) {
    blanks();
    bool neg = false;
    if (p < s.size() && (s[p] == '-' || s[p] == '+')) neg = s[p++] == '-';
    if (p >= s.size() || s[p] < '0' || s[p] > '9') return false;
    v = 0;
    while (p < s.size() && s[p] >= '0' && s[p] <= '9') {
      v = v * 10 + (s[p++] - '0');
      // Testing after every digit keeps v small enough that the next multiplication by ten cannot
      // overflow 64 bits.
      if (v > 0x7FFFFFFF) return false;
    }
    if (neg) v = -v;
    return true;
  }
  bool word(std::string& w) {
    blanks();
    const size_t start = p;
    while (p < s.size() && s[p] != ' ' && s[p] != '\t' && s[p] != '\n' && s[p] != '\r') ++p;
    if (p == start || p - start > 63) return false;
    w = s.substr(start, p - start);
    return true;
  }
};

// The zero defaults matter for CHTR entries, which have no pregap fields: such tracks are laid out
// without a pregap.
struct TrackMeta {
  int64_t number = 0, frames = 0, pregap = 0, postgap = 0;
  std::string type, subtype, pgtype, pgsub;
};

bool parse_cht2(const std::string& text, TrackMeta& m) {
  MetaScan sc{text};
  // The chain stops at the first missing field, so fields must all be present and in this order.
  return sc.key("TRACK:") && sc.number(m.number) && sc.key("TYPE:") && sc.word(m.type) && sc.key("SUBTYPE:") &&
         sc.word(m.subtype) && sc.key("FRAMES:") && sc.number(m.frames) && sc.key("PREGAP:") &&
         sc.number(m.pregap) && sc.key("PGTYPE:") && sc.word(m.pgtype) && sc.key("PGSUB:") && sc.word(m.pgsub) &&
         sc.key("POSTGAP:") && sc.number(m.postgap);
}

bool parse_chtr(const std::string& text, TrackMeta& m) {
  MetaScan sc{text};
  return sc.key("TRACK:") && sc.number(m.number) && sc.key("TYPE:") && sc.word(m.type) && sc.key("SUBTYPE:") &&
         sc.word(m.subtype) && sc.key("FRAMES:") && sc.number(m.frames);
}

}  // namespace

uint32_t chd_user_data_offset(uint32_t type) { return type < 8 ? kTypes[type].user_offset : 24; }

bool chd_track_type_from_name(const std::string& name, uint32_t& type) {
  for (uint32_t i = 0; i < 8; ++i)
    if (name == kTypes[i].name) {
      type = i;
      return true;
    }
  return false;
}

// Clears failed_hunk first, so afterwards a value of 0 or more means damaged data, while false
// with -1 means the address itself could not be served. The caller's buffer must hold a full raw
// sector.
bool ChdReader::read_frame(uint32_t lba, uint8_t* frame, uint32_t* type) {
  failed_hunk = -1;
  const ChdTrackRange* r = nullptr;
  for (const ChdTrackRange& t : ranges)
    if (lba >= t.start_lba && uint64_t(lba) < uint64_t(t.start_lba) + t.frames) {
      r = &t;
      break;
    }
  if (!r) return false;
  if (type) *type = r->type;
  // A pregap that the container leaves out reads as zeros without touching any hunk.
  if (!r->present) {
    std::memset(frame, 0, kRawSectorBytes);
    return true;
  }
  // For a range starting at LBA 150 with container frame 0 and 8 frames per hunk, LBA 160 is
  // container frame 10: hunk 1, slot 2, byte 4896 of the hunk.
  const uint64_t c = r->chd_frame + (lba - r->start_lba);
  const uint64_t h = c / frames_per_hunk;
  const uint64_t s = c % frames_per_hunk;
  if (h > 0x7FFFFFFF || hunk_bytes < s * kChdFrameBytes + kRawSectorBytes) return false;
  const uint8_t* data = hunk_data(uint32_t(h));
  if (!data) {
    failed_hunk = int64_t(h);
    return false;
  }
  const uint8_t* src = data + s * kChdFrameBytes;
  if (r->type == kChdAudio) {
    // Samples are stored high byte first, so each pair is exchanged: 12 34 becomes 34 12.
    for (uint32_t i = 0; i < kRawSectorBytes; i += 2) {
      frame[i] = src[i + 1];
      frame[i + 1] = src[i];
    }
  } else {
    std::memcpy(frame, src, kRawSectorBytes);
  }
  return true;
}

bool chd_reader_read_user(ChdReader& reader, uint32_t lba, uint8_t* buffer) {
  uint8_t frame[kRawSectorBytes];
  uint32_t type = 0;
  if (!reader.read_frame(lba, frame, &type)) return false;
  // Reads through a local frame because the user bytes begin at an offset that depends on the
  // type.
  std::memcpy(buffer, frame + chd_user_data_offset(type), kUserSectorBytes);
  return true;
}

// Raw reads of cooked tracks: 2048-byte and Form 2 tracks have no raw form (the drive falls back to the user
// read); 2336-byte Mode 2 tracks get the sync and header the container dropped.
bool chd_reader_read_raw(ChdReader& reader, uint32_t lba, uint8_t* buffer) {
  uint32_t type = 0;
  uint8_t frame[kRawSectorBytes];
  if (!reader.read_frame(lba, frame, &type)) return false;
  switch (type) {
    case kChdMode1:
    case kChdMode2Form1:
    case kChdMode2Form2:
      return false;
    case kChdMode2:
    case kChdMode2FormMix:
      sector_write_header(buffer, lba, 2);
      // The stored frame begins at the subheader, so it belongs right behind the 16 bytes of sync
      // and header; its remaining 2336 bytes complete the 2352-byte sector.
      std::memcpy(buffer + 16, frame, kRawSectorBytes - 16);
      return true;
    default:
      std::memcpy(buffer, frame, kRawSectorBytes);
      return true;
  }
}

// Only a query: it neither decodes nor refreshes last_use, so asking does not change which slot is
// replaced next.
bool ChdReader::hunk_cached(uint32_t h) const {
  for (const CachedHunk& slot : cache)
    if (slot.hunk == int64_t(h)) return true;
  return false;
}

// The returned pointer goes into a cache slot and stays good only until a later miss reuses that
// slot, so callers copy what they need at once.
const uint8_t* ChdReader::hunk_data(uint32_t h) {
  // The first empty slot, else the least recently used one.
  CachedHunk* victim = nullptr;
  for (CachedHunk& slot : cache) {
    if (slot.hunk == int64_t(h)) {
      slot.last_use = ++use_clock;
      return slot.data.data();
    }
    // Once an empty slot is chosen nothing displaces it, but the loop runs on because a later slot
    // may still hold the wanted hunk.
    const bool better = !victim || (victim->hunk >= 0 && (slot.hunk < 0 || slot.last_use < victim->last_use));
    if (better) victim = &slot;
  }
  if (victim->data.size() != hunk_bytes) victim->data.assign(hunk_bytes, 0);
  victim->hunk = -1;  // a failed decode leaves the slot empty, never half-written data under a hunk number
  if (!chd_file_read_hunk(chd, h, victim->data.data(), error)) return nullptr;
  victim->hunk = h;
  victim->last_use = ++use_clock;
  return victim->data.data();
}

// Builds everything in local objects and hands them to the disc image only after every track has
// been accepted, so a rejected file leaves no partial track table behind.
bool DiscImage::open_chd(const std::string& path) {
  auto reader = std::make_unique<ChdReader>();
  std::string err;
  if (!chd_file_open(reader->chd, path, err)) return fail(err);
  ChdFile& chd = reader->chd;
  reader->hunk_bytes = chd.hunk_bytes;
  reader->frames_per_hunk = chd.hunk_bytes / kChdFrameBytes;
  const uint64_t container_frames = uint64_t(chd.hunk_count) * reader->frames_per_hunk;

  // s is the next disc LBA and v the next container frame.
  uint64_t s = 0, v = 0;
  std::vector<DiscTrack> tracks;
  for (uint32_t k = 0; k < 99; ++k) {
    std::string text;
    TrackMeta m;
    bool parsed;
    // Index k counts separately within each tag; a CHT2 entry is preferred where both exist
    // because it also describes the pregap.
    if (chd_file_find_metadata(chd, kCht2, k, text))
      parsed = parse_cht2(text, m);
    else if (chd_file_find_metadata(chd, kChtr, k, text))
      parsed = parse_chtr(text, m);
    else
      break;
    if (!parsed) return fail("the CHD track metadata \"" + text + "\" does not parse");
    // The k-th entry must be track k + 1, so numbering starts at 1 without gaps.
    if (m.number != int64_t(k) + 1) return fail("the CHD track metadata is out of order");
    if (m.frames <= 0) return fail("the CHD track " + std::to_string(m.number) + " has no frames");
    uint32_t type = 0;
    if (!chd_track_type_from_name(m.type, type))
      return fail("the CHD track " + std::to_string(m.number) + " has the unknown type " + m.type);
    const uint64_t f = uint64_t(m.frames);
    if (v + f > container_frames) return fail("the CHD track metadata claims more frames than the file holds");
    DiscTrack t;
    t.number = uint32_t(m.number);
    t.audio = type == kChdAudio;
    t.pregap_lba = uint32_t(s);
    const int64_t p = m.pregap;
    if (p < 1) {
      reader->ranges.push_back(ChdTrackRange{uint32_t(s), uint32_t(f), v, type, 1});
      t.start_lba = uint32_t(s);
      s += f;
    } else if (!m.pgtype.empty() && (m.pgtype[0] == 'V' || m.pgtype[0] == 'v')) {
      reader->ranges.push_back(ChdTrackRange{uint32_t(s), uint32_t(f), v, type, 1});
      t.start_lba = uint32_t(s + std::min<uint64_t>(f, uint64_t(p)));
      s += f;
    } else {
      // Otherwise the pregap is extra disc space with no data behind it. The same numbers give an
      // absent range from 1000 to 1149, data from 1150, and the next track at 6150.
      reader->ranges.push_back(ChdTrackRange{uint32_t(s), uint32_t(p), 0, type, 0});
      reader->ranges.push_back(ChdTrackRange{uint32_t(s + uint64_t(p)), uint32_t(f), v, type, 1});
      t.start_lba = uint32_t(s + uint64_t(p));
      s += uint64_t(p) + f;
    }
    // Checked after each track, so the running total cannot outgrow the 32-bit LBAs it is cast to.
    if (s > kDiscMaxSectors) return fail("the CHD tracks add up to more sectors than a disc can hold");
    tracks.push_back(t);
    // The container pads each track to a multiple of four frames, which the disc does not show: a
    // 1001-frame track moves v by 1004 but adds only 1001 data frames to s.
    v += (f + 3) / 4 * 4;
  }
  if (tracks.empty()) return fail("the CHD has no CD track metadata");
  reader->total_frames = uint32_t(s);
  chd_ = std::move(reader);
  tracks_ = std::move(tracks);
  path_ = path;
  open_ = 1;
  check_volume_space();
  return true;
}
