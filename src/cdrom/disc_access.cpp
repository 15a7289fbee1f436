/*
 * Answers questions about a disc and reads its sectors by combining the mounted image with what
 * the mod layer adds or replaces. The plain calls treat an appended region as one more track after
 * the image's own. The effective calls first ask whether the layer supplies a whole track layout;
 * a track count of zero means it does not, and they fall back to the plain calls. cdrom_disc_open
 * creates the handle the others take, and cdrom_disc_close frees it. The list of damage already
 * told is shared by all handles.
 */
#include "cdrom/disc_access.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cdrom/disc_image.h"
#include "cdrom/mod_disc_layer.h"
#include "cdrom/sector.h"

namespace {

// Returns 1 with a full sector in the buffer, else 0. A buffer too short for the requested kind of
// sector is refused before anything is read.
int32_t read_plain(CdromDisc* disc, int32_t lba, uint8_t* buffer, int32_t length, bool raw) {
  const int32_t need = raw ? int32_t(kRawSectorBytes) : int32_t(kUserSectorBytes);
  if (!disc || !buffer || length < need) return 0;
  // The layer is asked first, so a sector it supplies hides the one in the image. Any result other
  // than 1 falls through to the image.
  bool ok = mod_disc_overlay_read_sector(uint32_t(lba), raw, buffer, uint32_t(length)) == 1;
  // Negative LBAs (positions before the disc) never reach the image: they would wrap to huge ones.
  if (!ok && lba >= 0)
    ok = raw ? disc->read_raw_sector(uint32_t(lba), buffer) : disc->read_user_sector(uint32_t(lba), buffer);
  if (!ok) return 0;
  // Comes last, so the notified side sees the final bytes whether they came from the layer or the
  // image. Failed reads are not announced.
  mod_disc_read_notify(lba, raw ? 1 : 0, buffer, need);
  return 1;
}

// The damaged places of the mounted image already told; a game that retries a read says nothing new.
std::vector<std::string> g_told_damage;

}  // namespace

// Ask right after the failed read, since the image is queried about its last read only. A place
// already told still returns 1; only the message is held back.
int32_t cdrom_disc_read_damaged(CdromDisc* disc, int32_t lba) {
  if (!disc || !disc->last_read_damaged()) return 0;
  const std::string what = disc->last_read_damage();
  for (const std::string& told : g_told_damage)
    if (told == what) return 1;
  g_told_damage.push_back(what);
  const std::string text = "The disc image " + what + ". The game sees a read error at sector " +
                           std::to_string(lba) + ", as from a scratched disc, and may stop there.";
  if (cdrom_host.damage_report)
    cdrom_host.damage_report(text.c_str());
  else
    std::fprintf(stderr, "cdrom: %s\n", text.c_str());
  return 1;
}

CdromDisc* cdrom_disc_open(const char* path) {
  if (!path) return nullptr;
  // Forgets the damage told for the previous image, even when the open below fails.
  g_told_damage.clear();
  auto* disc = new DiscImage();
  if (!disc->open(std::string(path))) {
    delete disc;
    return nullptr;
  }
  return disc;
}

void cdrom_disc_close(CdromDisc* disc) {
  if (!disc) return;
  disc->close();
  delete disc;
}

int32_t cdrom_disc_read_user(CdromDisc* disc, int32_t lba, uint8_t* buffer, int32_t length) {
  return read_plain(disc, lba, buffer, length, false);
}

int32_t cdrom_disc_read_raw(CdromDisc* disc, int32_t lba, uint8_t* buffer, int32_t length) {
  return read_plain(disc, lba, buffer, length, true);
}

// `q_length` must cover the 12 bytes of a Q frame. `valid` is written only when the call returns
// 1.
int32_t cdrom_disc_read_subq(CdromDisc* disc, uint32_t lba, SubchannelQ* q, int32_t q_length, int32_t* valid) {
  if (!disc || !q || !valid || q_length < 12) return 0;
  const uint32_t a = mod_disc_overlay_leadout();
  // The image holds no subchannel data for the appended region, so a Q frame is built here for
  // positions from its start up to the extended lead-out.
  if (a != 0 && lba >= a && lba < mod_disc_overlay_extend_leadout(a)) {
    uint8_t* b = q->bytes;
    std::memset(b, 0, 12);
    b[0] = 0x41;
    // The region follows the image's last track: after 12 tracks it is track 13, stored as BCD
    // 0x13. The remainder keeps the number within two digits.
    b[1] = bcd_from_u8(uint32_t(disc->track_count() + 1) % 100);
    b[2] = 1;
    // Time within the track, counted from the start of the region.
    sector_msf_bcd(lba - a, b + 3);
    sector_msf_bcd(lba + kLbaTimeOffset, b + 6);
    const uint16_t crc = uint16_t(~sector_crc16_q(b, 10));
    b[10] = uint8_t(crc);
    b[11] = uint8_t(crc >> 8);
    *valid = 1;
    return 1;
  }
  uint8_t v = 0;
  if (!disc->read_subq(lba, q, &v)) return 0;
  *valid = v;
  return 1;
}

int32_t cdrom_disc_track_count(CdromDisc* disc) {
  if (!disc) return 1;
  return disc->track_count() + (mod_disc_overlay_leadout() != 0 ? 1 : 0);
}

uint32_t cdrom_disc_track_start(CdromDisc* disc, int32_t track) {
  if (!disc) return 0;
  const uint32_t a = mod_disc_overlay_leadout();
  if (a != 0 && track == disc->track_count() + 1) return a;
  return disc->track_start_lba(track);
}

// The appended track has no pregap of its own, so its pregap position equals its start.
uint32_t cdrom_disc_track_pregap(CdromDisc* disc, int32_t track) {
  if (!disc) return 0;
  const uint32_t a = mod_disc_overlay_leadout();
  if (a != 0 && track == disc->track_count() + 1) return a;
  return disc->track_pregap_lba(track);
}

int32_t cdrom_disc_track_is_audio(CdromDisc* disc, int32_t track) {
  if (!disc) return 0;
  return disc->track_is_audio(track) ? 1 : 0;
}

uint32_t cdrom_disc_leadout(CdromDisc* disc) {
  if (!disc) return 0;
  return mod_disc_overlay_extend_leadout(disc->leadout_lba());
}

int32_t cdrom_disc_effective_track_count(CdromDisc* disc) {
  const int32_t l = mod_disc_overlay_track_count();
  return l != 0 ? l : cdrom_disc_track_count(disc);
}

uint32_t cdrom_disc_effective_track_start(CdromDisc* disc, int32_t track) {
  if (mod_disc_overlay_track_count() != 0) return mod_disc_overlay_track_start(track);
  return cdrom_disc_track_start(disc, track);
}

// The replacement layout knows only track starts, so start and pregap coincide.
uint32_t cdrom_disc_effective_track_pregap(CdromDisc* disc, int32_t track) {
  if (mod_disc_overlay_track_count() != 0) return mod_disc_overlay_track_start(track);
  return cdrom_disc_track_pregap(disc, track);
}

// In a replacement layout track 1 is data and tracks 2 up to the count are audio; numbers outside
// it give 0.
int32_t cdrom_disc_effective_track_is_audio(CdromDisc* disc, int32_t track) {
  const int32_t l = mod_disc_overlay_track_count();
  if (l != 0) return (track > 1 && track <= l) ? 1 : 0;
  return cdrom_disc_track_is_audio(disc, track);
}

// Track 0 asks the layout for its lead-out.
uint32_t cdrom_disc_effective_leadout(CdromDisc* disc) {
  if (mod_disc_overlay_track_count() != 0) return mod_disc_overlay_track_start(0);
  return cdrom_disc_leadout(disc);
}

int32_t cdrom_disc_effective_read_raw(CdromDisc* disc, int32_t lba, uint8_t* buffer, int32_t length) {
  if (!disc || !buffer || length < int32_t(kRawSectorBytes)) return 0;
  if (mod_disc_overlay_track_count() == 0) return cdrom_disc_read_raw(disc, lba, buffer, length);
  int32_t redirect = 0;
  // A result of 1 means the layer filled the buffer; 2 means the sector is to be read from the
  // image at `redirect`. Anything else is a failed read.
  const int32_t r = mod_disc_overlay_read_raw(uint32_t(lba), buffer, uint32_t(length), &redirect);
  if (r == 1) return 1;
  if (r == 2 && redirect >= 0) return disc->read_raw_sector(uint32_t(redirect), buffer) ? 1 : 0;
  return 0;
}
