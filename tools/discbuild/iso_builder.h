// An ISO9660 volume in Mode 2 sectors: system area (LBA 0-15), primary volume descriptor (16), terminator
// (17), little- and big-endian path tables (18, 19), the directories, then the files in the order given.
// Directory records carry the XA system-use field (attributes, "XA", file number). Every timestamp is one
// fixed time, so equal inputs give equal volumes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sector_stream.h"

struct IsoInputFile {
  std::string path;              // "DIR/NAME.EXT", upper-case d-characters
  std::vector<Mode2Unit> units;  // the file's sectors
  uint32_t size = 0;             // the size the directory records (bytes)
  bool mode2_stream = false;     // Form 2 / interleaved sectors: the XA attributes say so
};

struct IsoVolumeInfo {
  std::string volume = "CORVALINE";
  std::string publisher;
};

// Form 1 units holding `bytes` (at least one sector; the last one carries end-of-record and end-of-file).
std::vector<Mode2Unit> iso_form1_units(const std::vector<uint8_t>& bytes);

// Lays the volume out; `sectors` receives every sector from LBA 0 on.
bool iso_build(const IsoVolumeInfo& info, const std::vector<IsoInputFile>& files, std::vector<Mode2Unit>& sectors,
               std::string& error);
