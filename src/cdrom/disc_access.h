// Disc access for the CD-ROM controller: flat operations over an opaque disc handle that merge the mod
// runtime's disc layer (an appended data region, a replacement track layout, read notifications) into the
// mounted image. Main thread only.
#pragma once

#include <cstdint>

class DiscImage;
struct SubchannelQ;
using CdromDisc = DiscImage;

CdromDisc* cdrom_disc_open(const char* path);
void cdrom_disc_close(CdromDisc* disc);
int32_t cdrom_disc_read_user(CdromDisc* disc, int32_t lba, uint8_t* buffer, int32_t length);
int32_t cdrom_disc_read_raw(CdromDisc* disc, int32_t lba, uint8_t* buffer, int32_t length);
int32_t cdrom_disc_read_subq(CdromDisc* disc, uint32_t lba, SubchannelQ* q, int32_t q_length, int32_t* valid);
int32_t cdrom_disc_track_count(CdromDisc* disc);
uint32_t cdrom_disc_track_start(CdromDisc* disc, int32_t track);
uint32_t cdrom_disc_track_pregap(CdromDisc* disc, int32_t track);
int32_t cdrom_disc_track_is_audio(CdromDisc* disc, int32_t track);
uint32_t cdrom_disc_leadout(CdromDisc* disc);
int32_t cdrom_disc_effective_track_count(CdromDisc* disc);
uint32_t cdrom_disc_effective_track_start(CdromDisc* disc, int32_t track);
uint32_t cdrom_disc_effective_track_pregap(CdromDisc* disc, int32_t track);
int32_t cdrom_disc_effective_track_is_audio(CdromDisc* disc, int32_t track);
uint32_t cdrom_disc_effective_leadout(CdromDisc* disc);
int32_t cdrom_disc_effective_read_raw(CdromDisc* disc, int32_t lba, uint8_t* buffer, int32_t length);

// After a failed read of `lba`: 1 when it failed on damaged image data (a CHD hunk that fails its CRC or does
// not decompress), which the drive answers as a read error. The first failure of each damaged place is told once,
// through the host's damage report, else on standard error.
int32_t cdrom_disc_read_damaged(CdromDisc* disc, int32_t lba);

// What the drive asks of the host. Start-up fills it: a damage report goes to standard error and the message box.
struct CdromHost {
  void (*damage_report)(const char* text) = nullptr;
};
inline CdromHost cdrom_host;
