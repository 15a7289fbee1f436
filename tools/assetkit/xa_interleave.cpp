/*
 * Lays encoded streams out in rows of stride units, stream k in slot k and silence in the other
 * slots, so the result holds stride times the longest stream's sector count. xa_audio_unit wraps
 * sound and silence alike.
 */
#include "xa_interleave.h"

#include <cstring>

Mode2Unit xa_audio_unit(const XaSectorSound& sound, const XaFormat& format, uint8_t file, uint8_t channel, bool last) {
  Mode2Unit u;
  uint8_t submode = kSubAudio | kSubForm2 | kSubRealTime;
  if (last) submode |= kSubEndOfFile | kSubEndOfRecord;
  u.set_subheader(file, channel, submode, xa_coding_byte(format));
  // Sound fills 2304 bytes; the rest of the unit keeps its initial zeros.
  std::memcpy(u.data(), sound.data(), sound.size());
  return u;
}

bool xa_interleave_streams(const std::vector<XaStreamInput>& streams, const XaFormat& format, uint32_t stride,
                           std::vector<Mode2Unit>& units, std::string& error) {
  if (stride == 0) stride = xa_interleave(format);
  if (streams.empty() || streams.size() > stride) {
    error = "an interleaved XA file holds 1 to " + std::to_string(stride) + " streams";
    return false;
  }
  size_t longest = 0;
  for (const XaStreamInput& s : streams) longest = s.sectors.size() > longest ? s.sectors.size() : longest;
  units.clear();
  const XaSectorSound silence{};
  for (size_t row = 0; row < longest; ++row)
    for (uint32_t slot = 0; slot < stride; ++slot) {
      // With stride 8 and streams of 3 and 5 sectors, 40 units result, and slot 0 is silent in the
      // last two rows.
      if (slot < streams.size() && row < streams[slot].sectors.size()) {
        const XaStreamInput& s = streams[slot];
        units.push_back(xa_audio_unit(s.sectors[row], format, s.file, uint8_t(slot), row + 1 == s.sectors.size()));
      } else {
        // Filler never carries the end bits, even as the last unit of the file.
        units.push_back(xa_audio_unit(silence, format, streams[0].file, uint8_t(slot), false));
      }
    }
  return true;
}
