// Interleaved XA files: up to N streams of one rate share a file, stream c taking sectors c, c + N, c + 2N...
// (N from xa_interleave). A position no stream fills carries a silent audio sector on the channel of its slot
// (an unused channel), which a drive filtering on another channel skips. The last sector of each stream carries the end-of-file and end-of-record bits.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sector_stream.h"
#include "xa_encoder.h"

// One stream: its sound sectors, on file `file`. Stream k of the list takes channel k (slot k).
struct XaStreamInput {
  std::vector<XaSectorSound> sectors;
  uint8_t file = 1;
};

// Lays the streams out at `stride` (at least the number of streams; 0 means xa_interleave of the format).
bool xa_interleave_streams(const std::vector<XaStreamInput>& streams, const XaFormat& format, uint32_t stride,
                           std::vector<Mode2Unit>& units, std::string& error);

// One XA audio sector unit (subheader and data) holding `sound`.
Mode2Unit xa_audio_unit(const XaSectorSound& sound, const XaFormat& format, uint8_t file, uint8_t channel, bool last);
