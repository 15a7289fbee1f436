/*
 * Moves lists of sector units between memory and a flat file that has no header or count, so the
 * file size alone gives the number of units. The reader relies on the two equal subheader copies
 * that set_subheader writes.
 */
#include "sector_stream.h"

#include <cstring>

#include "file_bytes.h"

void Mode2Unit::set_subheader(uint8_t file, uint8_t channel, uint8_t submode, uint8_t coding) {
  const uint8_t s[4] = {file, channel, submode, coding};
  std::memcpy(bytes.data(), s, 4);
  std::memcpy(bytes.data() + 4, s, 4);
}

bool sector_stream_write(const std::string& path, const std::vector<Mode2Unit>& units, std::string& error) {
  std::vector<uint8_t> out(units.size() * kMode2UnitBytes);
  for (size_t i = 0; i < units.size(); ++i) std::memcpy(out.data() + i * kMode2UnitBytes, units[i].bytes.data(), kMode2UnitBytes);
  return tool_write_file(path, out.data(), out.size(), error);
}

bool sector_stream_read(const std::string& path, std::vector<Mode2Unit>& units, std::string& error) {
  std::vector<uint8_t> in;
  if (!tool_read_file(path, in, error)) return false;
  // An empty file passes this check and yields zero units.
  if (in.size() % kMode2UnitBytes != 0) {
    error = path + ": size is not a multiple of 2336 bytes";
    return false;
  }
  units.resize(in.size() / kMode2UnitBytes);
  for (size_t i = 0; i < units.size(); ++i) {
    std::memcpy(units[i].bytes.data(), in.data() + i * kMode2UnitBytes, kMode2UnitBytes);
    // By now units is resized and partly filled, so its contents mean nothing after a false
    // return.
    if (std::memcmp(units[i].bytes.data(), units[i].bytes.data() + 4, 4) != 0) {
      error = path + ": sector " + std::to_string(i) + " has two different subheader copies";
      return false;
    }
  }
  return true;
}
